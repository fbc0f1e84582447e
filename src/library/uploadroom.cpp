#include "library/uploadroom.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStorageInfo>

namespace korvale::library {

std::optional<qint64> freeDiskBytes(const QString& folder) {
    const QStorageInfo storage(folder);
    if (!storage.isValid()) {
        return std::nullopt;
    }
    return storage.bytesAvailable();
}

qint64 folderBytes(const QString& folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

qint64 userFolderBytes(const QString& documentFolder, const QString& owner) {
    qint64 total = 0;
    QDirIterator it(documentFolder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().compare(owner, Qt::CaseInsensitive) == 0 && !it.fileInfo().isSymLink()) {
            total += folderBytes(it.filePath());
        }
    }
    return total;
}

namespace {

QString keyOf(const QString& documentFolder, const QString& owner) {
    return documentFolder + QLatin1Char('\n') + owner.toLower();
}

}  // namespace

qint64 UserFolderSizes::count(const QString& documentFolder, const QString& owner) {
    const qint64 bytes = userFolderBytes(documentFolder, owner);
    set(documentFolder, owner, bytes);
    return bytes;
}

qint64 UserFolderSizes::size(const QString& documentFolder, const QString& owner) {
    {
        const QMutexLocker locker(&m_lock);
        if (const auto known = m_sizes.constFind(keyOf(documentFolder, owner));
            known != m_sizes.cend()) {
            return *known;
        }
    }
    return count(documentFolder, owner);
}

void UserFolderSizes::set(const QString& documentFolder, const QString& owner, qint64 bytes) {
    const QMutexLocker locker(&m_lock);
    m_sizes.insert(keyOf(documentFolder, owner), bytes);
}

QByteArray noRoomReason(qint64 addedBytes, qint64 folderBytes, int quotaMegabytes,
                        std::optional<qint64> freeBytes, int floorMegabytes) {
    // Written so that no sum overflows: a size may be as large as a client declares.
    if (quotaMegabytes > 0 && addedBytes > quotaMegabytes * kMegabyte - folderBytes) {
        return kQuotaFull;
    }
    if (floorMegabytes > 0 && freeBytes && *freeBytes - addedBytes < floorMegabytes * kMegabyte) {
        return kDiskFull;
    }
    return {};
}

}  // namespace korvale::library
