#pragma once

#include <QByteArray>
#include <QList>

namespace korvale::httpserver {

enum class HttpMethod {
    None,
    Get,
    Post,
    Head,
    Options,
    Put,
    Delete,
    Trace,
    Patch,
    Connect,
};

// The parsed head of one request. Fields are raw bytes as received; nothing is percent-decoded.
struct RequestHead {
    QByteArray method;  // method word, upper-cased
    HttpMethod methodKind = HttpMethod::None;
    QByteArray path;     // target up to the first '?'; absolute targets cut at the third '/'
    QByteArray params;   // everything after the first '?'
    QByteArray version;  // upper-cased, trimmed; "HTTP/1.0" when absent
    QList<QByteArray> headerLines;  // exactly as received, without CR LF, request line excluded
    QByteArray host;
    QByteArray referer;
    QByteArray contentType;
    QByteArray connection;  // value of the Connection header
    QByteArray range;
    QByteArray ifModifiedSince;
    QByteArray authorization;
    bool hasContentLength = false;
    qint64 contentLength = 0;
    bool keepAliveAsked = false;  // HTTP/1.1 without "close", or HTTP/1.0 with "keep-alive"

    // First header value with this name (name compared ignoring case); empty when absent.
    QByteArray header(QByteArrayView name) const;
};

}  // namespace korvale::httpserver
