#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace korvale::library {

class UserFolder;

// The hidden folder of a user folder that deleted pictures wait in until it is emptied.
inline constexpr QLatin1StringView kTrashFolder{".trash"};

// Every deletion is one entry of the trash, a folder named after the moment it was made
// ("20261214T020000123Z-1", UTC to the millisecond, then a number that keeps two deletions of
// one millisecond apart) holding the files as they lay in the user folder: "orig/<name>", the
// gallery picture, ".sized/screen/<name>.jpg" and ".sized/double/<name>.jpg". Files are moved by
// renaming, never copied, so an original keeps its time and its gallery row its place.
struct TrashOutcome {
    enum class Status {
        Done,
        Missing,  // no such original (to delete), nothing of that name in the trash (to restore)
        Exists,   // the original's name is taken again (restore)
        Failed,   // a file could not be moved; `failure` says which
    };
    Status status = Status::Done;
    QString failure;
    // Files of the user folder that appeared or went, for the gallery's index.
    QStringList changed;
};

// Moves the original `fileName` of the "orig" of `folder` (`owner` or a folder inside it) with
// its pictures into a new entry of `folder`'s trash stamped `now`. Nothing is moved from or to a
// place outside `owner`: a file there through a link counts as missing and stays where it is.
TrashOutcome moveToTrash(const UserFolder& owner, const QString& folder, const QString& fileName,
                         const QDateTime& now);

// Puts the newest trashed copy of `fileName` back where it was; its gallery picture takes the
// name the folder now gives it. Nothing is moved from or to a place outside `owner`.
TrashOutcome restoreFromTrash(const UserFolder& owner, const QString& folder,
                              const QString& fileName);

// The moment an entry's name stands for; invalid for a name not made by moveToTrash.
QDateTime trashEntryTime(const QString& entryName);
// The name of an entry made at `now` (without its number).
QString trashEntryStamp(const QDateTime& now);

struct EmptiedTrash {
    qsizetype entries = 0;
    qint64 bytes = 0;
};

// Removes the entries of `owner`'s trash made before `before`; every entry when `before` is
// invalid. A trash or entry that leads out of the folder through a link is left alone.
EmptiedTrash emptyTrash(const UserFolder& owner, const QDateTime& before);

}  // namespace korvale::library
