/*
 * Writes files so that a reader sees either the old contents or the whole new ones.
 * writeFileAtomically stages the bytes through QSaveFile, forces them to disk, and commits only if
 * `stillWanted` still agrees. putInPlace swaps a staging file over a target with renameat2 and
 * removes the old version on a pool thread. startFileAfresh uses stagingNameFor and putInPlace to
 * empty a file without truncating it in place. When the program runs as root, folderOwnerForRoot
 * supplies the folder's owner and group for new files to take.
 */
#include "platform/inifile/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvale::inifile {

namespace {

// Records the reason when asked and discards the temporary file, so the target stays untouched;
// returns false so callers can return its result directly.
bool fail(QSaveFile& file, QString* error, const QString& why) {
    if (error) {
        *error = why;
    }
    file.cancelWriting();
    return false;
}

// The owner and group of the folder holding `path`, when the program runs as root and they
// differ from root's.
std::optional<struct stat> folderOwnerForRoot(const QString& path) {
    // Only root can give a file to another owner; for anyone else there is nothing to do.
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    struct stat folder {};
    const QByteArray name = QFile::encodeName(QFileInfo(path).absolutePath());
    // A failed stat and a folder owned by root both mean no change of owner is needed.
    if (::stat(name.constData(), &folder) != 0 || (folder.st_uid == 0 && folder.st_gid == 0)) {
        return std::nullopt;
    }
    return folder;
}

}  // namespace

bool takeFolderOwner(const QString& path) {
    const auto folder = folderOwnerForRoot(path);
    // With no owner to take this counts as success; lchown changes a link itself, not what it
    // points at.
    return !folder ||
           ::lchown(QFile::encodeName(path).constData(), folder->st_uid, folder->st_gid) == 0;
}

bool writeFileAtomically(const QString& fileName, QByteArrayView data, bool ownerOnly,
                         QString* error, const std::function<bool()>& stillWanted) {
    QSaveFile file(fileName);
    // Never fall back to writing the target in place: that is what we avoid.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        return fail(file, error, file.errorString());
    }
    // Restricts the temporary file before any data is written to it, so the bytes are never
    // readable by others.
    if (ownerOnly && ::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        return fail(file, error, QStringLiteral("Cannot restrict permissions of %1").arg(fileName));
    }
    if (const auto folder = folderOwnerForRoot(fileName);
        folder && ::fchown(file.handle(), folder->st_uid, folder->st_gid) != 0) {
        return fail(file, error, QStringLiteral("Cannot give %1 its folder's owner").arg(fileName));
    }
    // flush hands Qt's buffer to the descriptor so that the fsync below covers every byte.
    if (file.write(data.data(), data.size()) != data.size() || !file.flush()) {
        return fail(file, error, file.errorString());
    }
    if (::fsync(file.handle()) != 0) {
        return fail(file, error, QStringLiteral("Cannot flush %1 to disk").arg(fileName));
    }
    // Asked after fsync and just before commit, so its answer covers bytes already on disk; false
    // cancels the write and keeps the old file.
    if (stillWanted && !stillWanted()) {
        return fail(file, error, QStringLiteral("%1 was changed meanwhile").arg(fileName));
    }
    // On a failed commit QSaveFile has discarded the temporary file itself, which is why fail() is
    // not used here.
    if (!file.commit()) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}

QString stagingNameFor(const QString& target) {
    const QFileInfo info(target);
    // Put in the target's own folder so the later rename stays on one file system; the random
    // number keeps two stagings for the same target apart.
    return info.dir().filePath(QStringLiteral(".%1.%2.part")
                                   .arg(info.fileName())
                                   .arg(QRandomGenerator::global()->generate()));
}

bool putInPlace(const QString& staging, const QString& target) {
    const QByteArray from = QFile::encodeName(staging);
    const QByteArray to = QFile::encodeName(target);
    struct stat existing {};
    // Only a regular file is swapped. RENAME_EXCHANGE leaves the old contents under the staging
    // name, and it fails where the file system cannot swap.
    if (::lstat(to.constData(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        // After the swap `from` names the old file, and the caller does not wait while its blocks
        // are freed. The lambda captures `from` by value because it runs after this call returns.
        QThreadPool::globalInstance()->start([from] { ::unlink(from.constData()); });
        return true;
    }
    // No file there, or a file system that cannot swap: a plain rename.
    return ::rename(from.constData(), to.constData()) == 0;
}

bool startFileAfresh(const QString& target, QString* error) {
    const auto failWith = [error](const QString& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    struct stat existing {};
    const bool there = ::lstat(QFile::encodeName(target).constData(), &existing) == 0;
    // For example, a missing target or an empty regular file: truncating it frees nothing.
    if (!there || (S_ISREG(existing.st_mode) && existing.st_size == 0)) {
        // Nothing to free: truncating costs nothing. Anything else there, a link above all, is
        // replaced rather than opened: what a link points at is never truncated.
        QFile file(target);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
               failWith(file.errorString());
    }
    const QString staging = stagingNameFor(target);
    QFile file(staging);
    // NewOnly refuses a file that already exists, so a clashing staging name fails rather than
    // being reused.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return failWith(file.errorString());
    }
    file.close();
    if (!putInPlace(staging, target)) {
        // errno from the failed rename is read before QFile::remove can change it.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(staging);
        return failWith(why);
    }
    return true;
}

}  // namespace korvale::inifile
