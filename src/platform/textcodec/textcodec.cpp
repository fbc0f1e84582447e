/*
 * Decodes text that comes from outside into a string. A leading UTF-8 byte-order mark is skipped.
 * The rest is read as UTF-8, or as Windows-1252 when it is not valid UTF-8.
 */
#include "textcodec.h"

#include <QStringDecoder>

namespace korvale {

namespace {

// Windows-1252 bytes 0x80..0x9F; the five it leaves undefined keep their C1 code points.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr QByteArrayView kUtf8Bom("\xEF\xBB\xBF");

}  // namespace

bool isValidUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

QString fromWindows1252(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = (b >= 0x80 && b < 0xA0) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
    }
    return text;
}

QString textFromBytes(QByteArrayView bytes) {
    if (bytes.startsWith(kUtf8Bom)) {
        // The mark is cut from the view itself, so both the UTF-8 read and the fallback see only
        // the bytes after it.
        bytes = bytes.sliced(kUtf8Bom.size());
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // A mark followed by invalid UTF-8 is therefore never shown as three Windows-1252 characters.
    return decoder.hasError() ? fromWindows1252(bytes) : text;
}

}  // namespace korvale
