#include "platform/httpserver/answerhead.h"

#include <charconv>
#include <cstring>

namespace korvale::httpserver {

namespace {

// Longest connection lines and Content-Length line, with their numbers.
constexpr qsizetype kConnectionLinesRoom = 96;
constexpr qsizetype kLengthLineRoom = 48;
constexpr qsizetype kFixedRoom = 32;  // blanks, line ends, "Content-Type: "

// Writes into a buffer sized beforehand: every answer's head is made here, so it avoids the
// per-append checks and reallocations of building it piece by piece.
class HeadWriter {
public:
    HeadWriter(qsizetype capacity, qsizetype spare)
        : m_bytes(capacity + spare, Qt::Uninitialized), m_at(m_bytes.data()) {}
    void put(QByteArrayView text) {
        if (!text.isEmpty()) {  // an empty view may have no data at all
            std::memcpy(m_at, text.data(), static_cast<size_t>(text.size()));
            m_at += text.size();
        }
    }
    void putNumber(qint64 value) { m_at = std::to_chars(m_at, m_at + 20, value).ptr; }
    QByteArray finish() {
        m_bytes.truncate(m_at - m_bytes.constData());
        return std::move(m_bytes);
    }

private:
    QByteArray m_bytes;
    char* m_at;
};

void putKeepAliveLines(HeadWriter& out, QByteArrayView version, const KeepAlive& k) {
    if (version == "HTTP/1.0") {
        if (k.staysOpen) {
            out.put("Connection: Keep-Alive\r\n");
        }
    } else if (!k.staysOpen) {
        out.put("Connection: Close\r\n");
    } else if (k.asked) {
        out.put("Connection: Keep-Alive\r\n");
    }
    if (k.staysOpen && k.asked && k.idleTimeoutSec > 0) {
        out.put("Keep-Alive: timeout=");
        out.putNumber(k.idleTimeoutSec);
        out.put(", max=");
        out.putNumber(k.remaining);
        out.put("\r\n");
    }
}

}  // namespace

QByteArray keepAliveLines(QByteArrayView version, const KeepAlive& keepAlive) {
    HeadWriter out(kConnectionLinesRoom, 0);
    putKeepAliveLines(out, version, keepAlive);
    return out.finish();
}

QByteArray composeAnswerHead(QByteArrayView version, QByteArrayView status,
                             QByteArrayView contentType, const KeepAlive& keepAlive,
                             qint64 contentLength, QByteArrayView extraHeader, qsizetype bodyRoom,
                             QByteArrayView transportHeader, QByteArrayView policyHeader) {
    HeadWriter out(version.size() + status.size() + contentType.size() + kConnectionLinesRoom +
                       kLengthLineRoom + kServerHeaderLine.size() + transportHeader.size() +
                       policyHeader.size() + extraHeader.size() + kFixedRoom,
                   bodyRoom);
    // Our own version, not the client's: a 1.x client that is not 1.0 gets 1.1.
    out.put(version == "HTTP/1.0" ? QByteArrayView("HTTP/1.0") : QByteArrayView("HTTP/1.1"));
    out.put(" ");
    out.put(status);
    out.put("\r\n");
    if (!contentType.isEmpty()) {
        out.put("Content-Type: ");
        out.put(contentType);
        out.put("\r\n");
    }
    putKeepAliveLines(out, version, keepAlive);
    if (contentLength >= 0) {
        out.put("Content-Length: ");
        out.putNumber(contentLength);
        out.put("\r\n");
    }
    out.put(kServerHeaderLine);
    out.put(transportHeader);
    out.put(policyHeader);
    out.put(extraHeader);
    out.put("\r\n");
    return out.finish();
}

}  // namespace korvale::httpserver
