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

qint64 UserFolderSizes::count(const QString& folder) {
    const qint64 bytes = folderBytes(folder);
    set(folder, bytes);
    return bytes;
}

qint64 UserFolderSizes::size(const QString& folder) {
    {
        const QMutexLocker locker(&m_lock);
        if (const auto known = m_sizes.constFind(folder); known != m_sizes.cend()) {
            return *known;
        }
    }
    return count(folder);
}

void UserFolderSizes::set(const QString& folder, qint64 bytes) {
    const QMutexLocker locker(&m_lock);
    m_sizes.insert(folder, bytes);
}

QByteArray noRoomReason(qint64 addedBytes, qint64 folderBytes, int quotaMegabytes,
                        std::optional<qint64> freeBytes, int floorMegabytes) {
    if (quotaMegabytes > 0 && folderBytes + addedBytes > quotaMegabytes * kMegabyte) {
        return kQuotaFull;
    }
    if (floorMegabytes > 0 && freeBytes && *freeBytes - addedBytes < floorMegabytes * kMegabyte) {
        return kDiskFull;
    }
    return {};
}

}  // namespace korvale::library
