#include "platform/httpserver/httpserver.h"

#include "platform/httpserver/httpconnection.h"
#include "platform/httpserver/httpconnection_p.h"
#include "platform/httpserver/httplimits.h"
#include "platform/httpserver/httpserver_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <netdb.h>
#include <sys/socket.h>
#include <csignal>

#include <algorithm>

namespace korvale::httpserver {

namespace {

// A port number, or a service name looked up in the system's services list; 0 when neither.
quint16 portFromText(const QString& text) {
    bool ok = false;
    const uint number = text.trimmed().toUInt(&ok);
    if (ok) {
        return number <= 65535 ? static_cast<quint16>(number) : 0;
    }
    const QByteArray name = text.trimmed().toLatin1();
    if (const servent* service = ::getservbyname(name.constData(), "tcp")) {
        return ntohs(static_cast<uint16_t>(service->s_port));
    }
    return 0;
}

}  // namespace

HttpServer::Private::Private(HttpServer* q) : q(q) {
    // sendfile() has no MSG_NOSIGNAL: a peer that vanished mid-file must not end the process.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        std::signal(SIGPIPE, SIG_IGN);
    }
    clock.start();
    sweepTimer.setInterval(limits::kSweepIntervalMs);
    QObject::connect(&sweepTimer, &QTimer::timeout, q, [this] { sweep(); });
    resumeTimer.setSingleShot(true);
    resumeTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&resumeTimer, &QTimer::timeout, q, [this] { resumePaused(); });
}

void HttpServer::Private::scheduleResume(qint64 atMs) {
    if (resumeAt >= 0 && resumeAt <= atMs && resumeTimer.isActive()) {
        return;
    }
    resumeAt = atMs;
    resumeTimer.start(static_cast<int>(std::max<qint64>(atMs - nowMs(), 0)));
}

void HttpServer::Private::resumePaused() {
    resumeAt = -1;
    const qint64 now = nowMs();
    // Copy: resuming may close a connection, which removes it from the list.
    const std::vector<HttpConnection*> current = connections;
    for (HttpConnection* c : current) {
        if (std::find(connections.begin(), connections.end(), c) != connections.end()) {
            c->m_d->resume(now);
        }
    }
}

void HttpServer::Private::sweep() {
    const qint64 now = nowMs();
    const std::vector<HttpConnection*> current = connections;
    for (HttpConnection* c : current) {
        if (std::find(connections.begin(), connections.end(), c) != connections.end()) {
            c->m_d->checkTimeouts(now);
        }
    }
}

void HttpServer::Private::accept(qintptr descriptor) {
    auto* connection = new HttpConnection(q);
    connections.push_back(connection);
    connection->m_d->start(descriptor, settings, nowMs());
    if (connection->m_d->isClosed()) {
        return;
    }
    if (!sweepTimer.isActive()) {
        sweepTimer.start();
    }
    try {
        q->handler()->clientConnect(*connection);
    } catch (...) {
        connection->m_d->closeNow();
        return;
    }
    Q_EMIT q->clientConnected(connection);
    connection->m_d->run();
}

void HttpServer::Private::connectionClosed(HttpConnection* connection) {
    const auto it = std::find(connections.begin(), connections.end(), connection);
    if (it == connections.end()) {
        return;
    }
    connections.erase(it);
    try {
        q->handler()->clientDisconnect(*connection);
    } catch (...) {
        // Nothing is left to answer on a closed connection.
    }
    Q_EMIT q->clientDisconnected(connection);
    connection->deleteLater();
    if (connections.empty()) {
        sweepTimer.stop();
    }
}

HttpServer::HttpServer(QObject* parent) : QObject(parent), m_d(new Private(this)) {}

HttpServer::~HttpServer() {
    if (m_d->listener) {
        m_d->listener->close();
    }
    const std::vector<HttpConnection*> current = m_d->connections;
    m_d->connections.clear();
    for (HttpConnection* c : current) {
        c->m_d->abandon();
        delete c;
    }
    delete m_d;
}

void HttpServer::setHandler(HttpHandler* handler) {
    m_d->handler = handler;
}
HttpHandler* HttpServer::handler() const {
    return m_d->handler ? m_d->handler : &m_d->fallbackHandler;
}
void HttpServer::setSettings(const HttpServerSettings& settings) {
    m_d->settings = settings;
    // Access decisions compare canonical names, so the root is made canonical once here.
    QString root = QFileInfo(settings.docRoot).canonicalFilePath();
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

bool HttpServer::start(StartError* error) {
    if (isListening()) {
        return true;
    }
    const quint16 port = portFromText(m_d->settings.port);
    if (port == 0 && m_d->settings.port.trimmed() != QLatin1String("0")) {
        if (error) {
            *error =
                StartError{false, QStringLiteral("SocketError"),
                           QStringLiteral("Unknown port or service: %1").arg(m_d->settings.port)};
        }
        return false;
    }
    auto* listener = new ListeningSocket(this);
    listener->setListenBacklogSize(SOMAXCONN);
    QObject::connect(listener, &ListeningSocket::accepted, this,
                     [this](qintptr descriptor) { m_d->accept(descriptor); });
    if (!listener->listen(QHostAddress::AnyIPv4, port)) {
        if (error) {
            *error = StartError{listener->serverError() == QAbstractSocket::AddressInUseError,
                                QStringLiteral("SocketError"), listener->errorString()};
        }
        delete listener;
        return false;
    }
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
    if (!m_d->listener) {
        return;
    }
    m_d->listener->close();
    m_d->listener->deleteLater();
    m_d->listener = nullptr;
    const std::vector<HttpConnection*> current = m_d->connections;
    for (HttpConnection* c : current) {
        c->m_d->closeNow();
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

int HttpServer::clientCount() const {
    return static_cast<int>(m_d->connections.size());
}

}  // namespace korvale::httpserver
