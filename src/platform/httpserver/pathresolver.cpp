/*
 * Converts between URL path bytes and text. percentDecode and decodeUrlPath turn a request target
 * into a name, and percentEncodePath escapes a name back into a path.
 */
#include "pathresolver.h"

#include "textcodec.h"

#include <algorithm>

namespace korvale::httpserver {

QByteArray percentDecode(QByteArrayView text) {
    // The output is never longer than the input, because each step writes one byte. The buffer is
    // sized to the input and cut back at the end.
    QByteArray out(text.size(), Qt::Uninitialized);
    char* to = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            *to++ = ' ';
        } else if (c == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
                   hexDigitValue(text[i + 2]) >= 0) {
            *to++ = static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            *to++ = c;
        }
    }
    out.truncate(to - out.constData());
    return out;
}

QString decodeUrlPath(QByteArrayView path) {
    // Plain ASCII paths, the common case, need neither decoding step.
    const bool plain = std::none_of(path.begin(), path.end(), [](char c) {
        // Any byte at or above 0x80 also forces the decoding path, because Latin-1 would misread
        // UTF-8.
        return c == '%' || c == '+' || static_cast<unsigned char>(c) >= 0x80;
    });
    return plain ? QString::fromLatin1(path) : decodeUtf8OrWindows1252(percentDecode(path));
}

QByteArray percentEncodePath(QByteArrayView bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            u == '-' || u == '.' || u == '_' || u == '~' || u == '/') {
            out.append(c);
        } else {
            // Example: a blank (0x20) becomes "%20", and the byte 0xE9 becomes "%E9". "/" stays as
            // it is, so segment separators survive.
            out.append('%').append(kHex[u >> 4]).append(kHex[u & 15]);
        }
    }
    return out;
}

}  // namespace korvale::httpserver
