#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace korvale::httpserver {

// "%" and two hexadecimal digits become that byte; "+" becomes a blank. A "%" without two
// hexadecimal digits stays as it is.
QByteArray percentDecode(QByteArrayView text);
// A URL path decoded to a file-system name: percent-decoded, then UTF-8 when valid, else
// Windows-1252.
QString decodeUrlPath(QByteArrayView path);
// Percent-encodes everything but unreserved characters and "/".
QByteArray percentEncodePath(QByteArrayView bytes);

}  // namespace korvale::httpserver
