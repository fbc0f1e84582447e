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

// The file a request path names under `root` (no trailing separator): percent-decoded, "\"
// taken as a separator, "." and ".." resolved. "/" is the root itself. Empty when the path can
// name no file (a zero byte).
QString resolveDocumentPath(const QString& root, QByteArrayView path);
// Whether `file` lies outside `root`; file names compared ignoring letter case.
bool isOutsideRoot(const QString& root, const QString& file);

}  // namespace korvale::httpserver
