#include "platform/httpserver/answerhead.h"

#include <charconv>

namespace korvale::httpserver {

namespace {

// Decimal digits without a temporary: this runs for every answer.
void appendNumber(QByteArray& out, qint64 value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}

}  // namespace

void appendKeepAliveLines(QByteArray& out, QByteArrayView version, bool staysOpen, bool asked,
                          int idleTimeoutSec, int remaining) {
    if (version == "HTTP/1.0") {
        if (staysOpen) {
            out.append("Connection: Keep-Alive\r\n");
        }
    } else if (!staysOpen) {
        out.append("Connection: Close\r\n");
    } else if (asked) {
        out.append("Connection: Keep-Alive\r\n");
    }
    if (staysOpen && asked && idleTimeoutSec > 0) {
        out.append("Keep-Alive: timeout=");
        appendNumber(out, idleTimeoutSec);
        out.append(", max=");
        appendNumber(out, remaining);
        out.append("\r\n");
    }
}

QByteArray keepAliveLines(QByteArrayView version, bool staysOpen, bool asked, int idleTimeoutSec,
                          int remaining) {
    QByteArray lines;
    appendKeepAliveLines(lines, version, staysOpen, asked, idleTimeoutSec, remaining);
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
        head.append("Content-Length: ");
        appendNumber(head, contentLength);
        head.append("\r\n");
    }
    head.append(kServerHeaderLine).append(extraHeader).append("\r\n");
    return head;
}

}  // namespace korvale::httpserver
