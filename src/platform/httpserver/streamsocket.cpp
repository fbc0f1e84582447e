/*
 * Wraps a non-blocking socket descriptor, optionally under OpenSSL TLS, and drives it from two Qt
 * socket notifiers. A TLS connection first runs its handshake, possibly taking turns through
 * HandshakeTurns, and refuses a client that speaks plain HTTP. Readiness to read is a flag,
 * m_readable, set by the read notifier and cleared by read() once the socket is drained, at which
 * point the notifier is turned back on; readyRead tells the connection. Outgoing bytes are either
 * sent directly (send, sendFile) or buffered by write() and flushed by writable(), which emits
 * bytesWritten. Failures are reported once, through closed, from the event loop.
 */
#include "platform/httpserver/streamsocket.h"

#include "platform/httpserver/handshaketurns.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace korvale::httpserver {

namespace {

// The first byte of a TLS handshake record.
constexpr unsigned char kTlsHandshakeRecord = 0x16;

constexpr QByteArrayView kPlainHttpRefusal =
    "HTTP/1.1 400 Bad Request\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 68\r\n"
    "Connection: close\r\n"
    "\r\n"
    "This port speaks HTTPS only: ask for this address with https:// .\r\n\r\n";

}  // namespace

StreamSocket::StreamSocket(int descriptor, QObject* parent, ssl_ctx_st* tls,
                           HandshakeTurns* turns)
    : QObject(parent), m_descriptor(descriptor), m_turns(turns) {
    // Non-blocking, so recv, send and the SSL calls return EAGAIN or WANT_* instead of holding up
    // the event loop.
    const int flags = ::fcntl(m_descriptor, F_GETFL);
    ::fcntl(m_descriptor, F_SETFL, flags | O_NONBLOCK);
    m_readNotifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Write, this);
    // A writable socket fires constantly, so this notifier is on only while there is something to
    // write or to wait for.
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &StreamSocket::readable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &StreamSocket::writable);
    if (tls) {
        m_tls = SSL_new(tls);
        if (!m_tls || SSL_set_fd(m_tls, m_descriptor) != 1) {
            // fail() only queues closed, so the constructor returns normally and the owner hears
            // of the failure on the next turn.
            fail();
            return;
        }
        SSL_set_accept_state(m_tls);
        m_handshaking = true;
    }
}

StreamSocket::~StreamSocket() {
    abort();
}

void StreamSocket::abort() {
    // A second call, such as the destructor after an explicit abort, finds the descriptor gone and
    // does nothing.
    if (m_descriptor < 0) {
        return;
    }
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    if (m_tls) {
        SSL_free(m_tls);
        m_tls = nullptr;
    }
    ::close(m_descriptor);
    m_descriptor = -1;
    m_readable = false;
    m_handshaking = false;
    m_pending.clear();
    m_pendingFrom = 0;
}

void StreamSocket::readable() {
    // Off until the connection has read the socket dry: read() turns it back on, so a notifier
    // that keeps firing cannot spin.
    m_readNotifier->setEnabled(false);
    if (m_handshaking) {
        handshakeStep();
        return;
    }
    // A TLS write that needed to read first resumes here; signals emitted inside writable() may
    // have closed the socket, which the check below catches.
    if (m_writeWantsRead) {
        m_writeWantsRead = false;
        writable();
        if (m_descriptor < 0) {
            return;
        }
    }
    m_readable = true;
    emit readyRead();
}

bool StreamSocket::sentPlainHttp() {
    unsigned char first = 0;
    // MSG_PEEK leaves the byte in place for SSL_do_handshake to read.
    const ssize_t n = ::recv(m_descriptor, &first, 1, MSG_PEEK);
    if (n <= 0) {
        return false;  // nothing yet, or closed: the handshake finds out
    }
    m_greeted = true;
    // A first byte that is an uppercase letter, the start of a method word, marks plain HTTP;
    // m_greeted makes the check happen only until a first byte is seen.
    return first != kTlsHandshakeRecord && first >= 'A' && first <= 'Z';
}

