/*
 * Turns raw bytes into text. UTF-8 is used when the bytes decode without error; otherwise
 * Windows-1252 is used, with a lookup for 0x80 to 0x9F. For whole files, a byte-order mark chooses
 * the encoding. UTF-8 validity and hexadecimal digit values are also answered here.
 */
#include "platform/text/textcodec.h"

#include <QStringDecoder>

#include <array>

namespace korvale {

namespace {

// 0x80..0x9F of Windows-1252; the rest of the code page equals Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

}  // namespace

QString decodeWindows1252(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    // Each byte gives exactly one character, so the string sized to the input is filled
    // completely.
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = (b >= 0x80 && b <= 0x9F) ? QChar(kHighControls[b - 0x80]) : QChar(b);
    }
    return text;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool isValidUtf8(QByteArrayView bytes) {
    // Stateless makes the decoder judge this buffer alone, so a sequence cut off at the end counts
    // as an error instead of being held back for more input.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString ignored = decoder.decode(bytes);
    Q_UNUSED(ignored);
    return !decoder.hasError();
}

QString decodeUtf8OrWindows1252(QByteArrayView bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // On any error the UTF-8 result is dropped and the same bytes are read again as Windows-1252,
    // which maps every byte.
    if (!decoder.hasError()) {
        return text;
    }
    return decodeWindows1252(bytes);
}

QString decodeTextFile(QByteArrayView bytes) {
    const auto bom = QStringConverter::encodingForData(bytes);
    if (bom) {
        QStringDecoder decoder(*bom);  // the default flags drop the byte-order mark
        return decoder.decode(bytes);
    }
    return decodeUtf8OrWindows1252(bytes);
}

}  // namespace korvale
