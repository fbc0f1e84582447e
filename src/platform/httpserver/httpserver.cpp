/*
 * Runs the listening side of the server. A plain listening socket, and a TLS one when an HTTPS
 * port is set, hand accepted descriptors to accept(). accept() checks them against the connection
 * limits, then creates, lists, counts and starts an HttpConnection. Shared timers drive the
 * connections afterwards: a sweep checks timeouts, a single-shot precise timer resumes connections
 * paused by the bandwidth limit, a zero-interval timer runs waiting bodies one per loop turn, and
 * an accept timer ends the back-off after accept() failures. connectionClosed() takes a connection
 * out of the list, lowers its address count and schedules its deletion.
 */
#include "platform/httpserver/httpserver.h"

#include "platform/httpserver/httpconnection.h"
#include "platform/httpserver/httplimits.h"
#include "platform/httpserver/httpserver_p.h"
#include "platform/tls/tlscontext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <limits>

namespace korvale::httpserver {

namespace {

// A port number, or a service name looked up in the system's services list; 0 when neither.
quint16 portFromText(const QString& text) {
    bool ok = false;
    const uint number = text.trimmed().toUInt(&ok);
    if (ok) {
        // A number above 65535 yields 0 rather than wrapping; for example, 70000 gives 0.
        return number <= 65535 ? static_cast<quint16>(number) : 0;
    }
    const QByteArray name = text.trimmed().toLatin1();
    if (const servent* service = ::getservbyname(name.constData(), "tcp")) {
        // getservbyname gives the port in network byte order, hence the ntohs.
        return ntohs(static_cast<uint16_t>(service->s_port));
    }
    return 0;
}

// The client's address as text; IPv4 addresses mapped into IPv6 read as IPv4.
QString peerAddress(qintptr descriptor) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // When the peer cannot be read, the address is empty, and all such connections share the empty
    // key in the per-address counts.
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&storage),
                      &length) != 0) {
        return {};
    }
    QHostAddress address(reinterpret_cast<const sockaddr*>(&storage));
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (ok && address.protocol() != QHostAddress::IPv4Protocol) {
        address = QHostAddress(v4);
    }
    return address.toString();
}

// The descriptor limit of the process; a large number when there is none.
int descriptorLimit() {
    rlimit limit{};
    // No limit, a failed query or a limit above int all give INT_MAX, which leaves
    // settings.maxConnections to decide the limit.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(limit.rlim_cur);
}

// These index lastNoticeMs, so each kind of notice has its own rate limit.
constexpr int kRefusedNotice = 0;
constexpr int kAcceptNotice = 1;
constexpr int kSilentNotice = 2;

}  // namespace

HttpServer::Private::Private(HttpServer* q) : q(q) {
    // sendfile() has no MSG_NOSIGNAL: a peer that vanished mid-file must not end the process.
    struct sigaction current {};
    // The disposition is replaced only when it is the default, so a SIGPIPE handler the program
    // installed stays in place.
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        std::signal(SIGPIPE, SIG_IGN);
    }
    clock.start();
    sweepTimer.setInterval(limits::kSweepIntervalMs);
    QObject::connect(&sweepTimer, &QTimer::timeout, q, [this] { sweep(); });
    // This fires once, at the earliest time any paused connection asked for.
    resumeTimer.setSingleShot(true);
    resumeTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&resumeTimer, &QTimer::timeout, q, [this] { resumePaused(); });
    // This timer repeats while bodies wait; handleNextBody stops it once the queue is empty.
    QObject::connect(&bodyTurnTimer, &QTimer::timeout, q, [this] { handleNextBody(); });
    acceptTimer.setSingleShot(true);
    // When the back-off ends, both listeners accept again.
    QObject::connect(&acceptTimer, &QTimer::timeout, q, [this] {
        for (ListeningSocket* l : {listener, tlsListener}) {
            if (l) {
                l->resumeAccepting();
            }
        }
    });
}

int HttpServer::Private::connectionLimit() const {
    // For example, a descriptor limit of 1024 with 64 reserved gives 960, so with maxConnections
    // at 4096 the limit is 960. The budget never drops below 1.
    const int budget = std::max(descriptorLimit() - settings.reservedDescriptors, 1);
    return std::min(settings.maxConnections, budget);
}

void HttpServer::Private::notice(int kind, const QString& text) {
    const qint64 now = nowMs();
    qint64& last = lastNoticeMs[kind];
    // A negative last time always lets the notice through. Otherwise, only one notice of each kind
    // goes out per interval, and the others are dropped.
    if (last >= 0 && now - last < limits::kLimitNoticeIntervalMs) {
        return;
    }
    last = now;
    Q_EMIT q->limitNotice(text);
}

