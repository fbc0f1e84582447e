#include "library/uploadroom.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

namespace korvale::library {

std::optional<qint64> freeDiskBytes(const QString& folder) {
    const QStorageInfo storage(folder);
    if (!storage.isValid()) {
        return std::nullopt;
    }
    return storage.bytesAvailable();
}

QStringList ownerFolders(const QString& documentFolder, const QString& owner) {
    QStringList folders;
    if (owner.isEmpty()) {
        return folders;
    }
    QDirIterator it(documentFolder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().compare(owner, Qt::CaseInsensitive) == 0 && !it.fileInfo().isSymLink()) {
            folders.append(it.filePath());
        }
    }
    return folders;
}

Room roomLeft(qint64 userBytes, int quotaMegabytes, std::optional<qint64> freeBytes,
              int floorMegabytes, qint64 userReserved, qint64 allReserved) {
    Room room;
    if (quotaMegabytes > 0) {
        room.quota = quotaMegabytes * kMegabyte - userBytes - userReserved;
    }
    if (floorMegabytes > 0 && freeBytes) {
        room.disk = *freeBytes - floorMegabytes * kMegabyte - allReserved;
    }
    return room;
}

QByteArray noRoomReason(qint64 claimBytes, const Room& room, qint64 freedBytes) {
    // Written so that no sum overflows: a size may be as large as a client declares.
    if (claimBytes <= 0) {
        return {};
    }
    if (room.quota && claimBytes - freedBytes > *room.quota) {
        return kQuotaFull;
    }
    if (room.disk && claimBytes - freedBytes > *room.disk) {
        return kDiskFull;
    }
    return {};
}

ChunkDecision decideChunk(const ChunkFacts& f) {
    const bool starts = f.chunkNumber == 0;
    if (f.offset) {
        // A first chunk starts the file over, so it starts at 0; a later one continues where
        // the file ends, or was stored already by an earlier try of the same request.
        const qint64 end = starts ? 0 : f.storedBytes;
        if (!starts && *f.offset < end && f.addingBytes <= end - *f.offset) {
            return chunk::AlreadyStored{};
        }
        if (*f.offset != end) {
            return chunk::NotFollowing{f.storedBytes};
        }
    }
    if (!starts && f.storedBytes >= f.fileSize) {
        return chunk::Overflow{f.storedBytes, f.fileSize, std::nullopt};
    }
    const qint64 kept = starts ? 0 : f.storedBytes;
    if (f.addingBytes > f.fileSize - kept) {
        return chunk::Overflow{kept, f.fileSize, f.addingBytes};
    }
    // The file needs the rest of its declared size; what its upload holds already is its own,
    // and a first chunk gives back the bytes of the file it replaces.
    const qint64 rest = f.fileSize - kept;
    const QByteArray reason =
        noRoomReason(rest - std::min(f.reservedBytes, rest), f.room, starts ? f.storedBytes : 0);
    if (!reason.isEmpty()) {
        return chunk::NoRoom{reason};
    }
    return chunk::Store{kept, rest};
}

void UploadReservations::reserve(const QString& file, const QString& owner, qint64 bytes,
                                 qint64 nowMs) {
    if (bytes <= 0) {
        release(file);
        return;
    }
    m_held[file] = Held{owner.toLower(), bytes, nowMs};
}

void UploadReservations::release(const QString& file) {
    m_held.erase(file);
}

qint64 UploadReservations::reservedFor(const QString& file, qint64 nowMs) {
    dropLapsed(nowMs);
    const auto found = m_held.find(file);
    return found == m_held.end() ? 0 : found->second.bytes;
}

qint64 UploadReservations::reservedBy(const QString& owner, qint64 nowMs) {
    dropLapsed(nowMs);
    const QString key = owner.toLower();
    qint64 bytes = 0;
    for (const auto& [file, held] : m_held) {
        if (held.owner == key) {
            bytes += held.bytes;
        }
    }
    return bytes;
}

qint64 UploadReservations::reservedInAll(qint64 nowMs) {
    dropLapsed(nowMs);
    qint64 bytes = 0;
    for (const auto& [file, held] : m_held) {
        bytes += held.bytes;
    }
    return bytes;
}

void UploadReservations::dropLapsed(qint64 nowMs) {
    std::erase_if(m_held,
                  [&](const auto& entry) { return nowMs - entry.second.sinceMs >= m_lifetimeMs; });
}

}  // namespace korvale::library
