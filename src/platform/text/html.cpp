#include "platform/text/html.h"

namespace korvale {

void appendHtmlEscaped(QByteArray& out, QByteArrayView utf8) {
    for (char c : utf8) {
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&quot;");
                break;
            case '\'':
                out.append("&#39;");
                break;
            default:
                out.append(c);
        }
    }
}

QByteArray htmlEscape(QByteArrayView utf8) {
    QByteArray out;
    out.reserve(utf8.size());
    appendHtmlEscaped(out, utf8);
    return out;
}

QByteArray htmlEscape(const QString& text) {
    return htmlEscape(QByteArrayView(text.toUtf8()));
}

}  // namespace korvale
