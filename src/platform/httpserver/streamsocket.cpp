#include "platform/httpserver/streamsocket.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace korvale::httpserver {

StreamSocket::StreamSocket(int descriptor, QObject* parent)
    : QObject(parent), m_descriptor(descriptor) {
    const int flags = ::fcntl(m_descriptor, F_GETFL);
    ::fcntl(m_descriptor, F_SETFL, flags | O_NONBLOCK);
    m_readNotifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &StreamSocket::readable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &StreamSocket::writable);
}

StreamSocket::~StreamSocket() {
    abort();
}

void StreamSocket::abort() {
    if (m_descriptor < 0) {
        return;
    }
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::close(m_descriptor);
    m_descriptor = -1;
    m_readable = false;
    m_pending.clear();
    m_pendingFrom = 0;
}

void StreamSocket::readable() {
    m_readNotifier->setEnabled(false);
    m_readable = true;
    emit readyRead();
}

qint64 StreamSocket::read(char* into, qint64 max) {
    if (m_descriptor < 0 || !m_readable || max <= 0) {
        return 0;
    }
    ssize_t n = 0;
    do {
        n = ::recv(m_descriptor, into, static_cast<size_t>(max), 0);
    } while (n < 0 && errno == EINTR);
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
    fail();  // the peer closed (0) or the connection broke
    return 0;
}

void StreamSocket::yieldReading() {
    if (m_descriptor >= 0 && m_readable) {
        m_readable = false;
        m_readNotifier->setEnabled(true);
    }
}

void StreamSocket::write(const char* data, qint64 size) {
    if (m_descriptor < 0 || size <= 0) {
        return;
    }
    if (m_pendingFrom == m_pending.size()) {
        m_pending.clear();
        m_pendingFrom = 0;
    }
    m_pending.append(data, size);
    m_writeNotifier->setEnabled(true);
}

void StreamSocket::notifyWhenWritable() {
    if (m_descriptor >= 0) {
        m_writeNotifier->setEnabled(true);
    }
}

void StreamSocket::writable() {
    if (m_pendingFrom == m_pending.size()) {
        m_writeNotifier->setEnabled(false);
        emit bytesWritten();
        return;
    }
    ssize_t n = 0;
    do {
        n = ::send(m_descriptor, m_pending.constData() + m_pendingFrom,
                   static_cast<size_t>(m_pending.size() - m_pendingFrom),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_writeNotifier->setEnabled(false);
            fail();
        }
        return;
    }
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
    m_failing = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_descriptor >= 0) {
                emit closed();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace korvale::httpserver
