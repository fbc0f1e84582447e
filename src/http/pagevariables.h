#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace korvale::http {

// The default document with its variables filled in: "%CloudName%", "%<header name>%" for
// every header line of the request, and "%RefererURI%". Names are matched ignoring case; the
// values from the request are HTML-escaped, and filled in one pass. A request cannot blow the
// page up: each value from it is cut to kMaxVariableChars, and once the values put in add up
// to kMaxFilledChars the remaining variables are filled with nothing.
inline constexpr qsizetype kMaxVariableChars = 2048;
inline constexpr qsizetype kMaxFilledChars = 256 * 1024;

struct DefaultDocumentRequest {
    QList<QByteArray> headerLines;  // as received
    QByteArray host;
    QByteArray referer;
};

// Reads `fileName` (byte-order mark: UTF-8 or UTF-16; else UTF-8, or Windows-1252 when not
// valid UTF-8), makes every line end in CR LF and substitutes. Throws
// std::runtime_error-derived FileReadError when the file cannot be read.
QString buildDefaultDocument(const QString& fileName, const QString& cloudName,
                             const DefaultDocumentRequest& request);

// The substitution alone, over text already read.
QString substituteDefaultDocument(QString page, const QString& cloudName,
                                  const DefaultDocumentRequest& request);

// Reads a text file as lines joined by CR LF (each line followed by one).
QString readTextLines(const QString& fileName);

}  // namespace korvale::http