bool HttpServer::Private::admits(const QString& address) {
    const int total = static_cast<int>(connections.size());
    const int fromAddress = perAddress.value(address);
    const int limit = connectionLimit();
    // reserveFrom is where the reserved tail of the table begins. With a limit of 960, the reserve
    // is 120 slots, so from 840 connections on, an address that already holds 8 is refused.
    const int reserveFrom = limit - std::max(limit / limits::kAddressReserveDivisor, 1);
    QString text;
    if (fromAddress >= settings.maxConnectionsPerAddress) {
        text = QStringLiteral("Connection limit reached (%1 from %2): %3 connections refused")
                   .arg(settings.maxConnectionsPerAddress)
                   .arg(address);
    } else if (total >= reserveFrom && fromAddress >= limits::kMaxConnectionsPerAddressInReserve) {
        text = QStringLiteral(
                   "Connection limit nearly reached (%1 in all, %2 from %3): %4 connections "
                   "refused")
                   .arg(total)
                   .arg(fromAddress)
                   .arg(address);
    } else if (total < limit || closeOldestSilent(limit)) {
        return true;
    } else {
        text = QStringLiteral("Connection limit reached (%1 in all): %2 connections refused")
                   .arg(limit);
    }
    // The refusal count carries across suppressed notices and fills the text's last placeholder.
    // It restarts only when a notice actually went out.
    ++refusedSinceNotice;
    const qint64 before = lastNoticeMs[kRefusedNotice];
    notice(kRefusedNotice, text.arg(refusedSinceNotice));
    if (lastNoticeMs[kRefusedNotice] != before) {
        refusedSinceNotice = 0;
    }
    return false;
}

bool HttpServer::Private::closeOldestSilent(int limit) {
    // The table is in the order the connections came.
    const auto oldest = std::find_if(connections.begin(), connections.end(),
                                     [](HttpConnection* c) { return c->neverSent(); });
    // When every connection has sent something, nothing is closed and the new connection is
    // refused.
    if (oldest == connections.end()) {
        return false;
    }
    HttpConnection* connection = *oldest;
    notice(kSilentNotice, QStringLiteral("Connection limit reached (%1 in all): connections that "
                                         "sent nothing are closed for new ones (%2 first)")
                              .arg(limit)
                              .arg(connection->peer()));
    connection->closeNow();
    return true;
}

// accept() fails while no descriptor is left, and the pending connection keeps the listening
// socket readable: without a pause the loop would wake for it again at once, forever.
void HttpServer::Private::acceptFailed(ListeningSocket* failed) {
    for (ListeningSocket* l : {listener, tlsListener}) {
        if (l) {
            l->pauseAccepting();
        }
    }
    // While failures continue, the back-off runs 50, 100, 200, 400, 800, 1000, 1000 ms. Both
    // listeners pause, whichever one failed. A successful accept resets the back-off to 0.
    acceptBackoffMs = acceptBackoffMs == 0
                          ? limits::kAcceptBackoffMs
                          : std::min(acceptBackoffMs * 2, limits::kMaxAcceptBackoffMs);
    acceptTimer.start(acceptBackoffMs);
    notice(kAcceptNotice, QStringLiteral("Cannot accept connections: ") + failed->errorString());
}

void HttpServer::Private::scheduleResume(qint64 atMs) {
    // An equal or earlier pending wake-up already covers this time. A later one is replaced; for
    // example, a timer pending at 1500 that is asked for 1200 restarts for 1200.
    if (resumeAt >= 0 && resumeAt <= atMs && resumeTimer.isActive()) {
        return;
    }
    resumeAt = atMs;
    // A time already past gives 0 ms, so the timer fires on the next loop turn.
    resumeTimer.start(static_cast<int>(std::max<qint64>(atMs - nowMs(), 0)));
}

void HttpServer::Private::resumePaused() {
    // This is cleared first, so a scheduleResume made while resuming arms the timer again.
    resumeAt = -1;
    const qint64 now = nowMs();
    // Copy: resuming may close a connection, which removes it from the list.
    const std::vector<HttpConnection*> current = connections;
    for (HttpConnection* c : current) {
        // Connections that an earlier resume in this pass closed are no longer in the list and are
        // skipped.
        if (std::find(connections.begin(), connections.end(), c) != connections.end()) {
            c->resume(now);
        }
    }
}