// What the client sent is read away first, so that closing sends an orderly end rather than a
// reset that could destroy the answer before the client reads it.
void StreamSocket::refusePlainHttp() {
    char scratch[4096];
    while (::recv(m_descriptor, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
    ::send(m_descriptor, kPlainHttpRefusal.data(), static_cast<size_t>(kPlainHttpRefusal.size()),
           MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(m_descriptor, SHUT_WR);
    // The owner hears closed on the next turn of the event loop.
    fail();
}

void StreamSocket::handshakeStep() {
    if (!m_turns) {
        continueHandshake();
        return;
    }
    // Both notifiers are off until the step has run: it turns on the one it waits for.
    if (!m_handshakeQueued) {
        // Queued once; takeHandshakeTurn clears the flag when its turn comes.
        m_handshakeQueued = true;
        m_turns->queue(this);
    }
}

void StreamSocket::takeHandshakeTurn() {
    m_handshakeQueued = false;
    // While it waited its turn, the socket may have been aborted.
    if (m_descriptor >= 0 && m_handshaking) {
        continueHandshake();
    }
}

void StreamSocket::continueHandshake() {
    if (!m_greeted && sentPlainHttp()) {
        refusePlainHttp();
        return;
    }
    // OpenSSL's error queue keeps older errors, so it is cleared for SSL_get_error to judge this
    // call alone.
    ERR_clear_error();
    const int result = SSL_do_handshake(m_tls);
    if (result != 1) {
        tlsWouldBlock(result);
        return;
    }
    m_handshaking = false;
    // Kernel TLS sending decides whether sendFile works on this TLS connection.
    m_kernelSends = BIO_get_ktls_send(SSL_get_wbio(m_tls)) > 0;
    // write() buffers during the handshake without turning on the write notifier; what it buffered
    // goes out now.
    m_writeNotifier->setEnabled(bytesToWrite() > 0);
    // Application data may have come with the end of the handshake and wait inside TLS.
    if (SSL_has_pending(m_tls)) {
        m_readable = true;
        emit readyRead();
    } else {
        m_readNotifier->setEnabled(true);
    }
}

void StreamSocket::tlsWouldBlock(int result) {
    // The notifier turned on brings the next event back through readable() or writable(), which
    // send it to handshakeStep while m_handshaking holds.
    switch (SSL_get_error(m_tls, result)) {
        case SSL_ERROR_WANT_READ:
            m_readNotifier->setEnabled(true);
            return;
        case SSL_ERROR_WANT_WRITE:
            m_writeNotifier->setEnabled(true);
            return;
        default:
            ERR_clear_error();
            m_writeNotifier->setEnabled(false);
            fail();  // a broken handshake or record, or the peer's close notice
            return;
    }
}

qint64 StreamSocket::read(char* into, qint64 max) {
    if (m_descriptor < 0 || !m_readable || max <= 0) {
        return 0;
    }
    if (m_tls) {
        ERR_clear_error();
        // SSL_read counts in int, so larger requests are clamped to INT_MAX.
        const int n = SSL_read(m_tls, into, static_cast<int>(std::min<qint64>(max, INT_MAX)));
        if (n > 0) {
            // A record at a time. What waits inside TLS wakes nobody, so it is read on; what
            // waits in the socket keeps the notifier firing.
            if (!SSL_has_pending(m_tls)) {
                m_readable = false;
                m_readNotifier->setEnabled(true);
            }
            return n;
        }
        m_readable = false;
        tlsWouldBlock(n);
        return 0;
    }
    ssize_t n = 0;
    do {
        n = ::recv(m_descriptor, into, static_cast<size_t>(max), 0);
    } while (n < 0 && errno == EINTR);
    // A read that fills the buffer may leave more waiting: m_readable stays set and the caller
    // reads on. With max 4096, 4096 read keeps it set; 100 read clears it and turns the notifier
    // on.
    if (n > 0 && n == max) {
        return n;  // there may be more
    }
    m_readable = false;
    if (n > 0) {
        m_readNotifier->setEnabled(true);
        return n;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        m_readNotifier->setEnabled(true);
        return 0;
    }
    // A zero from recv means the peer closed.
    fail();  // the peer closed (0) or the connection broke
    return 0;
}

void StreamSocket::yieldReading() {
    // The caller stops reading while data remains, so its turn ends by clearing m_readable and
    // waiting to be woken again.
    if (m_descriptor >= 0 && m_readable) {
        m_readable = false;
        if (m_tls && SSL_has_pending(m_tls)) {
            // Bytes inside TLS wake nobody: come back to them on the next turn.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_descriptor >= 0) {
                        readable();
                    }
                },
                Qt::QueuedConnection);
            return;
        }
        // Bytes still in the socket make the notifier fire again.
        m_readNotifier->setEnabled(true);
    }
}

