#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace korvale {

// & < > " ' as character references, so a text can stand in a page or an attribute value.
void appendHtmlEscaped(QByteArray& out, QByteArrayView utf8);
QByteArray htmlEscape(QByteArrayView utf8);
inline QByteArray htmlEscape(const QByteArray& utf8) {
    return htmlEscape(QByteArrayView(utf8));
}
QByteArray htmlEscape(const QString& text);

}  // namespace korvale