void HttpServer::Private::sweep() {
    const qint64 now = nowMs();
    // This uses the same copy-and-check as resumePaused, because a timed-out connection leaves the
    // list while the loop runs.
    const std::vector<HttpConnection*> current = connections;
    for (HttpConnection* c : current) {
        if (std::find(connections.begin(), connections.end(), c) != connections.end()) {
            c->checkTimeouts(now);
        }
    }
}

void HttpServer::Private::accept(qintptr descriptor, bool encrypted) {
    // An accept that succeeds ends any accept back-off.
    acceptBackoffMs = 0;
    QString address = peerAddress(descriptor);
    if (!admits(address)) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    auto* connection = new HttpConnection(q);
    connections.push_back(connection);
    ++perAddress[address];
    connection->start(std::move(address), descriptor, settings, nowMs(),
                      encrypted && tlsContext ? tlsContext->handle() : nullptr);
    // A connection that closed during start() gets no clientConnect, no signal and no run().
    if (connection->isClosed()) {
        return;
    }
    if (!sweepTimer.isActive()) {
        sweepTimer.start();
    }
    // If clientConnect throws, the connection is closed before it is announced.
    try {
        q->handler()->clientConnect(*connection);
    } catch (...) {
        connection->closeNow();
        return;
    }
    Q_EMIT q->clientConnected(connection);
    connection->run();
}

void HttpServer::Private::handleBodyInTurn(HttpConnection* connection) {
    // Bodies queue in the order they completed.
    waitingBodies.emplace_back(connection);
    if (!bodyTurnTimer.isActive()) {
        bodyTurnTimer.start(0);  // fires once each turn of the loop, after its sockets
    }
}

void HttpServer::Private::handleNextBody() {
    // Each shot handles at most one body, and entries whose connection is gone (null QPointer) are
    // skipped. Other sockets are therefore served between bodies.
    while (!waitingBodies.empty()) {
        const QPointer<HttpConnection> next = waitingBodies.front();
        waitingBodies.pop_front();
        if (next) {
            next->handleWaitingBody();
            break;
        }
    }
    if (waitingBodies.empty()) {
        bodyTurnTimer.stop();
    }
}

void HttpServer::Private::connectionClosed(HttpConnection* connection) {
    const auto it = std::find(connections.begin(), connections.end(), connection);
    // A connection that is not in the list is ignored, so a repeated report does nothing.
    if (it == connections.end()) {
        return;
    }
    connections.erase(it);
    const auto counted = perAddress.find(connection->peer());
    // Entries that reach zero are erased, so the map holds only addresses that still have
    // connections.
    if (counted != perAddress.end() && --counted.value() <= 0) {
        perAddress.erase(counted);
    }
    try {
        q->handler()->clientDisconnect(*connection);
    } catch (...) {
        // Nothing is left to answer on a closed connection.
    }
    Q_EMIT q->clientDisconnected(connection);
    // Deletion waits for the event loop, because the connection may still be on the call stack
    // that reported its close.
    connection->deleteLater();
    if (connections.empty()) {
        sweepTimer.stop();
    }
}

HttpServer::HttpServer(QObject* parent) : QObject(parent), m_d(new Private(this)) {}

HttpServer::~HttpServer() {
    for (ListeningSocket* l : {m_d->listener, m_d->tlsListener}) {
        if (l) {
            l->close();
        }
    }
    const std::vector<HttpConnection*> current = m_d->connections;
    // The list is emptied first, and abandon() does not tell the server, so no connectionClosed or
    // clientDisconnect runs during destruction.
    m_d->connections.clear();
    for (HttpConnection* c : current) {
        c->abandon();
        delete c;
    }
    delete m_d;
}

void HttpServer::setHandler(HttpHandler* handler) {
    m_d->handler = handler;
}
HttpHandler* HttpServer::handler() const {
    // Without a handler set, the built-in fallback handler is returned.
    return m_d->handler ? m_d->handler : &m_d->fallbackHandler;
}
void HttpServer::setSettings(const HttpServerSettings& settings) {
    m_d->settings = settings;
    // The generation lets a connection tell that its copied settings are out of date.
    ++m_d->settingsGeneration;
    // Access decisions compare canonical names, so the root is made canonical once here.
    QString root = QFileInfo(settings.docRoot).canonicalFilePath();
    // The canonical path is empty when the root does not exist; in that case, the cleaned absolute
    // path is used instead.
    if (root.isEmpty()) {
        root = QDir::cleanPath(QDir(settings.docRoot).absolutePath());
    }
    if (root.size() > 1 && root.endsWith(u'/')) {
        root.chop(1);
    }
    m_d->documentRules = DocumentRules{root, settings.defaultDoc, settings.allowOutsideRoot,
                                       QFile::encodeName(root).size()};
}
const HttpServerSettings& HttpServer::settings() const {
    return m_d->settings;
}

