#include "library/thumbnail.h"

#include "library/heifpicture.h"
#include "library/libraryerror.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace korvale::library {

namespace {

constexpr int kJpegQuality = 80;
// JPEG decoding can shrink by 2, 4 or 8 on the fly; the decoded picture is kept at least this
// many times the thumbnail's size so the area average still has pixels to average.
constexpr int kDecodeMargin = 2;
constexpr int kLargestDecodeShrink = 8;

bool isTrueColour(QImage::Format format) {
    switch (format) {
        case QImage::Format_Invalid:
        case QImage::Format_Mono:
        case QImage::Format_MonoLSB:
        case QImage::Format_Indexed8:
        case QImage::Format_Grayscale8:
        case QImage::Format_Grayscale16:
        case QImage::Format_Alpha8:
            return false;
        default:
            return true;
    }
}

// The weights by which the source pixels [first, first + weights.size()) make one target pixel
// along one axis, in 1/65536 units summing to 65536.
struct Span {
    int first = 0;
    std::vector<std::uint32_t> weights;
};

std::vector<Span> areaSpans(int sourceLength, int targetLength) {
    std::vector<Span> spans(targetLength);
    const double scale = static_cast<double>(sourceLength) / targetLength;
    for (int t = 0; t < targetLength; ++t) {
        const double start = t * scale;
        const double end = (t + 1) * scale;
        Span& span = spans[t];
        span.first = std::min(static_cast<int>(start), sourceLength - 1);
        const int last = std::min(static_cast<int>(std::ceil(end)) - 1, sourceLength - 1);
        std::uint32_t given = 0;
        for (int s = span.first; s <= last; ++s) {
            const double cover = std::min<double>(s + 1, end) - std::max<double>(s, start);
            const auto weight =
                static_cast<std::uint32_t>(std::max(0.0, cover / scale) * 65536.0 + 0.5);
            span.weights.push_back(weight);
            given += weight;
        }
        if (span.weights.empty()) {
            span.weights.push_back(0);
        }
        // Rounding leftovers go to the largest share, so every span sums to exactly one.
        auto largest = std::max_element(span.weights.begin(), span.weights.end());
        *largest += 65536 - given;
    }
    return spans;
}

QString pictureError(const QString& label, const QString& why) {
    return QStringLiteral("Unable to read the picture %1: %2").arg(label, why);
}

qint64 bytesOf(QSize size, qint64 bytesPerPixel) {
    return static_cast<qint64>(size.width()) * size.height() * bytesPerPixel;
}

qint64 bytesPerPixelOf(QImage::Format format) {
    if (format == QImage::Format_Invalid) {
        return 8;  // not told before decoding: the widest Qt decodes to
    }
    return std::max(1, QImage::toPixelFormat(format).bitsPerPixel() / 8);
}

// What making a thumbnail of `width` × `height` takes from a picture decoded at `decoded` in
// `format`: the picture, its turned copy, its 32-bit copy, the column sums of the area average
// and the thumbnail.
qint64 memoryNeeded(QSize decoded, QImage::Format format, bool turnedCopy, bool averaged,
                    qint64 width, int height) {
    const qint64 picture = bytesOf(decoded, bytesPerPixelOf(format));
    qint64 total = picture;
    if (turnedCopy) {
        total += picture;
    }
    if (format != QImage::Format_RGB32) {
        total += bytesOf(decoded, 4);
    }
    if (averaged) {
        total += width * decoded.height() * 3 * static_cast<qint64>(sizeof(std::uint64_t));
    }
    return total + width * height * 4;
}

QString mebibytes(qint64 bytes) {
    return QString::number((bytes + 1024 * 1024 - 1) / (1024 * 1024));
}

// The sizes of what is made from one decoded picture; an empty size is not made.
struct PictureSizes {
    QSize thumbnail;
    QSize screen;
    QSize doubleHeight;
    QString screenError;   // why the screen preview is not made, when it was asked for
    QString doubleError;   // the same for the double-height thumbnail
    bool large = false;    // above kPixelPickingLimit pixels
    bool palette = false;  // the source holds palette indexes, whatever its decoder gives
};

// A GIF holds palette indexes only, but Qt's decoder gives its pixels in 32 bits.
QImage::Format sourceFormat(QImageReader& reader) {
    return reader.format() == "gif" ? QImage::Format_Indexed8 : reader.imageFormat();
}

// Grey-scale pictures, and palettes of greys only, keep their one channel in the thumbnail.
bool isGrey(const QImage& decoded) {
    switch (decoded.format()) {
        case QImage::Format_Grayscale8:
        case QImage::Format_Grayscale16:
            return true;
        case QImage::Format_Mono:
        case QImage::Format_MonoLSB:
        case QImage::Format_Indexed8:
            return decoded.isGrayscale();  // reads the colour table only
        default:
            return false;
    }
}

// The screen preview's size: the long edge brought down to kScreenLongEdge, never enlarged.
QSize screenSizeOf(QSize upright) {
    const int longEdge = std::max(upright.width(), upright.height());
    if (longEdge <= kScreenLongEdge) {
        return upright;
    }
    const auto scaled = [longEdge](int side) {
        return std::max(
            1, static_cast<int>((static_cast<qint64>(side) * kScreenLongEdge + longEdge / 2) /
                                longEdge));
    };
    return {scaled(upright.width()), scaled(upright.height())};
}

// Refuses a picture of more pixels than kMaxSourcePixels, told by its header.
void checkSourcePixels(QSize stored, const QString& label) {
    const qint64 pixels = static_cast<qint64>(stored.width()) * stored.height();
    if (pixels > kMaxSourcePixels) {
        throw LibraryError(pictureError(
            label, QStringLiteral("it has %1 × %2 pixels, more than the %3 megapixels allowed")
                       .arg(stored.width())
                       .arg(stored.height())
                       .arg(kMaxSourcePixels / (1024 * 1024))));
    }
}

// The sizes of the thumbnail and of the sized pictures asked for, of a picture shown at
// `upright`; refuses a thumbnail beyond kMaxThumbnailSide.
void planSizes(QSize upright, const QString& label, int height, bool wantScreen, bool wantDouble,
               PictureSizes* sizes) {
    const qint64 targetWidth = static_cast<qint64>(upright.width()) * height / upright.height();
    if (targetWidth < 1 || targetWidth > kMaxThumbnailSide) {
        throw LibraryError(pictureError(
            label, QStringLiteral("its %1 × %2 pixels give a thumbnail %3 pixels wide at the "
                                  "height of %4 (1 to %5 are allowed)")
                       .arg(upright.width())
                       .arg(upright.height())
                       .arg(targetWidth)
                       .arg(height)
                       .arg(kMaxThumbnailSide)));
    }
    sizes->thumbnail = QSize(static_cast<int>(targetWidth), height);
    if (wantScreen) {
        sizes->screen = screenSizeOf(upright);
    }
    if (wantDouble) {
        const qint64 doubleHeight = static_cast<qint64>(height) * kDoubleHeightFactor;
        const qint64 doubleWidth = upright.width() * doubleHeight / upright.height();
        if (doubleWidth < 1 || doubleWidth > kMaxThumbnailSide ||
            doubleHeight > kMaxThumbnailSide) {
            sizes->doubleError =
                pictureError(label, QStringLiteral("its double-height thumbnail would be %1 × %2 "
                                                   "pixels (sides of 1 to %3 are allowed)")
                                        .arg(doubleWidth)
                                        .arg(doubleHeight)
                                        .arg(kMaxThumbnailSide));
        } else {
            sizes->doubleHeight =
                QSize(static_cast<int>(doubleWidth), static_cast<int>(doubleHeight));
        }
    }
}

// What a decoder that can shrink on the fly should be asked for, in the stored picture's
// orientation: at least kDecodeMargin times each reduced picture and at least the screen
// preview's size.
QSize reducedDecodeSize(const PictureSizes& sizes, bool withSized, bool turned) {
    QSize reduced = sizes.thumbnail * kDecodeMargin;
    if (withSized && !sizes.doubleHeight.isEmpty()) {
        reduced = reduced.expandedTo(sizes.doubleHeight * kDecodeMargin);
    }
    if (withSized && !sizes.screen.isEmpty()) {
        reduced = reduced.expandedTo(sizes.screen);
    }
    if (turned) {
        reduced.transpose();
    }
    return reduced;
}

// How much smaller than its size a HEIF picture's screen preview may be (15/16), so that it can
// be decoded at half the size each way.
constexpr std::pair<int, int> kScreenShortfall{15, 16};

// The largest shrink (1, 2, 4 or 8) that keeps `stored` at least `reduced`.
int largestShrink(QSize stored, QSize reduced) {
    int shrink = 1;
    while (shrink < kLargestDecodeShrink && stored.width() / (shrink * 2) >= reduced.width() &&
           stored.height() / (shrink * 2) >= reduced.height()) {
        shrink *= 2;
    }
    return shrink;
}

QString sizedTooLarge(const QString& label, QSize stored) {
    return pictureError(label,
                        QStringLiteral("its %1 × %2 pixels would take more than the %3 MiB "
                                       "allowed to make its screen preview and double-height "
                                       "thumbnail too")
                            .arg(stored.width())
                            .arg(stored.height())
                            .arg(mebibytes(kMaxThumbnailMemoryBytes)));
}

// Leaves out the sized pictures, telling why.
void dropSizedPictures(PictureSizes* sizes, const QString& why) {
    if (!sizes->screen.isEmpty()) {
        sizes->screenError = why;
    }
    if (!sizes->doubleHeight.isEmpty()) {
        sizes->doubleError = why;
    }
    sizes->screen = QSize();
    sizes->doubleHeight = QSize();
}

QString thumbnailTooLarge(const QString& label, QSize stored, qint64 needed) {
    return pictureError(label, QStringLiteral("its %1 × %2 pixels would take %3 MiB to make a "
                                              "thumbnail, more than the %4 MiB allowed")
                                   .arg(stored.width())
                                   .arg(stored.height())
                                   .arg(mebibytes(needed), mebibytes(kMaxThumbnailMemoryBytes)));
}

// The sized pictures add their own pixels and a smoothly scaled copy's.
qint64 sizedBytesOf(const PictureSizes& sizes) {
    return 2 * (bytesOf(sizes.screen, 4) + bytesOf(sizes.doubleHeight, 4));
}

// The picture as `reader` decodes it, shrunk on the fly where its decoder can and no picture
// made from it loses by it; `sizes` says what is made. Every bound is checked on the header
// first; sized pictures that would break the memory bound are dropped, the thumbnail is not.
QImage readPicture(QImageReader& reader, const QString& label, int height, bool wantScreen,
                   bool wantDouble, PictureSizes* sizes) {
    // Qt's own check on what a decoder allocates, for decoders whose header told too little.
    QImageReader::setAllocationLimit(static_cast<int>(kMaxThumbnailMemoryBytes / (1024 * 1024)));
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) {
        throw LibraryError(pictureError(label, reader.errorString()));
    }
    checkSourcePixels(stored, label);
    const qint64 pixels = static_cast<qint64>(stored.width()) * stored.height();
    const QImageIOHandler::Transformations transformation = reader.transformation();
    const bool turned = transformation.testFlag(QImageIOHandler::TransformationRotate90);
    const QSize upright = turned ? stored.transposed() : stored;
    planSizes(upright, label, height, wantScreen, wantDouble, sizes);
    const qint64 targetWidth = sizes->thumbnail.width();

