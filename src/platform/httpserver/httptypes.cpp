/*
 * Finds a header by scanning the raw lines in order; the size check skips any line whose name
 * length differs before the case-insensitive compare, and a line without a colon never matches.
 */
#include "platform/httpserver/httptypes.h"

namespace korvale::httpserver {

QByteArray RequestHead::header(QByteArrayView name) const {
    for (const QByteArray& line : headerLines) {
        const qsizetype colon = line.indexOf(':');
        if (colon != name.size()) {
            continue;
        }
        if (QByteArrayView(line.constData(), colon).compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

}  // namespace korvale::httpserver
