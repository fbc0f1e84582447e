#include "library/thumbnail.h"

#include "library/libraryerror.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <new>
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

// The picture as `reader` decodes it, shrunk on the fly where its decoder can and the thumbnail
// loses nothing by it; `*thumbnailSize` is the thumbnail's size. Every bound is checked on the
// header first.
QImage readPicture(QImageReader& reader, const QString& label, int height, QSize* thumbnailSize,
                   bool* large) {
    // Qt's own check on what a decoder allocates, for decoders whose header told too little.
    QImageReader::setAllocationLimit(static_cast<int>(kMaxThumbnailMemoryBytes / (1024 * 1024)));
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) {
        throw LibraryError(pictureError(label, reader.errorString()));
    }
    const qint64 pixels = static_cast<qint64>(stored.width()) * stored.height();
    if (pixels > kMaxSourcePixels) {
        throw LibraryError(pictureError(
            label, QStringLiteral("it has %1 × %2 pixels, more than the %3 megapixels allowed")
                       .arg(stored.width())
                       .arg(stored.height())
                       .arg(kMaxSourcePixels / (1024 * 1024))));
    }
    const QImageIOHandler::Transformations transformation = reader.transformation();
    const bool turned = transformation.testFlag(QImageIOHandler::TransformationRotate90);
    const QSize upright = turned ? stored.transposed() : stored;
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
    *thumbnailSize = QSize(static_cast<int>(targetWidth), height);

    const QImage::Format format = reader.imageFormat();
    *large = pixels > kPixelPickingLimit;
    QSize decoded = stored;
    if (*large && isTrueColour(format) && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        const qint64 storedTargetWidth = turned ? height : targetWidth;
        const qint64 storedTargetHeight = turned ? targetWidth : height;
        int shrink = 1;
        while (shrink < kLargestDecodeShrink &&
               stored.width() / (shrink * 2) >= storedTargetWidth * kDecodeMargin &&
               stored.height() / (shrink * 2) >= storedTargetHeight * kDecodeMargin) {
            shrink *= 2;
        }
        if (shrink > 1) {
            decoded = QSize((stored.width() + shrink - 1) / shrink,
                            (stored.height() + shrink - 1) / shrink);
            reader.setScaledSize(decoded);
        }
    }
    const bool turnedCopy = transformation != QImageIOHandler::TransformationNone;
    // A decoder that does not tell its format before decoding is taken at its widest.
    const bool averaged = *large && (format == QImage::Format_Invalid || isTrueColour(format));
    const qint64 needed = memoryNeeded(turned ? decoded.transposed() : decoded, format, turnedCopy,
                                       averaged, targetWidth, height);
    if (needed > kMaxThumbnailMemoryBytes) {
        throw LibraryError(pictureError(
            label, QStringLiteral("its %1 × %2 pixels would take %3 MiB to make a thumbnail, "
                                  "more than the %4 MiB allowed")
                       .arg(stored.width())
                       .arg(stored.height())
                       .arg(mebibytes(needed), mebibytes(kMaxThumbnailMemoryBytes))));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw LibraryError(pictureError(label, reader.errorString()));
    }
    // A decoder may give another size or format than its header told.
    if (memoryNeeded(image.size(), image.format(), false, *large && isTrueColour(image.format()),
                     targetWidth, height) > kMaxThumbnailMemoryBytes) {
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

QImage thumbnailFrom(QImageReader& reader, const QString& label, int height) {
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
        QSize size;
        bool large = false;
        const QImage decoded = readPicture(reader, label, height, &size, &large);
        const bool averaged = large && isTrueColour(decoded.format());
        const QImage flat = opaqueRgb(decoded);
        QImage thumbnail = averaged ? reduceByAreaAverage(flat, size.width(), size.height())
                                    : reduceByPixelPicking(flat, size.width(), size.height());
        thumbnail.setDotsPerMeterX(decoded.dotsPerMeterX());
        thumbnail.setDotsPerMeterY(decoded.dotsPerMeterY());
        return thumbnail;
    } catch (const std::bad_alloc&) {
        throw LibraryError(pictureError(label, QStringLiteral("not enough memory")));
    }
}

}  // namespace

QImage makeThumbnailImage(const QString& picture, int height) {
    QImageReader reader(picture);
    return thumbnailFrom(reader, picture, height);
}

QImage makeThumbnailImageOfBytes(const QByteArray& picture, int height) {
    QBuffer buffer;
    buffer.setData(picture);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return thumbnailFrom(reader, QStringLiteral("given"), height);
}

void makeThumbnail(const QString& picture, const QString& out, int height) {
    const QImage thumbnail = makeThumbnailImage(picture, height);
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
    if (!writer.write(thumbnail) || !file.commit()) {
        const QString why = writer.error() != QImageWriter::UnknownError ? writer.errorString()
                                                                         : file.errorString();
        file.cancelWriting();
        throw LibraryError(QStringLiteral("Unable to write %1: %2").arg(out, why));
    }
}

}  // namespace korvale::library