    const QImage::Format format = sourceFormat(reader);
    sizes->palette = format == QImage::Format_Indexed8;
    sizes->large = pixels > kPixelPickingLimit;
    const bool averaged =
        sizes->large && (format == QImage::Format_Invalid || isTrueColour(format));
    const bool turnedCopy = transformation != QImageIOHandler::TransformationNone;
    // Where the decoder can shrink on the fly: the largest shrink that keeps the decoded picture
    // at least kDecodeMargin times each reduced picture and at least the screen preview's size.
    const auto decodedSize = [&](bool withSized) {
        if (!sizes->large || !isTrueColour(format) ||
            !reader.supportsOption(QImageIOHandler::ScaledSize)) {
            return stored;
        }
        const int shrink = largestShrink(stored, reducedDecodeSize(*sizes, withSized, turned));
        return QSize((stored.width() + shrink - 1) / shrink,
                     (stored.height() + shrink - 1) / shrink);
    };
    const auto sizedBytes = [&] { return sizedBytesOf(*sizes); };
    QSize decoded = decodedSize(true);
    qint64 needed = memoryNeeded(turned ? decoded.transposed() : decoded, format, turnedCopy,
                                 averaged, targetWidth, height);
    if (needed + sizedBytes() > kMaxThumbnailMemoryBytes &&
        (!sizes->screen.isEmpty() || !sizes->doubleHeight.isEmpty())) {
        dropSizedPictures(sizes, sizedTooLarge(label, stored));
        decoded = decodedSize(false);
        needed = memoryNeeded(turned ? decoded.transposed() : decoded, format, turnedCopy, averaged,
                              targetWidth, height);
    }
    if (decoded != stored) {
        reader.setScaledSize(decoded);
    }
    if (needed > kMaxThumbnailMemoryBytes) {
        throw LibraryError(thumbnailTooLarge(label, stored, needed));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw LibraryError(pictureError(label, reader.errorString()));
    }
    // A decoder may give another size or format than its header told.
    if (memoryNeeded(image.size(), image.format(), false,
                     sizes->large && isTrueColour(image.format()), targetWidth, height) +
            sizedBytes() >
        kMaxThumbnailMemoryBytes) {
        throw LibraryError(pictureError(
            label, QStringLiteral("it decodes to %1 × %2 pixels, more than its thumbnail may take")
                       .arg(image.width())
                       .arg(image.height())));
    }
    return image;
}

