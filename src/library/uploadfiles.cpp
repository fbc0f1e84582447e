/*
 * Works out, from an uploaded file's name and its folders, which gallery picture that file gets
 * and what the picture and its sized copies are called. chunkedUploadPicture and
 * wholeUploadPicture pick the kind from the lower-cased ending. They name the picture through
 * galleryPictureName, which asks galleryOriginalOf so that two originals of one stem each keep a
 * name of their own, and they add the sized names from sizedPictureNames. Before a picture is
 * written, takeOverPictureName moves an earlier original's picture aside so the new one can take
 * its name. keepFileTime and uploadOwnerFolder are separate helpers for the stored file's time and
 * the ownership check.
 */
#include "library/uploadfiles.h"

#include "library/galleryfiles.h"
#include "platform/text/paths.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

namespace korvale::library {

namespace {

constexpr QLatin1StringView kPictureEnding{".jpg"};

// Takes everything from the last dot on and lower-cases it, so "Beach.PNG" gives ".png" and
// "a.tar.gz" gives ".gz". A name with no dot gives an empty string, which is in no ending list.
QString endingOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot).toLower();
}

// Cuts the name at its last dot and appends ".jpg", keeping the stem's case: "beach.png" gives
// "beach.jpg" and "notes" gives "notes.jpg".
QString withPictureEnding(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? fileName : fileName.left(dot)) + kPictureEnding;
}

// Picture endings that phones and cameras write, beyond the classic ones.
const QStringList& phonePictureExtensions() {
    static const QStringList kExtensions = {QStringLiteral(".jpeg"), QStringLiteral(".webp"),
                                            QStringLiteral(".tif"),  QStringLiteral(".heic"),
                                            QStringLiteral(".heif"), QStringLiteral(".avif")};
    return kExtensions;
}

// Only a picture that will be made gets sized names. A picture of kind None keeps screen and
// doubleHeight empty, which GalleryPicture reads as not made.
void addSizedPictures(GalleryPicture& picture, const UploadFolders& folders,
                      const QString& fileName) {
    if (picture.kind != GalleryPictureKind::None) {
        const SizedPictureNames sized = sizedPictureNames(folders.userFolder, fileName);
        picture.screen = sized.screen;
        picture.doubleHeight = sized.doubleHeight;
    }
}

}  // namespace

SizedPictureNames sizedPictureNames(const QString& userFolder, const QString& fileName) {
    // The sized names keep the original's full name, ending included. With a user folder of
    // "/docs/ann/" and "beach.png" they are "/docs/ann/.sized/screen/beach.png.jpg" and
    // "/docs/ann/.sized/double/beach.png.jpg", so two originals of one stem never share a sized
    // picture.
    const QString sized = withTrailingSlash(userFolder) + kSizedFolder + QLatin1Char('/');
    return {sized + kScreenFolder + QLatin1Char('/') + fileName + kPictureEnding,
            sized + kDoubleFolder + QLatin1Char('/') + fileName + kPictureEnding};
}

const QStringList& thumbnailExtensions() {
    // The lambda runs once, on the first call, so the classic endings stay first and the phone
    // endings follow them.
    static const QStringList kExtensions = [] {
        QStringList list = {QStringLiteral(".jpg"), QStringLiteral(".png"), QStringLiteral(".tiff"),
                            QStringLiteral(".gif"), QStringLiteral(".bmp"), QStringLiteral(".ico")};
        list += phonePictureExtensions();
        return list;
    }();
    return kExtensions;
}

const QStringList& stillExtensions() {
    static const QStringList kExtensions = {QStringLiteral(".mpg"), QStringLiteral(".mpeg"),
                                            QStringLiteral(".avi"), QStringLiteral(".mp4"),
                                            QStringLiteral(".mov"), QStringLiteral(".m4v"),
                                            QStringLiteral(".mkv"), QStringLiteral(".webm")};
    return kExtensions;
}

QString galleryPictureName(const UploadFolders& folders, const QString& fileName,
                           const QString& classicName) {
    // The classic name is kept when the lookup finds nothing or finds this very file. Any other
    // original found means that name belongs to another file, so "photo.png" beside a shown
    // "photo.jpg" gets "photo.png.jpg".
    const QString shown = galleryOriginalOf(folders.origFolder, classicName, fileName);
    return shown.isEmpty() || shown == fileName ? classicName : fileName + kPictureEnding;
}

QString galleryPictureName(const UploadFolders& folders, const QString& fileName) {
    // The classic name is the stem plus ".jpg", so a chunked upload of "beach.jpg" asks for
    // "beach.jpg" itself.
    return galleryPictureName(folders, fileName, withPictureEnding(fileName));
}

