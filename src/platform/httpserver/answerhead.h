#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace korvale::httpserver {

inline constexpr QByteArrayView kServerHeaderLine = "Server: ICS-HttpServer-8.08\r\n";
// Every answer over TLS: browsers come back over TLS only, for a year.
inline constexpr QByteArrayView kStrictTransportLine =
    "Strict-Transport-Security: max-age=31536000\r\n";

// What the connection lines of an answer depend on.
struct KeepAlive {
    bool staysOpen = false;  // the connection stays open after this answer
    bool asked = false;      // the client asked for that
    int idleTimeoutSec = 0;
    int remaining = 0;  // requests the connection still takes
};

// "Connection: Close" / "Connection: Keep-Alive" and "Keep-Alive: timeout=N, max=M", by the
// request's version and `keepAlive`.
QByteArray keepAliveLines(QByteArrayView version, const KeepAlive& keepAlive);

// Status line, Content-Type (when not empty), the connection lines, Content-Length (when not
// negative), the Server line, the transport lines, the policy lines, the extra lines and the
// blank line; with room for `bodyRoom` more bytes, so a small body appended after it costs no
// second allocation.
QByteArray composeAnswerHead(QByteArrayView version, QByteArrayView status,
                             QByteArrayView contentType, const KeepAlive& keepAlive,
                             qint64 contentLength, QByteArrayView extraHeader,
                             qsizetype bodyRoom = 0, QByteArrayView transportHeader = {},
                             QByteArrayView policyHeader = {});

}  // namespace korvale::httpserver