// The same for a HEIF picture, which libheif decodes: its size and its image size property (a
// grid image's is the whole grid's) are checked before anything is decoded, and what libheif's
// decoding takes counts against the memory bound with the pictures made from it.
QImage readHeifPicture(const HeifPicture& heif, const QString& label, int height, bool wantScreen,
                       bool wantDouble, PictureSizes* sizes) {
    const QSize upright = heif.size();
    if (!upright.isValid() || upright.isEmpty()) {
        throw LibraryError(pictureError(label, QStringLiteral("it does not declare its size")));
    }
    checkSourcePixels(heif.codedSize(), label);
    checkSourcePixels(upright, label);
    planSizes(upright, label, height, wantScreen, wantDouble, sizes);
    const qint64 targetWidth = sizes->thumbnail.width();
    sizes->large = static_cast<qint64>(upright.width()) * upright.height() > kPixelPickingLimit;
    const bool shrinks = sizes->large && heif.reducesWhileDecoding();
    const auto shrinkFor = [&](bool withSized) {
        // A screen preview may come out up to a sixteenth smaller than its size when that
        // halves the picture while decoding: a phone's 4032-pixel photo gives one of 2016
        // pixels for a quarter of the work.
        PictureSizes wanted = *sizes;
        wanted.screen = wanted.screen * kScreenShortfall.first / kScreenShortfall.second;
        return shrinks ? largestShrink(upright, reducedDecodeSize(wanted, withSized, false)) : 1;
    };
    const auto neededFor = [&](int shrink) {
        const QSize decoded((upright.width() + shrink - 1) / shrink,
                            (upright.height() + shrink - 1) / shrink);
        // The decoded picture in its own format and in 32-bit pixels.
        return heif.decodingBytes() + memoryNeeded(decoded, QImage::Format_RGBA8888, false,
                                                   sizes->large, targetWidth, height);
    };
    int shrink = shrinkFor(true);
    qint64 needed = neededFor(shrink);
    if (needed + sizedBytesOf(*sizes) > kMaxThumbnailMemoryBytes &&
        (!sizes->screen.isEmpty() || !sizes->doubleHeight.isEmpty())) {
        dropSizedPictures(sizes, sizedTooLarge(label, upright));
        shrink = shrinkFor(false);
        needed = neededFor(shrink);
    }
    if (needed > kMaxThumbnailMemoryBytes) {
        throw LibraryError(thumbnailTooLarge(label, upright, needed));
    }
    const QSize decoded((upright.width() + shrink - 1) / shrink,
                        (upright.height() + shrink - 1) / shrink);
    if (!sizes->screen.isEmpty() &&
        (decoded.width() < sizes->screen.width() || decoded.height() < sizes->screen.height())) {
        sizes->screen = decoded;  // never enlarged
    }
    QImage image = heif.decode(shrink);
    if (image.width() > upright.width() || image.height() > upright.height()) {
        throw LibraryError(pictureError(
            label, QStringLiteral("it decodes to %1 × %2 pixels, more than its thumbnail may take")
                       .arg(image.width())
                       .arg(image.height())));
    }
    return image;
}

