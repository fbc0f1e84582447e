#pragma once

// Pictures whose headers declare sizes their few bytes do not hold, as a hostile upload would
// send them: small real pictures of every upload format with their size fields rewritten.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QtEndian>

#include <array>
#include <cstdint>

namespace korvale::library::testing {

inline quint32 pngCrc(const QByteArray& bytes) {
    static const std::array<quint32, 256> kTable = [] {
        std::array<quint32, 256> table{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            }
            table[n] = c;
        }
        return table;
    }();
    quint32 crc = 0xFFFFFFFFU;
    for (const char byte : bytes) {
        crc = kTable[(crc ^ static_cast<quint8>(byte)) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFU;
}

inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), chunk.data());
    const QByteArray body = type + data;
    chunk += body;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(pngCrc(body), crc.data());
    return chunk + crc;
}

enum class PngColour : quint8 { Grey = 0, Rgb = 2, Rgba = 6 };

// A PNG of `width` × `height` in `colour` at `depth` bits a channel. With `whole`, its pixel
// data is all there (zeros, which compress to almost nothing); without, a few bytes of it.
inline QByteArray craftedPng(quint32 width, quint32 height, PngColour colour = PngColour::Grey,
                             int depth = 8, bool whole = false) {
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = static_cast<char>(depth);
    header[9] = static_cast<char>(colour);
    const int channels = colour == PngColour::Grey ? 1 : colour == PngColour::Rgb ? 3 : 4;
    const qint64 rowBytes = 1 + qint64{width} * channels * depth / 8;
    const QByteArray pixels(whole ? static_cast<qsizetype>(rowBytes * height) : 64, '\0');
    // qCompress puts the length before the zlib stream that PNG wants.
    const QByteArray stream = qCompress(pixels, 9).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", stream) + pngChunk("IEND", {});
}

inline QByteArray writtenBy(const char* format) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A JPEG whose frame header says `width` × `height`.
inline QByteArray craftedJpeg(quint16 width, quint16 height) {
    QByteArray bytes = writtenBy("jpeg");
    const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    if (frame >= 0) {
        qToBigEndian<quint16>(height, bytes.data() + frame + 5);
        qToBigEndian<quint16>(width, bytes.data() + frame + 7);
    }
    return bytes;
}

inline QByteArray craftedBmp(qint32 width, qint32 height) {
    QByteArray bytes = writtenBy("bmp");
    qToLittleEndian<qint32>(width, bytes.data() + 18);
    qToLittleEndian<qint32>(height, bytes.data() + 22);
    return bytes;
}

// A one-pixel GIF whose screen and picture say `width` × `height`.
inline QByteArray craftedGif(quint16 width, quint16 height) {
    QByteArray bytes(
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00"
        "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
        35);
    qToLittleEndian<quint16>(width, bytes.data() + 6);
    qToLittleEndian<quint16>(height, bytes.data() + 8);
    qToLittleEndian<quint16>(width, bytes.data() + 24);
    qToLittleEndian<quint16>(height, bytes.data() + 26);
    return bytes;
}

// A little-endian TIFF whose first directory says `width` × `height`.
inline QByteArray craftedTiff(quint32 width, quint32 height) {
    QByteArray bytes = writtenBy("tiff");
    if (!bytes.startsWith("II")) {
        return bytes;
    }
    char* data = bytes.data();
    const quint32 directory = qFromLittleEndian<quint32>(data + 4);
    const quint16 entries = qFromLittleEndian<quint16>(data + directory);
    for (quint16 i = 0; i < entries; ++i) {
        char* entry = data + directory + 2 + 12 * i;
        const quint16 tag = qFromLittleEndian<quint16>(entry);
        if (tag == 256 || tag == 257) {              // ImageWidth, ImageLength
            qToLittleEndian<quint16>(4, entry + 2);  // as LONG
            qToLittleEndian<quint32>(1, entry + 4);
            qToLittleEndian<quint32>(tag == 256 ? width : height, entry + 8);
        }
    }
    return bytes;
}

// A lossy WebP whose frame says `width` × `height` (14 bits each).
inline QByteArray craftedWebp(quint16 width, quint16 height) {
    QByteArray bytes = writtenBy("webp");
    const qsizetype frame = bytes.indexOf(QByteArray("\x9D\x01\x2A", 3));
    if (frame >= 0) {
        qToLittleEndian<quint16>(width & 0x3FFF, bytes.data() + frame + 3);
        qToLittleEndian<quint16>(height & 0x3FFF, bytes.data() + frame + 5);
    }
    return bytes;
}

}  // namespace korvale::library::testing