QStringList takeOverPictureName(const UploadFolders& folders, const QString& fileName,
                                const QString& pictureName) {
    const QString taken = folders.userFolder + pictureName;
    // Nothing moves unless the lookup now picks this file for pictureName and a picture of that
    // name already lies in the user folder.
    if (galleryOriginalOf(folders.origFolder, pictureName, fileName) != fileName ||
        !QFileInfo(taken).isFile()) {
        return {};
    }
    const QString earlier = galleryOriginalOf(folders.origFolder, pictureName, {}, fileName);
    // Nothing moves when there is no earlier original, or when its own full-name picture would be
    // this very name.
    if (earlier.isEmpty() || earlier + kPictureEnding == pictureName) {
        return {};
    }
    const QString aside = folders.userFolder + earlier + kPictureEnding;
    // The rename is only tried when the aside name is free, so no existing picture is overwritten.
    if (QFileInfo::exists(aside) || std::rename(QFile::encodeName(taken).constData(),
                                                QFile::encodeName(aside).constData()) != 0) {
        return {};  // the earlier one has a picture of its own already, or it stays as it was
    }
    // Both paths are returned: the taken name now holds nothing, and the aside name now holds the
    // earlier picture.
    return {taken, aside};
}

QStringList takeOverPictureName(const GalleryPicture& picture) {
    // A picture without a kind or without an out name is not about to be made, so there is nothing
    // to take over.
    if (picture.kind == GalleryPictureKind::None || picture.out.isEmpty()) {
        return {};
    }
    const QFileInfo original(picture.source);
    const QFileInfo out(picture.out);
    // Rebuilds the folders from the picture's own paths: out's folder is the user folder and
    // source's folder is the orig folder, each with the trailing slash that UploadFolders expects.
    const UploadFolders folders{withTrailingSlash(out.path()), withTrailingSlash(original.path())};
    return takeOverPictureName(folders, original.fileName(), out.fileName());
}

GalleryPicture chunkedUploadPicture(const UploadFolders& folders, const QString& fileName) {
    const QString ending = endingOf(fileName);
    GalleryPicture picture;
    picture.source = folders.origFolder + fileName;
    if (thumbnailExtensions().contains(ending)) {
        picture.kind = GalleryPictureKind::Thumbnail;
    } else if (stillExtensions().contains(ending)) {
        picture.kind = GalleryPictureKind::Still;
    }
    // The out name is set even when no ending matched and kind stays None; in that case
    // addSizedPictures adds nothing.
    picture.out = folders.userFolder + galleryPictureName(folders, fileName);
    addSizedPictures(picture, folders, fileName);
    return picture;
}

GalleryPicture wholeUploadPicture(const UploadFolders& folders, const QString& fileName) {
    const QString ending = endingOf(fileName);
    GalleryPicture picture;
    picture.source = folders.origFolder + fileName;
    QString classicName = withPictureEnding(fileName);
    // A ".jpg" upload keeps its own name as the classic name, case included, so "Beach.JPG" asks
    // for "Beach.JPG" rather than "Beach.jpg".
    if (ending == kPictureEnding) {
        picture.kind = GalleryPictureKind::Thumbnail;
        classicName = fileName;
    } else if (thumbnailExtensions().contains(ending)) {
        picture.kind = GalleryPictureKind::Thumbnail;
    } else if (stillExtensions().contains(ending)) {
        picture.kind = GalleryPictureKind::Still;
    }
    // Only a file with a known ending gets an out name, so any other file leaves the picture
    // empty.
    if (picture.kind != GalleryPictureKind::None) {
        picture.out = folders.userFolder + galleryPictureName(folders, fileName, classicName);
    }
    addSizedPictures(picture, folders, fileName);
    return picture;
}

QString uploadOwnerFolder(const QString& userPath) {
    QString path = userPath;
    // Backslashes become slashes before the first non-empty part is taken. Both "\ann\trips" and
    // "/ann/trips" give "ann", and "" or "/" gives an empty string.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path.section(QLatin1Char('/'), 0, 0, QString::SectionSkipEmpty);
}

bool keepFileTime(const QString& path, qint64 modifiedMs) {
    std::array<timespec, 2> times{};
    // UTIME_OMIT tells utimensat to leave the access time unchanged; only the modification time is
    // set.
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    // The milliseconds are split into seconds and nanoseconds: 1700000000123 gives tv_sec
    // 1700000000 and tv_nsec 123000000.
    times[1].tv_sec = static_cast<time_t>(modifiedMs / 1000);
    times[1].tv_nsec = static_cast<long>(modifiedMs % 1000) * 1000000;
    // AT_FDCWD resolves a relative path from the current directory, and flags 0 makes a link at
    // path be followed.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times.data(), 0) == 0;
}

}  // namespace korvale::library
