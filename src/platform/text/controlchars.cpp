#include "platform/text/controlchars.h"

#include <algorithm>
#include <utility>

namespace korvale {

namespace {

constexpr char16_t kLineSeparator = 0x2028;
constexpr char16_t kParagraphSeparator = 0x2029;

bool isControl(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u < 0xA0) || u == kLineSeparator || u == kParagraphSeparator;
}

// What a line shows escaped: the control characters and the format characters (Cf: zero-width
// characters, bidirectional overrides), which would make the line read other than it is.
bool isShownEscaped(char32_t c) {
    return (c <= 0xFFFF && isControl(QChar(static_cast<char16_t>(c)))) ||
           QChar::category(c) == QChar::Other_Format;
}

// The code point that starts at `i`, and how many UTF-16 units it takes.
std::pair<char32_t, qsizetype> codePointAt(QStringView text, qsizetype i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        return {QChar::surrogateToUcs4(c, text[i + 1]), 2};
    }
    return {c.unicode(), 1};
}

}  // namespace

bool hasControlCharacter(QStringView text) {
    return std::any_of(text.begin(), text.end(), isControl);
}

QString escapeControlCharacters(const QString& text) {
    qsizetype first = 0;
    while (first < text.size() && !isShownEscaped(codePointAt(text, first).first)) {
        first += codePointAt(text, first).second;
    }
    if (first == text.size()) {
        return text;
    }
    QString out;
    out.reserve(text.size() + 16);
    out.append(QStringView(text).first(first));
    for (qsizetype i = first; i < text.size();) {
        const auto [c, length] = codePointAt(text, i);
        if (!isShownEscaped(c)) {
            out.append(QStringView(text).sliced(i, length));
        } else if (c == u'\r') {
            out.append(QLatin1String("\\r"));
        } else if (c == u'\n') {
            out.append(QLatin1String("\\n"));
        } else if (c > 0xFF) {
            out.append(QLatin1String("\\u")).append(QString::number(c, 16));
        } else {
            out.append(QLatin1String("\\x"))
                .append(QString::number(c, 16).rightJustified(2, QLatin1Char('0')));
        }
        i += length;
    }
    return out;
}

}  // namespace korvale