// Qt answers a failed allocation with a null picture.
QImage rgb32(const QImage& image) {
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull()) {
        throw std::bad_alloc();
    }
    return rgb;
}

QImage newRgb32(int width, int height) {
    if (width < 1 || height < 1) {
        throw LibraryError(
            QStringLiteral("A thumbnail of %1 × %2 pixels cannot be made").arg(width).arg(height));
    }
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) {
        throw std::bad_alloc();
    }
    return image;
}

// A picture with transparency is laid on white: JPEG keeps no alpha.
QImage opaqueRgb(const QImage& image) {
    if (!image.hasAlphaChannel()) {
        return rgb32(image);
    }
    QImage flat(image.size(), QImage::Format_RGB32);
    if (flat.isNull()) {
        throw std::bad_alloc();
    }
    flat.setDotsPerMeterX(image.dotsPerMeterX());
    flat.setDotsPerMeterY(image.dotsPerMeterY());
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

}  // namespace

QImage reduceByAreaAverage(const QImage& source, int width, int height) {
    QImage result = newRgb32(width, height);
    const QImage rgb = rgb32(source);
    const std::vector<Span> columns = areaSpans(rgb.width(), width);
    const std::vector<Span> rows = areaSpans(rgb.height(), height);

    // Columns first, into a buffer of sums in 1/65536 units, then rows.
    std::vector<std::uint64_t> across(static_cast<size_t>(width) * rgb.height() * 3);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        std::uint64_t* out = &across[static_cast<size_t>(y) * width * 3];
        for (int x = 0; x < width; ++x) {
            const Span& span = columns[x];
            std::uint64_t r = 0, g = 0, b = 0;
            for (size_t i = 0; i < span.weights.size(); ++i) {
                const QRgb pixel = line[span.first + static_cast<int>(i)];
                r += static_cast<std::uint64_t>(qRed(pixel)) * span.weights[i];
                g += static_cast<std::uint64_t>(qGreen(pixel)) * span.weights[i];
                b += static_cast<std::uint64_t>(qBlue(pixel)) * span.weights[i];
            }
            out[x * 3] = r;
            out[x * 3 + 1] = g;
            out[x * 3 + 2] = b;
        }
    }
    constexpr std::uint64_t kOne = std::uint64_t{65536} * 65536;
    for (int y = 0; y < height; ++y) {
        const Span& span = rows[y];
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            std::uint64_t sum[3] = {0, 0, 0};
            for (size_t i = 0; i < span.weights.size(); ++i) {
                const std::uint64_t* in =
                    &across[(static_cast<size_t>(span.first + i) * width + x) * 3];
                for (int c = 0; c < 3; ++c) {
                    sum[c] += in[c] * span.weights[i];
                }
            }
            line[x] = qRgb(static_cast<int>((sum[0] + kOne / 2) / kOne),
                           static_cast<int>((sum[1] + kOne / 2) / kOne),
                           static_cast<int>((sum[2] + kOne / 2) / kOne));
        }
    }
    return result;
}

