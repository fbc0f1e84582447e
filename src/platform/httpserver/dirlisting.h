#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace korvale::httpserver {

// An HTML page listing the folder `dir`, reached by the request path `requestPath` (raw, as
// received). Folders first, then files, each sorted by name; names are HTML-escaped and the
// links percent-encoded.
QByteArray buildDirListing(const QString& dir, QByteArrayView requestPath);

}  // namespace korvale::httpserver
