/*
 * Finds which process listens on a TCP port. It collects the socket inodes listening on that port
 * from the kernel's IPv4 and IPv6 tables, then scans each numeric /proc entry's fd links for a
 * "socket:[inode]" naming one of them. The first match returns, named from the process's comm
 * file. A table, folder or link that cannot be read just yields no match, so the result is nothing
 * rather than an error.
 */
#include "console/portholder.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <unistd.h>

namespace korvale::console {

namespace {

constexpr QByteArrayView kListenState("0A");
constexpr QByteArrayView kSocketPrefix("socket:[");

// The socket inodes listening on `port` in a /proc/net/tcp-style table. A line reads
// "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode".
QSet<QByteArray> listeningInodes(const QString& table, quint16 port) {
    QSet<QByteArray> inodes;
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly)) {
        return inodes;
    }
    file.readLine();  // the header
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        // Lines with fewer than ten fields are skipped, and so are lines whose state field (index
        // 3) is not the listening state. Index 9 is the inode.
        if (fields.size() < 10 || fields[3] != kListenState) {
            continue;
        }
        const QByteArray& local = fields[1];
        bool ok = false;
        // The local address ends in ":PORT" written in base 16, so only the part after the last
        // colon is parsed, with base 16.
        const uint localPort = local.mid(local.lastIndexOf(':') + 1).toUInt(&ok, 16);
        if (ok && localPort == port && fields[9] != "0") {
            inodes.insert(fields[9]);
        }
    }
    return inodes;
}

}  // namespace

std::optional<QString> portHolder(quint16 port) {
    QSet<QByteArray> inodes = listeningInodes(QStringLiteral("/proc/net/tcp"), port);
    inodes.unite(listeningInodes(QStringLiteral("/proc/net/tcp6"), port));
    if (inodes.isEmpty()) {
        return std::nullopt;
    }
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        pid.toUInt(&isNumber);
        if (!isNumber) {
            continue;
        }
        const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
        for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char buffer[64];
            const ssize_t length =
                ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), buffer, sizeof buffer);
            // A failed readlink returns -1, which becomes an empty view that matches no prefix.
            // readlink writes no terminating zero, so only the returned length bounds the view.
            const QByteArrayView target(buffer, length > 0 ? length : 0);
            if (!target.startsWith(kSocketPrefix) || !target.endsWith(']') ||
                !inodes.contains(
                    target.sliced(kSocketPrefix.size(), target.size() - kSocketPrefix.size() - 1)
                        .toByteArray())) {
                continue;
            }
            QFile comm(proc.filePath(pid + QStringLiteral("/comm")));
            // An unreadable comm file still gives a result, with "?" as the name.
            const QString name = comm.open(QIODevice::ReadOnly)
                                     ? QString::fromUtf8(comm.readAll().trimmed())
                                     : QStringLiteral("?");
            return QStringLiteral("%1 (process %2)").arg(name, pid);
        }
    }
    return std::nullopt;
}

}  // namespace korvale::console