ListeningSocket* HttpServer::Private::listen(quint16 port, bool encrypted, StartError* error) {
    auto* socket = new ListeningSocket(q);
    socket->setListenBacklogSize(SOMAXCONN);
    QObject::connect(socket, &ListeningSocket::accepted, q,
                     [this, encrypted](qintptr descriptor) { accept(descriptor, encrypted); });
    QObject::connect(socket, &ListeningSocket::acceptError, q,
                     [this, socket] { acceptFailed(socket); });
    // On failure, the socket is deleted and the error records whether the address was in use.
    if (!socket->listen(port)) {
        if (error) {
            *error = StartError{socket->addressInUse(), QStringLiteral("SocketError"),
                                socket->errorString()};
        }
        delete socket;
        return nullptr;
    }
    return socket;
}

bool HttpServer::start(StartError* error) {
    // Calling start() on a server that is already listening succeeds without changing anything.
    if (isListening()) {
        return true;
    }
    const auto portFrom = [error](const QString& text, quint16* port) {
        *port = portFromText(text);
        // A result of 0 is an error unless the text is "0" itself. A literal 0 still asks for any
        // free port, while an unknown service name fails.
        if (*port == 0 && text.trimmed() != QLatin1String("0")) {
            if (error) {
                *error = StartError{false, QStringLiteral("SocketError"),
                                    QStringLiteral("Unknown port or service: %1").arg(text)};
            }
            return false;
        }
        return true;
    };
    quint16 port = 0;
    quint16 httpsPort = 0;
    // An empty or blank httpsPort means the server serves plain HTTP only.
    const bool withTls = !m_d->settings.httpsPort.trimmed().isEmpty();
    if (!portFrom(m_d->settings.port, &port) ||
        (withTls && !portFrom(m_d->settings.httpsPort, &httpsPort))) {
        return false;
    }
    if (withTls && !m_d->tlsContext) {
        if (error) {
            *error = StartError{false, QStringLiteral("TlsError"),
                                QStringLiteral("No certificate for the HTTPS port")};
        }
        return false;
    }
    ListeningSocket* listener = m_d->listen(port, false, error);
    if (!listener) {
        return false;
    }
    if (withTls) {
        m_d->tlsListener = m_d->listen(httpsPort, true, error);
        if (!m_d->tlsListener) {
            // If the TLS listener fails, the plain one is deleted as well, so start() opens either
            // every requested listener or none.
            delete listener;
            return false;
        }
    }
    // The plain listener is stored only after every listener opened, and isListening() depends on
    // it.
    m_d->listener = listener;
    Q_EMIT serverStarted();
    try {
        handler()->serverStarted();
    } catch (...) {
        // The server runs whatever the notice's handler does.
    }
    return true;
}

void HttpServer::stop() {
    // Without a plain listener there is nothing running, so stop() returns at once.
    if (!m_d->listener) {
        return;
    }
    // Each listener is closed, deleted later and its pointer set to null, so a later start() opens
    // new ones.
    for (ListeningSocket** l : {&m_d->listener, &m_d->tlsListener}) {
        if (*l) {
            (*l)->close();
            (*l)->deleteLater();
            *l = nullptr;
        }
    }
    m_d->acceptTimer.stop();
    m_d->acceptBackoffMs = 0;
    // A copy is used because closeNow() may remove connections from the list while the loop runs.
    const std::vector<HttpConnection*> current = m_d->connections;
    for (HttpConnection* c : current) {
        c->closeNow();
    }
    Q_EMIT serverStopped();
    try {
        handler()->serverStopped();
    } catch (...) {
        // Stopping reports no errors.
    }
}

bool HttpServer::isListening() const {
    return m_d->listener && m_d->listener->isListening();
}

quint16 HttpServer::listeningPort() const {
    return m_d->listener ? m_d->listener->serverPort() : 0;
}

quint16 HttpServer::httpsListeningPort() const {
    return m_d->tlsListener ? m_d->tlsListener->serverPort() : 0;
}

void HttpServer::setTlsContext(std::shared_ptr<tls::ServerContext> context) {
    m_d->tlsContext = std::move(context);
}

std::shared_ptr<tls::ServerContext> HttpServer::tlsContext() const {
    return m_d->tlsContext;
}

int HttpServer::clientCount() const {
    return static_cast<int>(m_d->connections.size());
}

}  // namespace korvale::httpserver
