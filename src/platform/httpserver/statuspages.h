#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace korvale::httpserver {

// "404 Not Found", ...; the status number alone for one we do not know.
QByteArray statusText(int status);
// The server's short HTML page for a status; names `path` (escaped) for 401, 403 and 404.
QByteArray standardPage(int status, QByteArrayView path);
// A page of the same shape for `title` (a status line's text) saying `text` (HTML-escaped).
QByteArray statusPage(QByteArrayView title, QByteArrayView text);

}  // namespace korvale::httpserver
