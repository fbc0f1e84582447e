#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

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

// The bytes of every file in `folder` and its sub-folders (symbolic links not followed).
qint64 folderBytes(const QString& folder);

// The bytes of a user's folders: every folder of `documentFolder` named `owner`, letter case
// ignored (its owner may upload into each spelling).
qint64 userFolderBytes(const QString& documentFolder, const QString& owner);

// The sizes of users' folders as uploads fill them. A user's folders are counted on disk once
// per upload (at its first chunk, or for a whole file), and the chunks that follow add what they
// write, so that no chunk rescans a large folder. Safe to use from several threads.
class UserFolderSizes {
public:
    // Counts the folders on disk and remembers the count.
    qint64 count(const QString& documentFolder, const QString& owner);
    // The remembered size, counted on disk when there is none.
    qint64 size(const QString& documentFolder, const QString& owner);
    void set(const QString& documentFolder, const QString& owner, qint64 bytes);

private:
    QMutex m_lock;
    QHash<QString, qint64> m_sizes;
};

// Why an upload that adds `addedBytes` finds no room: the folder's quota (`folderBytes` held
// now, `quotaMegabytes` <= 0 for none) or the disk's floor of free room (`floorMegabytes` <= 0
// for none, `freeBytes` nothing when unknown). Empty when it fits.
QByteArray noRoomReason(qint64 addedBytes, qint64 folderBytes, int quotaMegabytes,
                        std::optional<qint64> freeBytes, int floorMegabytes);

}  // namespace korvale::library
