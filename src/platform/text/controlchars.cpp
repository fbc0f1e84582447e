#include "platform/text/controlchars.h"

#include <algorithm>

namespace korvale {

namespace {

constexpr char16_t kLineSeparator = 0x2028;
constexpr char16_t kParagraphSeparator = 0x2029;

bool isControl(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u < 0xA0) || u == kLineSeparator || u == kParagraphSeparator;
}

}  // namespace

bool hasControlCharacter(QStringView text) {
    return std::any_of(text.begin(), text.end(), isControl);
}

QString escapeControlCharacters(const QString& text) {
    if (!hasControlCharacter(text)) {
        return text;
    }
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!isControl(c)) {
            out.append(c);
        } else if (c == QLatin1Char('\r')) {
            out.append(QLatin1String("\\r"));
        } else if (c == QLatin1Char('\n')) {
            out.append(QLatin1String("\\n"));
        } else if (c.unicode() > 0xFF) {
            out.append(QLatin1String("\\u")).append(QString::number(c.unicode(), 16));
        } else {
            out.append(QLatin1String("\\x"))
                .append(QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0')));
        }
    }
    return out;
}

}  // namespace korvale