QImage reduceByPixelPicking(const QImage& source, int width, int height) {
    QImage result = newRgb32(width, height);
    const QImage rgb = rgb32(source);
    for (int y = 0; y < height; ++y) {
        const int sourceY = static_cast<int>(static_cast<qint64>(y) * rgb.height() / height);
        const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(sourceY));
        auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            out[x] = in[static_cast<qint64>(x) * rgb.width() / width];
        }
    }
    return result;
}

namespace {

// The pictures of one decoding; the sized ones are null when not made.
struct PictureSet {
    QImage thumbnail;
    QImage screen;
    QImage doubleHeight;
    PictureSizes sizes;
};

// Where a picture comes from: a file, or bytes when `bytes` is set.
struct PictureSource {
    QString fileName;
    const QByteArray* bytes = nullptr;
    QString label;
};

bool isHeifSource(const PictureSource& source) {
    if (source.bytes != nullptr) {
        return isHeifFile(
            QByteArrayView(*source.bytes).first(std::min(source.bytes->size(), kHeifSniffBytes)));
    }
    QFile file(source.fileName);
    return file.open(QIODevice::ReadOnly) && isHeifFile(file.read(kHeifSniffBytes));
}

// The picture of `source` decoded, with `sizes` filled: HEIF through libheif, every other
// format through Qt's readers.
QImage readSource(const PictureSource& source, int height, bool wantScreen, bool wantDouble,
                  PictureSizes* sizes) {
    if (isHeifSource(source)) {
        const HeifPicture heif = source.bytes != nullptr
                                     ? HeifPicture::fromBytes(*source.bytes, source.label)
                                     : HeifPicture::fromFile(source.fileName, source.label);
        return readHeifPicture(heif, source.label, height, wantScreen, wantDouble, sizes);
    }
    QBuffer buffer;
    QImageReader reader;
    if (source.bytes != nullptr) {
        buffer.setData(*source.bytes);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
    } else {
        reader.setFileName(source.fileName);
    }
    return readPicture(reader, source.label, height, wantScreen, wantDouble, sizes);
}

PictureSet picturesFrom(const PictureSource& source, int height, bool wantScreen, bool wantDouble) {
    if (height <= 0) {
        throw LibraryError(
            QStringLiteral("The thumbnail height must be above 0 (it is %1)").arg(height));
    }
    if (height > kMaxThumbnailSide) {
        throw LibraryError(QStringLiteral("The thumbnail height must be at most %1 (it is %2)")
                               .arg(kMaxThumbnailSide)
                               .arg(height));
    }
    try {
        PictureSet set;
        PictureSizes& sizes = set.sizes;
        const QImage decoded = readSource(source, height, wantScreen, wantDouble, &sizes);
        const bool averaged = sizes.large && !sizes.palette && isTrueColour(decoded.format());
        const bool grey = isGrey(decoded);
        const QImage flat = opaqueRgb(decoded);
        // Qt's smooth scaling averages the pixels under each target pixel when it shrinks, in
        // little more memory than the target. The preview only ever shrinks; the double is made
        // as the thumbnail is, so a small picture is enlarged the same way.
        const auto scaled = [](const QImage& from, QSize target, bool smooth) {
            if (target == from.size()) {
                return from;
            }
            QImage image =
                smooth ? from.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       : reduceByPixelPicking(from, target.width(), target.height());
            if (image.isNull()) {
                throw std::bad_alloc();
            }
            return image;
        };
        if (!sizes.screen.isEmpty()) {
            set.screen = scaled(flat, sizes.screen, true);
        }
        // The smaller pictures are averaged from the preview when it still holds kDecodeMargin
        // times their pixels each way: a fraction of the decoded picture's pixels to go through.
        const QSize largestSmall = sizes.thumbnail.expandedTo(sizes.doubleHeight);
        const bool fromScreen = averaged && !set.screen.isNull() &&
                                set.screen.width() >= largestSmall.width() * kDecodeMargin &&
                                set.screen.height() >= largestSmall.height() * kDecodeMargin;
        const QImage& source = fromScreen ? set.screen : flat;
        const QSize size = sizes.thumbnail;
        set.thumbnail = averaged ? reduceByAreaAverage(source, size.width(), size.height())
                                 : reduceByPixelPicking(source, size.width(), size.height());
        set.thumbnail.setDotsPerMeterX(decoded.dotsPerMeterX());
        set.thumbnail.setDotsPerMeterY(decoded.dotsPerMeterY());
        if (!sizes.doubleHeight.isEmpty()) {
            set.doubleHeight = scaled(source, sizes.doubleHeight, averaged);
        }
        if (grey) {
            for (QImage* image : {&set.thumbnail, &set.screen, &set.doubleHeight}) {
                if (!image->isNull()) {
                    *image = image->convertToFormat(QImage::Format_Grayscale8);
                    if (image->isNull()) {
                        throw std::bad_alloc();
                    }
                }
            }
        }
        return set;
    } catch (const std::bad_alloc&) {
        throw LibraryError(pictureError(source.label, QStringLiteral("not enough memory")));
    }
}

QImage thumbnailFrom(const PictureSource& source, int height) {
    return picturesFrom(source, height, false, false).thumbnail;
}

// Writes `image` to `out` (JPEG, quality 80, baseline, unless the name's extension names another
// format) under a temporary name that replaces `out` only when complete.
void writePicture(const QImage& image, const QString& out) {
    QByteArray format = QFileInfo(out).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format)) {
        format = "jpeg";
    }
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly)) {
        throw LibraryError(QStringLiteral("Unable to write %1: %2").arg(out, file.errorString()));
    }
    QImageWriter writer(&file, format);
    writer.setQuality(kJpegQuality);
    writer.setProgressiveScanWrite(false);
    writer.setOptimizedWrite(false);
    if (!writer.write(image) || !file.commit()) {
        const QString why = writer.error() != QImageWriter::UnknownError ? writer.errorString()
                                                                         : file.errorString();
        file.cancelWriting();
        throw LibraryError(QStringLiteral("Unable to write %1: %2").arg(out, why));
    }
}

