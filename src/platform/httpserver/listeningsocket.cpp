/*
 * Wraps one non-blocking IPv4 listening descriptor and a read notifier on it. listen() binds and
 * starts the notifier; each wake runs acceptPending(), which drains the backlog and emits
 * accepted() once per descriptor. A hard accept failure records the error, disables the notifier
 * and emits acceptError(), and the socket stays silent until resumeAccepting() enables it again.
 * listen() closes first, so the same object can be listened again.
 */
#include "platform/httpserver/listeningsocket.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvale::httpserver {

ListeningSocket::ListeningSocket(QObject* parent) : QObject(parent) {}

ListeningSocket::~ListeningSocket() {
    close();
}

void ListeningSocket::fail(int error) {
    m_error = QString::fromLocal8Bit(std::strerror(error));
    m_addressInUse = error == EADDRINUSE;
}

bool ListeningSocket::listen(quint16 port) {
    close();
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) {
        fail(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(descriptor, m_backlog) != 0) {
        // fail() reads errno before ::close() can overwrite it.
        fail(errno);
        ::close(descriptor);
        return false;
    }
    m_descriptor = descriptor;
    m_notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ListeningSocket::acceptPending);
    return true;
}

quint16 ListeningSocket::serverPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (m_descriptor < 0 ||
        ::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

void ListeningSocket::close() {
    // The notifier is dropped before the descriptor, so it never watches a closed or reused
    // descriptor.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

void ListeningSocket::pauseAccepting() {
    if (m_notifier) {
        m_notifier->setEnabled(false);
    }
}

void ListeningSocket::resumeAccepting() {
    if (m_notifier) {
        m_notifier->setEnabled(true);
    }
}

void ListeningSocket::acceptPending() {
    while (m_descriptor >= 0) {
        // Accepted sockets get close-on-exec but not SOCK_NONBLOCK, and no peer address is fetched
        // here; the receiver of accepted() owns the descriptor.
        const int accepted = ::accept4(m_descriptor, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0) {
            Q_EMIT this->accepted(accepted);
            continue;
        }
        switch (errno) {
            case EAGAIN:
            case EINTR:
                return;  // the backlog is empty, or a signal came: the notifier calls again
            case ECONNABORTED:
            case EPROTO:
                continue;  // that client left before it was accepted
            default:
                fail(errno);
                // Disabling the notifier stops the loop from waking at once for the pending
                // connection that still makes the socket readable.
                pauseAccepting();
                Q_EMIT acceptError();
                return;
        }
    }
}

}  // namespace korvale::httpserver
