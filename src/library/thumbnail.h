#pragma once

#include <QImage>
#include <QString>

namespace korvale::library {

// The thumbnail of a picture for the gallery: `height` pixels high, as wide as the picture's
// proportions give (width × height div the picture's height, at least 1), upright when the
// picture's EXIF orientation says it is turned. Pictures above kPixelPickingLimit pixels in
// true colour are reduced by area averaging (each thumbnail pixel is the mean of the picture's
// pixels under it); smaller ones, and grey, palette and black-and-white pictures, by picking one
// source pixel for each thumbnail pixel. A large JPEG is decoded at a reduced size first.
// Throws LibraryError when the picture cannot be read or `height` is not above 0.
QImage makeThumbnailImage(const QString& picture, int height);

// Writes the thumbnail of `picture` to `out` (JPEG, quality 80, baseline, unless the name's
// extension names another format), replacing an existing file only when the new one is
// complete. Throws LibraryError when the picture cannot be read or the file not written.
void makeThumbnail(const QString& picture, const QString& out, int height);

// The number of pixels up to which a picture is reduced by pixel picking.
inline constexpr qint64 kPixelPickingLimit = 1024;

// Exposed for tests: the two reductions on a 32-bit picture.
QImage reduceByAreaAverage(const QImage& source, int width, int height);
QImage reduceByPixelPicking(const QImage& source, int width, int height);

}  // namespace korvale::library
