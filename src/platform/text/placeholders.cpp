/*
 * Fills "%name%" placeholders from a lookup the caller gives, copying the unchanged stretches
 * between replacements as they are.
 */
#include "platform/text/placeholders.h"

namespace korvale {

QString fillPlaceholders(QStringView text, const PlaceholderValue& valueOf) {
    QString out;
    out.reserve(text.size() + 256);
    qsizetype copied = 0;
    qsizetype at = 0;
    while ((at = text.indexOf(u'%', at)) >= 0) {
        const qsizetype end = text.indexOf(u'%', at + 1);
        if (end < 0) {
            break;
        }
        if (std::optional<QString> value = valueOf(text.sliced(at + 1, end - at - 1))) {
            out += text.sliced(copied, at - copied);
            out += *value;
            at = end + 1;
            copied = at;
        } else {
            // An unknown name moves the scan on by one character only, so its closing "%" may open
            // the next placeholder: in "5%a%b%" with only b known, "%b%" is still replaced.
            ++at;
        }
    }
    out += text.sliced(copied);
    return out;
}

}  // namespace korvale
