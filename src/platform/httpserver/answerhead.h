#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace korvale::httpserver {

inline constexpr QByteArrayView kServerHeaderLine = "Server: ICS-HttpServer-8.08\r\n";

// The connection lines of an answer: "Connection: Close" / "Connection: Keep-Alive" and
// "Keep-Alive: timeout=N, max=M", by the request's version, whether the connection stays
// open, whether the client asked for that, the idle timeout and the remaining request count.
QByteArray keepAliveLines(QByteArrayView version, bool staysOpen, bool asked, int idleTimeoutSec,
                          int remaining);
void appendKeepAliveLines(QByteArray& out, QByteArrayView version, bool staysOpen, bool asked,
                          int idleTimeoutSec, int remaining);

// Status line, Content-Type (when not empty), the connection lines, Content-Length (when not
// negative), the Server line, the extra lines and the blank line.
QByteArray composeAnswerHead(QByteArrayView version, QByteArrayView status,
                             QByteArrayView contentType, QByteArrayView connectionLines,
                             qint64 contentLength, QByteArrayView extraHeader);

}  // namespace korvale::httpserver
