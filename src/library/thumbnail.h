#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace korvale::library {

// The thumbnail of a picture for the gallery: `height` pixels high, as wide as the picture's
// proportions give (width × height div the picture's height), upright when the
// picture's EXIF orientation says it is turned. Pictures above kPixelPickingLimit pixels in
// true colour are reduced by area averaging (each thumbnail pixel is the mean of the picture's
// pixels under it); smaller ones, and grey, palette (GIF included) and black-and-white pictures,
// by picking one source pixel for each thumbnail pixel. A grey picture (or a palette of greys)
// gives a grey thumbnail (Format_Grayscale8), others 32-bit pixels. A large JPEG is decoded at a
// reduced size first.
// Throws LibraryError when the picture cannot be read, when `height` is not above 0, and when the
// picture or its thumbnail is beyond the bounds below: those are checked on the picture's header,
// before any of its pixels is decoded, so no picture can take more than its share of memory.
QImage makeThumbnailImage(const QString& picture, int height);
// The same from a picture's bytes, its format told by its content.
QImage makeThumbnailImageOfBytes(const QByteArray& picture, int height);

// Writes the thumbnail of `picture` to `out` (JPEG, quality 80, baseline, unless the name's
// extension names another format), replacing an existing file only when the new one is
// complete. Throws LibraryError when the picture cannot be read or the file not written.
void makeThumbnail(const QString& picture, const QString& out, int height);

// The pictures made from one decoding of an original: the thumbnail, and when asked the screen
// preview (its long edge at most kScreenLongEdge, never enlarged) and the double-height thumbnail
// (kDoubleHeightFactor times the thumbnail height). A name left empty is not made.
struct PictureTargets {
    QString thumbnail;
    QString screen;
    QString doubleHeight;
};
// Why a screen preview or double-height thumbnail was not made; empty texts when they were.
struct SizedPicturesOutcome {
    QString screenError;
    QString doubleError;
};

// Makes the pictures of `targets` from `picture`, each written whole or not at all. Throws
// LibraryError as makeThumbnail does when the thumbnail cannot be made; when only sized pictures
// are asked for, their failures are told in the outcome instead. Sized pictures that would take
// the job beyond kMaxThumbnailMemoryBytes are left out, so they never cost a thumbnail.
SizedPicturesOutcome makePictures(const QString& picture, const PictureTargets& targets,
                                  int height);

// Screens are seldom wider than this, and a JPEG of it holds a few hundred KB.
inline constexpr int kScreenLongEdge = 2048;
// Screens of twice the usual pixel density show thumbnails from pictures this much higher.
inline constexpr int kDoubleHeightFactor = 2;

// Pictures of more pixels than this are refused unread: a 200-megapixel panorama still passes.
inline constexpr qint64 kMaxSourcePixels = qint64{256} * 1024 * 1024;
// Neither side of a thumbnail may be wider than this: a picture so much wider than high (or the
// other way round) would give a thumbnail that is no longer small. A panorama of 64:1 still
// passes at the default height.
inline constexpr int kMaxThumbnailSide = 8192;
// What making one thumbnail may take in all: the decoded picture, its copies in 32-bit pixels
// and the sums of the reduction. A 200-megapixel panorama in 32-bit pixels still passes.
inline constexpr qint64 kMaxThumbnailMemoryBytes = qint64{1024} * 1024 * 1024;

// The number of pixels up to which a picture is reduced by pixel picking.
inline constexpr qint64 kPixelPickingLimit = 1024;

// Exposed for tests: the two reductions on a 32-bit picture.
QImage reduceByAreaAverage(const QImage& source, int width, int height);
QImage reduceByPixelPicking(const QImage& source, int width, int height);

}  // namespace korvale::library