qint64 StreamSocket::send(const char* data, qint64 size, bool more) {
    if (m_descriptor < 0) {
        return -1;
    }
    if (!m_tls) {
        ssize_t n = 0;
        do {
            // MSG_MORE, when the caller says more follows, lets the kernel hold a small piece to
            // join it with the next.
            n = ::send(m_descriptor, data, static_cast<size_t>(size),
                       MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
        } while (n < 0 && errno == EINTR);
        if (n >= 0) {
            return n;
        }
        // The result is bytes sent, 0 when the socket would block, -1 when the connection failed.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    if (m_handshaking) {
        // No application data goes out before the handshake ends; the caller sees it as
        // would-block.
        return 0;
    }
    qint64 sent = 0;
    // Writes on until everything is sent or TLS blocks; a partial count is returned as sent.
    while (sent < size) {
        ERR_clear_error();
        const int n = SSL_write(m_tls, data + sent,
                                static_cast<int>(std::min<qint64>(size - sent, INT_MAX)));
        if (n > 0) {
            sent += n;
            continue;
        }
        switch (SSL_get_error(m_tls, n)) {
            case SSL_ERROR_WANT_WRITE:
                return sent;
            case SSL_ERROR_WANT_READ:
                // TLS must read before it can write; readable() sees the flag and calls writable()
                // again.
                m_writeWantsRead = true;
                m_readNotifier->setEnabled(true);
                return sent;
            default:
                ERR_clear_error();
                return -1;
        }
    }
    return sent;
}

qint64 StreamSocket::sendFile(int fileDescriptor, qint64* offset, qint64 size) {
    // Under TLS only kernel TLS can send from a file, so without it the answer is -1.
    if (m_descriptor < 0 || (m_tls && !m_kernelSends)) {
        return -1;
    }
    if (m_tls) {
        ERR_clear_error();
        const ossl_ssize_t n =
            SSL_sendfile(m_tls, fileDescriptor, static_cast<off_t>(*offset),
                         static_cast<size_t>(size), 0);
        if (n > 0) {
            *offset += n;
            return n;
        }
        if (SSL_get_error(m_tls, static_cast<int>(n)) == SSL_ERROR_WANT_WRITE) {
            notifyWhenWritable();
            return 0;
        }
        ERR_clear_error();
        return -1;
    }
    // sendfile advances `at`; *offset takes it only after bytes went out.
    off_t at = static_cast<off_t>(*offset);
    ssize_t n = 0;
    do {
        n = ::sendfile(m_descriptor, fileDescriptor, &at, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        *offset = at;
        return n;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        return -1;  // the file shrank or the peer went away
    }
    notifyWhenWritable();
    return 0;
}

void StreamSocket::shutdownWrite() {
    if (m_descriptor < 0) {
        return;
    }
    if (m_tls && !m_handshaking) {
        ERR_clear_error();
        SSL_shutdown(m_tls);  // sends the close notice; the peer's is not waited for
        ERR_clear_error();
    }
    ::shutdown(m_descriptor, SHUT_WR);
}

void StreamSocket::write(const char* data, qint64 size) {
    if (m_descriptor < 0 || size <= 0) {
        return;
    }
    // Once everything buffered has gone, the buffer starts over rather than growing behind the
    // sent part.
    if (m_pendingFrom == m_pending.size()) {
        m_pending.clear();
        m_pendingFrom = 0;
    }
    m_pending.append(data, size);
    // During the handshake continueHandshake turns the notifier on once it finishes.
    if (!m_handshaking) {
        m_writeNotifier->setEnabled(true);
    }
}

void StreamSocket::notifyWhenWritable() {
    if (m_descriptor >= 0) {
        m_writeNotifier->setEnabled(true);
    }
}

void StreamSocket::writable() {
    if (m_handshaking) {
        m_writeNotifier->setEnabled(false);
        handshakeStep();
        return;
    }
    // With nothing left the notifier goes off, and bytesWritten still tells waiters the buffer is
    // empty.
    if (m_pendingFrom == m_pending.size()) {
        m_writeNotifier->setEnabled(false);
        emit bytesWritten();
        return;
    }
    const qint64 n = send(m_pending.constData() + m_pendingFrom,
                          m_pending.size() - m_pendingFrom, false);
    if (n < 0) {
        m_writeNotifier->setEnabled(false);
        fail();
        return;
    }
    if (m_writeWantsRead) {
        // Keeping the write notifier on while TLS waits to read would only spin.
        m_writeNotifier->setEnabled(false);  // the read notifier calls again
    }
    if (n == 0) {
        return;
    }
    // A partial send moves the start forward; the notifier stays on for the rest.
    m_pendingFrom += n;
    if (m_pendingFrom == m_pending.size()) {
        m_pending.clear();
        m_pendingFrom = 0;
        m_writeNotifier->setEnabled(false);
    }
    emit bytesWritten();
}

void StreamSocket::fail() {
    // Told from the event loop, never from inside a read the connection is making.
    if (m_failing) {
        return;
    }
    // Set and never cleared, so closed is queued at most once per socket.
    m_failing = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // An abort() before the queued call runs closes the descriptor, and then nothing is
            // emitted.
            if (m_descriptor >= 0) {
                emit closed();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace korvale::httpserver
