/*
 * Percent-decodes and percent-encodes URL and form text, decodes it to a string, and finds a named
 * value in an "&"-separated name=value list.
 */
#include "platform/text/urltext.h"

#include "platform/text/textcodec.h"

#include <algorithm>

namespace korvale {

QByteArray percentDecode(QByteArrayView text, IncompleteEscape incomplete) {
    // Decoding never makes text longer, so a buffer the input's size is enough; it is cut to what
    // was written at the end.
    QByteArray out(text.size(), Qt::Uninitialized);
    char* to = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            *to++ = ' ';
        } else if (c == '%' && i + 2 >= text.size() && incomplete == IncompleteEscape::EndsText) {
            break;
        } else if (c == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
                   hexDigitValue(text[i + 2]) >= 0) {
            *to++ = static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            // This skips the two digits just used, so "%2541" gives "%41" and is not decoded
            // twice.
            i += 2;
        } else {
            *to++ = c;
        }
    }
    out.truncate(to - out.constData());
    return out;
}

QString decodeUrlText(QByteArrayView text) {
    // Plain ASCII, the common case, needs neither decoding step.
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        return c == '%' || c == '+' || static_cast<unsigned char>(c) >= 0x80;
    });
    // A "%" or "+" needs percent-decoding, and a byte of 0x80 or above needs the UTF-8 or
    // Windows-1252 choice.
    return plain ? QString::fromLatin1(text) : decodeUtf8OrWindows1252(percentDecode(text));
}

QByteArray percentEncode(QByteArrayView bytes, bool keepSlash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            u == '-' || u == '.' || u == '_' || u == '~' || (keepSlash && u == '/')) {
            out.append(c);
        } else {
            // The high nibble comes first, then the low one: a blank (0x20) becomes "%20".
            out.append('%').append(kHex[u >> 4]).append(kHex[u & 15]);
        }
    }
    return out;
}

std::optional<QByteArrayView> findPairValue(QByteArrayView text, QByteArrayView name) {
    qsizetype start = 0;
    // The <= lets an empty last pair still be compared, whether it comes after a trailing "&" or
    // is the whole of an empty text.
    while (start <= text.size()) {
        qsizetype end = text.indexOf('&', start);
        if (end < 0) {
            end = text.size();
        }
        const QByteArrayView pair = text.sliced(start, end - start);
        const qsizetype eq = pair.indexOf('=');
        if ((eq >= 0 ? pair.first(eq) : pair).compare(name, Qt::CaseInsensitive) == 0) {
            // The result is a view into `text`, so it stays valid only as long as that text does.
            return eq >= 0 ? pair.sliced(eq + 1) : QByteArrayView();
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace korvale
