#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <variant>

namespace korvale::library {

// Bytes in a MiB, as the quota and free-room settings count.
inline constexpr qint64 kMegabyte = qint64{1} << 20;

// The answer's reason phrase and the short texts that say why an upload found no room.
inline constexpr char kNoRoomStatus[] = "507 Insufficient Storage";
inline constexpr char kQuotaFull[] =
    "Insufficient Storage: the upload would exceed the user's quota";
inline constexpr char kDiskFull[] = "Insufficient Storage: the server's disk is too full";

// Free bytes for this program on the disk that holds `folder`; nothing when unknown.
std::optional<qint64> freeDiskBytes(const QString& folder);

// The folders of `documentFolder` named `owner`, letter case ignored (its owner may upload into
// each spelling); symbolic links are not followed.
QStringList ownerFolders(const QString& documentFolder, const QString& owner);

// What an upload may still take, with every reservation of the uploads under way counted.
struct Room {
    // Bytes the user's folders may still take; nothing without a quota. Negative when the
    // folders hold more than the quota (files put there by hand).
    std::optional<qint64> quota;
    // Bytes the disk may still take above its floor of free room; nothing without a floor or
    // when the free room is unknown.
    std::optional<qint64> disk;
};

// The room left by the user's folders holding `userBytes` under a quota of `quotaMegabytes`
// (<= 0: none) and a disk with `freeBytes` free above a floor of `floorMegabytes` (<= 0: none),
// while uploads under way hold `userReserved` bytes of the user's and `allReserved` of everyone's.
Room roomLeft(qint64 userBytes, int quotaMegabytes, std::optional<qint64> freeBytes,
              int floorMegabytes, qint64 userReserved, qint64 allReserved);

// Why a claim of `claimBytes` finds no room: the quota first, then the disk's floor. Empty when
// it fits. `freedBytes` are given back by the upload itself (the file it replaces).
QByteArray noRoomReason(qint64 claimBytes, const Room& room, qint64 freedBytes = 0);

// What a chunk of the chunked upload finds, read before anything is written.
struct ChunkFacts {
    qint64 storedBytes = 0;  // the file's size now, 0 when there is none
    qint64 fileSize = 0;     // the size its upload declares for the whole file
    std::optional<qint64> offset;
    qint64 chunkNumber = 0;    // 0 starts the file over
    qint64 addingBytes = 0;    // the chunk's own bytes
    qint64 reservedBytes = 0;  // still reserved for this file by its upload under way
    Room room;
};

// What to do with the chunk.
namespace chunk {
// Write it after the file's first `keptBytes`; the file's upload then holds a reservation of
// `reserveBytes` (the rest of the declared size, this chunk included).
struct Store {
    qint64 keptBytes = 0;
    qint64 reserveBytes = 0;
};
// The same bytes are in the file already (a chunk sent again): answered as stored.
struct AlreadyStored {};
// The chunk does not follow the file, which holds `storedBytes`.
struct NotFollowing {
    qint64 storedBytes = 0;
};
// The chunk would take the file past its declared size: the file holds `heldBytes`; `adding`
// is the chunk's size when the file itself has room left.
struct Overflow {
    qint64 heldBytes = 0;
    qint64 fileSize = 0;
    std::optional<qint64> addingBytes;
};
// No room for what the file still needs; `reason` says whose.
struct NoRoom {
    QByteArray reason;
};
}  // namespace chunk
using ChunkDecision = std::variant<chunk::Store, chunk::AlreadyStored, chunk::NotFollowing,
                                   chunk::Overflow, chunk::NoRoom>;

// The rules of a chunk: a first chunk starts the file over at 0; with an offset a later one
// continues where the file ends, and one sent again is stored once; no chunk takes the file
// past its declared size; a file's upload reserves the rest of its declared size when it starts
// (or when its reservation has lapsed), within the user's quota and above the disk's floor.
ChunkDecision decideChunk(const ChunkFacts& facts);

// The bytes reserved by uploads under way, by file, so that uploads running side by side cannot
// each take the same room. A reservation is made when a file's upload is accepted, shrinks as
// its bytes are written (they are then counted where they lie), and ends when the file is
// complete, when its upload fails, or when no chunk has come for `lifetimeMs`: an upload left
// unfinished gives its room back, and a chunk that comes later claims the rest again.
// Lives on the server's thread.
class UploadReservations {
public:
    // An hour: a page that lost its line for a while goes on with the room it had.
    static constexpr qint64 kLifetimeMs = 60 * 60 * 1000;

    explicit UploadReservations(qint64 lifetimeMs = kLifetimeMs) : m_lifetimeMs(lifetimeMs) {}

    // Holds `bytes` for `file`, of `owner`'s folders, from `nowMs`; 0 or less ends it.
    void reserve(const QString& file, const QString& owner, qint64 bytes, qint64 nowMs);
    void release(const QString& file);
    // Bytes held for `file`, 0 when none.
    qint64 reservedFor(const QString& file, qint64 nowMs);
    // Bytes held for the folders of `owner` (letter case ignored), and for everyone's.
    qint64 reservedBy(const QString& owner, qint64 nowMs);
    qint64 reservedInAll(qint64 nowMs);

private:
    struct Held {
        QString owner;  // lower case
        qint64 bytes = 0;
        qint64 sinceMs = 0;
    };
    void dropLapsed(qint64 nowMs);

    qint64 m_lifetimeMs;
    std::map<QString, Held> m_held;
};

}  // namespace korvale::library
