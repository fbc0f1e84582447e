#pragma once

#include "platform/httpserver/httptypes.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

namespace korvale::httpserver {

// The file a request names under the document root, resolved once: percent-decoded, "\" taken
// as a separator, dot segments removed, symlinks followed, then compared with the root exactly
// (names are case-sensitive here).
struct Document {
    enum class Kind {
        File,     // a regular file (or anything else that is not a folder)
        Folder,   // a folder; its default document, when it holds one, was taken instead
        Missing,  // nothing by that name
        Refused,  // the path climbs above the root, leaves it through a symlink, or holds a zero
                  // byte, and outside access is off
    };
    Kind kind = Kind::Missing;
    // Canonical absolute name (symlinks resolved) when it exists; else the cleaned name.
    QString fileName;
    // Canonical name below the root without a leading "/" ("" for the root itself); empty and
    // `outsideRoot` set for a document outside the root.
    QString relativePath;
    bool outsideRoot = false;
    struct stat status {};

    bool exists() const { return kind == Kind::File || kind == Kind::Folder; }
    bool isFile() const { return kind == Kind::File; }
    bool isFolder() const { return kind == Kind::Folder; }
};

// One request as the server parsed it. Everything a handler needs is here; nothing is parsed
// again later.
struct Request {
    RequestHead head;  // as received: method, raw target path and query, version, header lines
    // The target path percent-decoded, "\" as "/", dot segments removed; "/"-rooted. When the
    // path climbs above the root it stays as decoded (and the document is refused).
    QString path;
    QString peer;  // dotted IPv4 text
    Document document;

    HttpMethod method() const { return head.methodKind; }
    // The first value of a header (name compared ignoring case); empty when absent.
    QByteArray header(QByteArrayView name) const { return head.header(name); }
    // The query's value for `name` (names compared ignoring case; "&"-separated name=value
    // pairs; the value percent-decoded, UTF-8 or else Windows-1252); empty when absent.
    QString queryValue(QStringView name) const;
};

}  // namespace korvale::httpserver
