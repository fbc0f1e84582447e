#pragma once

#include <QByteArray>
#include <QStringView>

namespace korvale::httpserver {

// The content type for a file name: the server's own table by lower-case extension, then the
// system's registry of types (shared-mime-info), then "application/octet-stream". Lookups are
// remembered per extension.
QByteArray contentTypeForFile(QStringView fileName);

}  // namespace korvale::httpserver
