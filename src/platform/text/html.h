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

namespace korvale {

// A text shown on a page as it was typed: a tab as "&nbsp;", a line feed as "\n<BR>", every
// blank after the first of a run as "&nbsp;", the double quote as "&#34;", & < > ' as references,
// characters 160 to 255 by their HTML 4 entity names and characters above 255 as "&#" + decimal
// code + ";".
QByteArray htmlEscapeShown(const QString& text);

}  // namespace korvale
