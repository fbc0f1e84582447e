#include "library/thumbnail.h"

#include "library/libraryerror.h"

#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvale::library {

namespace {

constexpr int kJpegQuality = 80;
// JPEG decoding can shrink by 2, 4 or 8 on the fly; the decoded picture is kept at least this
// many times the thumbnail's size so the area average still has pixels to average.
constexpr int kDecodeMargin = 2;
constexpr int kLargestDecodeShrink = 8;
// The largest decoded picture, in MiB: a 100-megapixel photo in 32-bit pixels, or a 48-megapixel
// one with 16-bit channels. Qt's own default (128 MiB) refuses many camera pictures.
constexpr int kDecodeLimitMiB = 512;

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

QImage readPicture(const QString& picture, int height, QSize* uprightSize) {
    QImageReader::setAllocationLimit(kDecodeLimitMiB);
    QImageReader reader(picture);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) {
        throw LibraryError(
            QStringLiteral("Unable to read the picture %1: %2").arg(picture, reader.errorString()));
    }
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize upright = turned ? stored.transposed() : stored;
    *uprightSize = upright;

    const qint64 targetWidth =
        std::max<qint64>(1, static_cast<qint64>(upright.width()) * height / upright.height());
    const bool averaged =
        isTrueColour(reader.imageFormat()) &&
        static_cast<qint64>(stored.width()) * stored.height() > kPixelPickingLimit;
    if (averaged && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        const qint64 storedTargetWidth = turned ? height : targetWidth;
        const qint64 storedTargetHeight = turned ? targetWidth : height;
        int shrink = 1;
        while (shrink < kLargestDecodeShrink &&
               stored.width() / (shrink * 2) >= storedTargetWidth * kDecodeMargin &&
               stored.height() / (shrink * 2) >= storedTargetHeight * kDecodeMargin) {
            shrink *= 2;
        }
        if (shrink > 1) {
            reader.setScaledSize(QSize((stored.width() + shrink - 1) / shrink,
                                       (stored.height() + shrink - 1) / shrink));
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw LibraryError(
            QStringLiteral("Unable to read the picture %1: %2").arg(picture, reader.errorString()));
    }
    return image;
}

// A picture with transparency is laid on white: JPEG keeps no alpha.
QImage opaqueRgb(const QImage& image) {
    if (!image.hasAlphaChannel()) {
        return image.convertToFormat(QImage::Format_RGB32);
    }
    QImage flat(image.size(), QImage::Format_RGB32);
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
    const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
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
    QImage result(width, height, QImage::Format_RGB32);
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
    const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
    QImage result(width, height, QImage::Format_RGB32);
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

QImage makeThumbnailImage(const QString& picture, int height) {
    if (height <= 0) {
        throw LibraryError(
            QStringLiteral("The thumbnail height must be above 0 (it is %1)").arg(height));
    }
    QSize original;
    const QImage decoded = readPicture(picture, height, &original);
    const int width = static_cast<int>(
        std::max<qint64>(1, static_cast<qint64>(original.width()) * height / original.height()));
    const bool averaged =
        isTrueColour(decoded.format()) &&
        static_cast<qint64>(original.width()) * original.height() > kPixelPickingLimit;
    const QImage flat = opaqueRgb(decoded);
    QImage thumbnail = averaged ? reduceByAreaAverage(flat, width, height)
                                : reduceByPixelPicking(flat, width, height);
    thumbnail.setDotsPerMeterX(decoded.dotsPerMeterX());
    thumbnail.setDotsPerMeterY(decoded.dotsPerMeterY());
    return thumbnail;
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
