#include "answerhead.h"

namespace korvale::httpserver {

QByteArray keepAliveLines(QByteArrayView version, bool staysOpen, bool asked, int idleTimeoutSec,
                          int remaining) {
    QByteArray lines;
    if (version == "HTTP/1.0") {
        if (staysOpen) {
            lines = "Connection: Keep-Alive\r\n";
        }
    } else if (!staysOpen) {
        lines = "Connection: Close\r\n";
    } else if (asked) {
        lines = "Connection: Keep-Alive\r\n";
    }
    if (staysOpen && asked && idleTimeoutSec > 0) {
        lines += "Keep-Alive: timeout=" + QByteArray::number(idleTimeoutSec) +
                 ", max=" + QByteArray::number(remaining) + "\r\n";
    }
    return lines;
}

QByteArray composeAnswerHead(QByteArrayView version, QByteArrayView status,
                             QByteArrayView contentType, QByteArrayView connectionLines,
                             qint64 contentLength, QByteArrayView extraHeader) {
    QByteArray head;
    head.reserve(160 + connectionLines.size() + extraHeader.size());
    head.append(version).append(' ').append(status).append("\r\n");
    if (!contentType.isEmpty()) {
        head.append("Content-Type: ").append(contentType).append("\r\n");
    }
    head.append(connectionLines);
    if (contentLength >= 0) {
        head.append("Content-Length: ").append(QByteArray::number(contentLength)).append("\r\n");
    }
    head.append(kServerHeaderLine).append(extraHeader).append("\r\n");
    return head;
}

}  // namespace korvale::httpserver
