#include "platform/httpserver/request.h"

#include "platform/text/urltext.h"

namespace korvale::httpserver {

QString Request::queryValue(QStringView name) const {
    const QByteArray wanted = name.toUtf8();
    const QByteArrayView query(head.params);
    qsizetype start = 0;
    while (start <= query.size()) {
        qsizetype end = query.indexOf('&', start);
        if (end < 0) {
            end = query.size();
        }
        const QByteArrayView pair = query.sliced(start, end - start);
        const qsizetype eq = pair.indexOf('=');
        if (eq >= 0 && pair.first(eq).compare(wanted, Qt::CaseInsensitive) == 0) {
            return decodeUrlText(pair.sliced(eq + 1));
        }
        start = end + 1;
    }
    return {};
}

}  // namespace korvale::httpserver
