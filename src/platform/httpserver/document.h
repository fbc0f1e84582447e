#pragma once

#include "platform/httpserver/request.h"

#include <QString>
#include <QStringView>

namespace korvale::httpserver {

// What the resolution needs to know of the server's settings.
struct DocumentRules {
    QString root;  // canonical document root, without a trailing "/"
    QString defaultDocument;
    bool allowOutsideRoot = false;
    qsizetype rootBytes = -1;  // length of the root's file-system name; -1: not known yet
};

// The decoded request path with "\" taken as "/" and "." and ".." segments removed, "/"-rooted.
// Returns false (and leaves `out` untouched) when a ".." would climb above the root.
bool removeDotSegments(QStringView decodedPath, QString& out);

// Resolves a request's target path (raw bytes as received) under the root. `cleanPath`
// receives the decoded path with dot segments removed (the decoded path when it climbs).
Document resolveDocument(const DocumentRules& rules, QByteArrayView rawPath, QString* cleanPath);

}  // namespace korvale::httpserver
