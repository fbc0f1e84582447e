#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace korvale::library {

// Endings an original may have, in the order they are tried.
const QStringList& originalExtensions();

// True when `path` names an existing folder; an empty text names none.
bool isExistingFolder(const QString& path);

// Looks up originals in one folder (the user folder's "orig"), listed once. Names match
// exactly first, then ignoring letter case, as they would on the file systems uploads come from.
class OriginalFinder {
public:
    explicit OriginalFinder(const QString& folder);

    // The name (without folder) of the first existing file among the stem of `fileName` (the
    // part before its last ".") joined with each of `extensions` in order; empty when none.
    QString find(const QString& fileName, const QStringList& extensions) const;

private:
    // Lower-case name -> the spellings present, in listing order.
    QHash<QString, QStringList> m_byLowerName;
};

// The first existing file among the stem of `fileName` + each of `extensions`; `fileName`
// itself when none exists.
QString findOriginalFile(const QString& fileName, const QStringList& extensions);

// Whether `name` ends in one of originalExtensions(), letter case ignored.
bool hasOriginalEnding(const QString& name);

// The original in `origFolder` (ending with "/") that the gallery picture `thumbnail` shows, as
// the gallery finds it without a listing: the first of its stem joined with each of
// originalExtensions() in order, as the list spells the ending or in capitals; when there is
// none, its stem itself when that has an original's ending ("photo.png.jpg" shows "photo.png").
// `present` counts as there (a file about to be stored), `skip` as not there. Empty when none.
QString galleryOriginalOf(const QString& origFolder, const QString& thumbnail,
                          const QString& present = {}, const QString& skip = {});

// The whole file in Base64 (RFC 4648, "=" padding, one line). Throws LibraryError when the file
// cannot be read.
QByteArray fileAsBase64(const QString& fileName);
// The bytes of a file. Throws LibraryError when it cannot be read.
QByteArray readWholeFile(const QString& fileName);

// Names of the thumbnails of a user folder: its files ending in ".jpg" (letter case ignored),
// sub-folders not searched, in the order the file system lists them.
QStringList thumbnailNames(const QString& userFolder);

// Names of the sub-folders of `folder`, one level, in the order the file system lists them.
QStringList subFolderNames(const QString& folder);

// `names` in the order the folder list shows them: by name with letter case ignored, then
// exactly, so a long list pages the same from one request to the next.
void sortFolderNames(QStringList& names);

}  // namespace korvale::library
