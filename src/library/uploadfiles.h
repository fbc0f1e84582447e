#pragma once

#include <QString>
#include <QStringList>

namespace korvale::library {

// What an upload makes for the gallery once its file is complete.
enum class GalleryPictureKind {
    None,
    Thumbnail,  // a picture reduced to the thumbnail height
    Still,      // a frame of a video
};

struct GalleryPicture {
    GalleryPictureKind kind = GalleryPictureKind::None;
    QString source;  // the stored original
    QString out;     // the picture the gallery shows, in the user folder; empty: made already
    // The screen preview and double-height thumbnail made with it; empty: not made.
    QString screen;
    QString doubleHeight;
};

// The hidden folder of a user folder that holds the pictures made in other sizes, and its
// folders for screen previews and double-height thumbnails.
inline constexpr QLatin1StringView kSizedFolder{".sized"};
inline constexpr QLatin1StringView kScreenFolder{"screen"};
inline constexpr QLatin1StringView kDoubleFolder{"double"};

// The screen preview and double-height thumbnail of the original `fileName` in the orig folder
// of `userFolder` (ending with "/"): ".sized/screen/<fileName>.jpg" and
// ".sized/double/<fileName>.jpg" in the user folder.
struct SizedPictureNames {
    QString screen;
    QString doubleHeight;
};
SizedPictureNames sizedPictureNames(const QString& userFolder, const QString& fileName);

// Where an upload goes: a folder in a user folder (see UserFolder::places) and its "orig" folder.
struct UploadFolders {
    QString userFolder;  // ends with "/"
    QString origFolder;  // ends with "/"
};

// The endings (lower case, with the dot) that get a thumbnail or a still: first the classic
// endings, then those phones and cameras write.
const QStringList& thumbnailExtensions();
const QStringList& stillExtensions();

// The name of the gallery picture of the original `fileName` in `folders`' orig, where
// `classicName` is the name its kind of upload always gave it (its stem + ".jpg"): that name when
// the gallery's lookup from it finds this original (or nothing), else the original's full name +
// ".jpg" ("photo.png.jpg" beside "photo.jpg"), so two originals of one stem each show with their
// own picture. Every path that names a gallery picture asks this.
QString galleryPictureName(const UploadFolders& folders, const QString& fileName,
                           const QString& classicName);
// The same for the name an upload of `fileName` gives (see chunkedUploadPicture).
QString galleryPictureName(const UploadFolders& folders, const QString& fileName);

// When `fileName` takes over the picture name `pictureName` from an earlier original of its stem
// (photo.png was there, photo.jpg comes and the lookup prefers it), the earlier original's
// picture is renamed first to that original's full name + ".jpg", so it stays shown with its own.
// Returns the files of the user folder that appeared or went.
QStringList takeOverPictureName(const UploadFolders& folders, const QString& fileName,
                                const QString& pictureName);
// The same for `picture` as it is about to be made: its original and the name it is written as.
QStringList takeOverPictureName(const GalleryPicture& picture);

// The gallery picture of a file that a chunked upload completed: a thumbnail or a still named
// after the file with its ending replaced by ".jpg" (beach.png gives beach.jpg; see
// galleryPictureName for two originals of one stem), with its screen preview and double-height
// thumbnail. Only names: whoever makes it first moves an earlier original's picture of that name
// aside (takeOverPictureName).
GalleryPicture chunkedUploadPicture(const UploadFolders& folders, const QString& fileName);

// The gallery picture of a file that a form or binary upload stored: a ".jpg" picture's
// thumbnail keeps the file's own name; other pictures and videos are named as above. Every
// picture ending the chunked upload knows gets its thumbnail here too, so no upload path leaves
// a picture stored but never shown. A thumbnail or still comes with its screen preview and
// double-height thumbnail.
GalleryPicture wholeUploadPicture(const UploadFolders& folders, const QString& fileName);

// Gives the stored file `path` the modification time its sender's device had for it
// (milliseconds since the epoch); false when it cannot.
bool keepFileTime(const QString& path, qint64 modifiedMs);

// The user folder an upload path names, for the ownership check: its first part (empty for the
// document folder itself).
QString uploadOwnerFolder(const QString& userPath);

}  // namespace korvale::library