// Writes a sized picture into its hidden folder; returns why it could not be, or an empty text.
QString writeSizedPicture(const QImage& image, const QString& out) {
    if (!QDir().mkpath(QFileInfo(out).absolutePath())) {
        return QStringLiteral("Unable to write %1: its folder cannot be made").arg(out);
    }
    try {
        writePicture(image, out);
    } catch (const LibraryError& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

}  // namespace

QImage makeThumbnailImage(const QString& picture, int height) {
    return thumbnailFrom({picture, nullptr, picture}, height);
}

QImage makeThumbnailImageOfBytes(const QByteArray& picture, int height) {
    return thumbnailFrom({{}, &picture, QStringLiteral("given")}, height);
}

SizedPicturesOutcome makePictures(const QString& picture, const PictureTargets& targets,
                                  int height) {
    const bool wantScreen = !targets.screen.isEmpty();
    const bool wantDouble = !targets.doubleHeight.isEmpty();
    SizedPicturesOutcome outcome;
    PictureSet set;
    try {
        set = picturesFrom({picture, nullptr, picture}, height, wantScreen, wantDouble);
    } catch (const LibraryError& error) {
        if (!targets.thumbnail.isEmpty()) {
            throw;
        }
        const QString why = QString::fromUtf8(error.what());
        outcome.screenError = wantScreen ? why : QString();
        outcome.doubleError = wantDouble ? why : QString();
        return outcome;
    }
    if (!targets.thumbnail.isEmpty()) {
        writePicture(set.thumbnail, targets.thumbnail);
    }
    outcome.screenError = set.sizes.screenError;
    outcome.doubleError = set.sizes.doubleError;
    if (!set.screen.isNull()) {
        outcome.screenError = writeSizedPicture(set.screen, targets.screen);
    }
    if (!set.doubleHeight.isNull()) {
        outcome.doubleError = writeSizedPicture(set.doubleHeight, targets.doubleHeight);
    }
    return outcome;
}

void makeThumbnail(const QString& picture, const QString& out, int height) {
    writePicture(makeThumbnailImage(picture, height), out);
}

}  // namespace korvale::library
