/*
 * Moves a deleted original and the pictures made from it into one folder of the trash per
 * deletion, puts the newest trashed copy of a name back, and empties entries older than a given
 * moment. moveToTrash lists the files with filesOf, makes a numbered entry under the stamp from
 * trashEntryStamp, and renames each file into it with the original first. restoreFromTrash picks
 * the entry through entriesOf, which orders entries by the time trashEntryTime reads from their
 * names, and renames the files back. emptyTrash reads entry times the same way, so all three
 * depend on the name layout kStampFormat produces.
 */
#include "library/trash.h"

#include "library/galleryfiles.h"
#include "library/uploadfiles.h"
#include "library/userfolder.h"
#include "platform/text/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>

namespace korvale::library {

namespace {

// The format gives 8 date digits, 'T', 6 time digits, 3 millisecond digits and 'Z', 19 characters
// in all, which trashEntryTime reads back by position.
const QString kStampFormat = QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'");
// The length of a stamp made with kStampFormat.
constexpr qsizetype kStampLength = 19;
// Deletions within one millisecond are numbered; more than this many is no clock at all.
constexpr int kMaxEntriesPerStamp = 1000;

// std::rename on the locally encoded paths, so files are moved and never copied; true only when
// the call returns 0.
bool renameFile(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The files of a deletion, relative to the user folder, that exist: the original first.
QStringList filesOf(const UserFolder& owner, const QString& userFolder, const QString& fileName) {
    // userFolder already ends in a slash here, so the original folder is "<userFolder>orig/".
    const UploadFolders folders{userFolder, userFolder + QStringLiteral("orig/")};
    QStringList files = {QStringLiteral("orig/") + fileName};
    // The picture whose lookup shows this original, by whichever name the folder gave it.
    const QString stem = fileName.left(fileName.lastIndexOf(QLatin1Char('.')));
    // Candidates in order, for "a.png": the name the folder gives now, "a.JPG", "a.png.jpg". For a
    // name without a dot, lastIndexOf gives -1 and left(-1) keeps the whole name as the stem.
    QStringList pictures = {galleryPictureName(folders, fileName), stem + QStringLiteral(".JPG"),
                            fileName + QStringLiteral(".jpg")};
    if (fileName.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive)) {
        pictures.prepend(fileName);  // a form upload's ".JPG" keeps its own name
    }
    for (const QString& picture : pictures) {
        // Only the first candidate that exists, lies inside owner and maps back to this very
        // original is taken, so at most one gallery picture goes with it.
        if (!files.contains(picture) && QFileInfo(userFolder + picture).isFile() &&
            owner.holds(userFolder + picture) &&
            galleryOriginalOf(folders.origFolder, picture) == fileName) {
            files.append(picture);
            break;
        }
    }
    // The sized names are full paths; cutting userFolder's length off makes them relative like the
    // others.
    const SizedPictureNames sized = sizedPictureNames(userFolder, fileName);
    for (const QString& path : {sized.screen, sized.doubleHeight}) {
        if (QFileInfo(path).isFile() && owner.holds(path)) {
            files.append(path.mid(userFolder.size()));
        }
    }
    return files;
}

struct Entry {
    QString name;
    QDateTime time;
    int number = 0;
};

// The entries of a trash folder made by moveToTrash, newest first.
QList<Entry> entriesOf(const QString& trash) {
    QList<Entry> entries;
    for (const QString& name : QDir(trash).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDateTime time = trashEntryTime(name);
        if (time.isValid()) {
            // The number after the dash, e.g. "...Z-12" gives 12; a suffix that is not a number
            // gives 0.
            entries.append({name, time, name.mid(kStampLength + 1).toInt()});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Newest moment first, and within one millisecond the higher number first, so the later
        // deletion comes first.
        return a.time != b.time ? a.time > b.time : a.number > b.number;
    });
    return entries;
}

// Removes the folders left empty under `folder`, and `folder` itself when it is empty then.
void removeEmptyFolders(const QString& folder) {
    // Depth first and with hidden folders, so ".sized" subfolders are reached; rmdir fails on a
    // folder that still holds files, which then stays.
    for (const QString& sub :
         QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        removeEmptyFolders(folder + QLatin1Char('/') + sub);
    }
    QDir().rmdir(folder);
}

qint64 bytesUnder(const QString& folder) {
    qint64 bytes = 0;
    // Hidden files count too, and the sum is taken before removal because removeRecursively
    // reports no size.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

}  // namespace

QString trashEntryStamp(const QDateTime& now) {
    // Converting to UTC first makes stamps made in different time zones comparable.
    return now.toUTC().toString(kStampFormat);
}

QDateTime trashEntryTime(const QString& entryName) {
    // At least stamp, dash and one digit (21 characters), with the dash at 19, 'T' at 8 and 'Z' at
    // 18.
    if (entryName.size() < kStampLength + 2 || entryName[kStampLength] != QLatin1Char('-') ||
        entryName[8] != QLatin1Char('T') || entryName[kStampLength - 1] != QLatin1Char('Z')) {
        return {};
    }
    // Read by hand: the format parser costs milliseconds a call, once per entry of a trash.
    bool ok = true;
    // Reads one fixed field and clears ok when it is not a number.
    const auto number = [&entryName, &ok](qsizetype at, qsizetype length) {
        bool digits = false;
        const int value = entryName.mid(at, length).toInt(&digits);
        ok = ok && digits;
        return value;
    };
    // Year 0–3, month 4–5, day 6–7; then hour 9–10, minute 11–12, second 13–14, millisecond 15–17.
    const QDate date(number(0, 4), number(4, 2), number(6, 2));
    const QTime time(number(9, 2), number(11, 2), number(13, 2), number(15, 3));
    // Also turns away fields out of range, such as a month of 13.
    if (!ok || !date.isValid() || !time.isValid()) {
        return {};
    }
    return QDateTime(date, time, QTimeZone::utc());
}

TrashOutcome moveToTrash(const UserFolder& owner, const QString& userFolder,
                         const QString& fileName, const QDateTime& now) {
    const QString folder = withTrailingSlash(userFolder);
    TrashOutcome outcome;
    if (!owner.fileSize(folder + QStringLiteral("orig/") + fileName)) {
        outcome.status = TrashOutcome::Status::Missing;
        return outcome;
    }
    // Listed before anything moves, so each candidate is checked against the folder as it is.
    const QStringList files = filesOf(owner, folder, fileName);
    const QString trash = folder + kTrashFolder + QLatin1Char('/');
    if (!owner.makeFolder(trash)) {
        outcome.status = TrashOutcome::Status::Failed;
        outcome.failure = QStringLiteral("Unable to make ") + trash;
        return outcome;
    }
    QString entry;
    // mkdir fails on a name already there, so the first free number is taken: two deletions in one
    // millisecond get "-1" and "-2".
    for (int number = 1; number <= kMaxEntriesPerStamp && entry.isEmpty(); ++number) {
        const QString candidate = trash + trashEntryStamp(now) + QLatin1Char('-') +
                                  QString::number(number) + QLatin1Char('/');
        if (QDir().mkdir(candidate)) {
            entry = candidate;
        }
    }
    if (entry.isEmpty()) {
        outcome.status = TrashOutcome::Status::Failed;
        outcome.failure = QStringLiteral("Unable to make an entry in ") + trash;
        return outcome;
    }
    for (const QString& file : files) {
        const QString to = entry + file;
        // Makes parents such as "orig/" or ".sized/screen/" inside the entry.
        if (!owner.makeFolder(QFileInfo(to).absolutePath()) || !renameFile(folder + file, to)) {
            // The original goes first: when it could not, nothing has moved.
            if (file == files.front()) {
                removeEmptyFolders(entry);
                outcome.status = TrashOutcome::Status::Failed;
                outcome.failure = QStringLiteral("Unable to move ") + folder + file;
                return outcome;
            }
            continue;
        }
        // The full paths the files left, for the gallery's index.
        outcome.changed.append(folder + file);
    }
    return outcome;
}

TrashOutcome restoreFromTrash(const UserFolder& owner, const QString& userFolder,
                              const QString& fileName) {
    const QString folder = withTrailingSlash(userFolder);
    const UploadFolders folders{folder, folder + QStringLiteral("orig/")};
    const QString trash = folder + kTrashFolder + QLatin1Char('/');
    const QString original = QStringLiteral("orig/") + fileName;
    TrashOutcome outcome;
    QString entry;
    // Entries come newest first, so the first holding the original is the newest copy.
    for (const Entry& candidate : entriesOf(trash)) {
        if (owner.fileSize(trash + candidate.name + QLatin1Char('/') + original)) {
            entry = trash + candidate.name + QLatin1Char('/');
            break;
        }
    }
    if (entry.isEmpty()) {
        outcome.status = TrashOutcome::Status::Missing;
        return outcome;
    }
    // isSymLink catches a dangling link, which exists reports as absent.
    if (QFileInfo::exists(folders.origFolder + fileName) ||
        QFileInfo(folders.origFolder + fileName).isSymLink()) {
        outcome.status = TrashOutcome::Status::Exists;
        return outcome;
    }
    // Named as an upload of it now would be, taking the name over from another if need be.
    const QString pictureName = galleryPictureName(folders, fileName);
    // Runs before the original returns, and its changed paths go into the outcome.
    outcome.changed += takeOverPictureName(folders, fileName, pictureName);
    if (!owner.makeFolder(folders.origFolder) ||
        !renameFile(entry + original, folders.origFolder + fileName)) {
        outcome.status = TrashOutcome::Status::Failed;
        outcome.failure = QStringLiteral("Unable to move back ") + entry + original;
        return outcome;
    }
    outcome.changed.append(folders.origFolder + fileName);
    // Put back whatever else the entry holds where nothing stands now; the picture at the root
    // takes its present name.
    QDirIterator it(entry, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString relative = from.mid(entry.size());
        // Files in subfolders go back to the same relative path; a file at the entry's root is the
        // gallery picture and takes pictureName.
        const QString to = folder + (relative.contains(QLatin1Char('/')) ? relative : pictureName);
        // A file skipped here stays in the entry, which is then not emptied and outlives the
        // restore.
        if (QFileInfo::exists(to) || QFileInfo(to).isSymLink() || !owner.holds(from) ||
            !owner.makeFolder(QFileInfo(to).absolutePath())) {
            continue;
        }
        if (renameFile(from, to)) {
            outcome.changed.append(to);
        }
    }
    // chopped(1) drops the trailing slash; the entry folder is removed only if nothing is left in
    // it.
    removeEmptyFolders(entry.chopped(1));
    return outcome;
}

EmptiedTrash emptyTrash(const UserFolder& owner, const QDateTime& before) {
    const QString trash = owner.trashFolder();
    EmptiedTrash emptied;
    // A trash outside owner gives zero entries and bytes.
    if (!owner.holds(trash)) {
        return emptied;
    }
    for (const QString& name :
         QDir(trash).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QDateTime time = trashEntryTime(name);
        // With a valid `before`, entries whose names do not parse are kept as well; an invalid one
        // removes every entry, those included.
        if (before.isValid() && (!time.isValid() || time >= before)) {
            continue;
        }
        const QString entry = trash + name;
        if (QFileInfo(entry).isSymLink()) {
            continue;  // removing "through" it would empty what it points at
        }
        // Bytes are counted before removal and added only when the whole entry went.
        const qint64 bytes = bytesUnder(entry);
        if (QDir(entry).removeRecursively()) {
            ++emptied.entries;
            emptied.bytes += bytes;
        }
    }
    return emptied;
}

}  // namespace korvale::library
