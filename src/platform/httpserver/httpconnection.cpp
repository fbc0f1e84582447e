#include "httpconnection.h"

#include "httpconnection_p.h"
#include "httplimits.h"
#include "httpserver_p.h"
#include "pathresolver.h"
#include "requestparser.h"

#include <QFile>

#include <cxxabi.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <typeinfo>

namespace korvale::httpserver {

namespace {

// How long a closing connection may keep reading what the client still sends, so that the
// client receives our answer instead of a reset.
constexpr qint64 kLingerMs = 2000;

QString shortTypeName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    const qsizetype template_ = name.indexOf(u'<');
    const qsizetype colons = name.lastIndexOf(QStringLiteral("::"), template_);
    return colons >= 0 ? name.mid(colons + 2) : name;
}

bool isBodyMethod(HttpMethod m) {
    return m == httpMethodPost || m == httpMethodPut || m == httpMethodPatch;
}

}  // namespace

// --- Private: life of the connection -----------------------------------------------------

HttpConnection::Private::Private(HttpConnection* q, HttpServer* server) : q(q), server(server) {}

HttpConnection::Private::~Private() {
    releaseBody();
}

HttpHandler& HttpConnection::Private::handler() const {
    return *server->handler();
}

qint64 HttpConnection::Private::now() const {
    return server->d->nowMs();
}

void HttpConnection::Private::start(qintptr descriptor, const HttpServerSettings& s, qint64 nowMs) {
    settings = s;
    throttle = BandwidthThrottle(s.bandwidthLimit, limits::kBandwidthIntervalMs);
    remaining = s.maxRequestsKeepAlive;
    lastProgressMs = nowMs;
    socket = new QTcpSocket(q);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(static_cast<int>(descriptor));
        closeNow();
        return;
    }
    socket->setReadBufferSize(limits::kSocketReadBufferBytes);
    fd = static_cast<int>(descriptor);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    peer = socket->peerAddress().toString();
    if (socket->peerAddress().protocol() == QAbstractSocket::IPv6Protocol) {
        bool ok = false;
        const QHostAddress v4(socket->peerAddress().toIPv4Address(&ok));
        if (ok) {
            peer = v4.toString();
        }
    }
    QObject::connect(socket, &QTcpSocket::readyRead, q, [this] { run(); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, q, [this] {
        lastProgressMs = now();
        run();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, q, [this] { closeNow(); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, q, [this](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError) {
            closeNow();
        }
    });
}

void HttpConnection::Private::closeNow() {
    if (state == State::Closed) {
        return;
    }
    state = State::Closed;
    releaseBody();
    if (socket) {
        socket->disconnect(q);
        socket->abort();
    }
    if (!closedReported) {
        closedReported = true;
        server->d->connectionClosed(q);
    }
}

void HttpConnection::Private::run() {
    if (running) {
        rerun = true;
        return;
    }
    running = true;
    bool again = true;
    while (again && state != State::Closed) {
        rerun = false;
        again = step() || rerun;
    }
    running = false;
}

bool HttpConnection::Private::step() {
    switch (state) {
        case State::ReadHead:
            return readHead();
        case State::ReadBody:
            return feedBody();
        case State::Sending:
            return pump();
        case State::Closing:
            if (socket->bytesToWrite() == 0) {
                ::shutdown(fd, SHUT_WR);
                state = State::Lingering;
                lingerStartMs = now();
                return true;
            }
            return false;
        case State::Lingering:
            while (socket->bytesAvailable() > 0) {
                scratch.resize(limits::kReadChunkBytes);
                socket->read(scratch.data(), scratch.size());
            }
            return false;
        case State::HandleRequest:
        case State::AwaitAnswer:
        case State::Closed:
            return false;
    }
    return false;
}

void HttpConnection::Private::checkTimeouts(qint64 nowMs) {
    const qint64 quiet = nowMs - lastProgressMs;
    switch (state) {
        case State::Closed:
            return;
        case State::Lingering:
            if (nowMs - lingerStartMs > kLingerMs) {
                closeNow();
            }
            return;
        case State::ReadHead:
            if (inBuf.isEmpty() && discardRemaining == 0 && socket->bytesAvailable() == 0) {
                if (settings.keepAliveTimeSec > 0 && quiet > settings.keepAliveTimeSec * 1000LL) {
                    closeNow();
                }
                return;
            }
            break;
        default:
            break;
    }
    if (settings.transferTimeoutSec > 0 && quiet > settings.transferTimeoutSec * 1000LL) {
        closeNow();
    }
}

void HttpConnection::Private::pauseForBandwidth() {
    pausedForBandwidth = true;
    server->d->scheduleResume(throttle.nextIntervalAt());
}

void HttpConnection::Private::resume(qint64 nowMs) {
    if (pausedForBandwidth && nowMs >= throttle.nextIntervalAt()) {
        pausedForBandwidth = false;
        run();
    } else if (pausedForBandwidth) {
        server->d->scheduleResume(throttle.nextIntervalAt());
    }
}

// --- Private: request intake -------------------------------------------------------------

bool HttpConnection::Private::readMore() {
    const qint64 available = socket->bytesAvailable();
    if (available <= 0) {
        return false;
    }
    const qint64 allowance = throttle.allowance(now());
    if (allowance == 0) {
        pauseForBandwidth();
        return false;
    }
    const qint64 want = std::min({available, allowance, limits::kReadChunkBytes});
    const qsizetype old = inBuf.size();
    inBuf.resize(old + want);
    const qint64 got = socket->read(inBuf.data() + old, want);
    inBuf.resize(old + std::max<qint64>(got, 0));
    if (got <= 0) {
        return false;
    }
    throttle.consume(got, now());
    lastProgressMs = now();
    return true;
}

bool HttpConnection::Private::discardBody() {
    const qint64 fromBuffer = std::min<qint64>(discardRemaining, inBuf.size());
    inBuf.remove(0, fromBuffer);
    discardRemaining -= fromBuffer;
    while (discardRemaining > 0) {
        if (!readMore()) {
            return false;
        }
        const qint64 n = std::min<qint64>(discardRemaining, inBuf.size());
        inBuf.remove(0, n);
        discardRemaining -= n;
    }
    return true;
}

bool HttpConnection::Private::readHead() {
    if (discardRemaining > 0 && !discardBody()) {
        return false;
    }
    while (true) {
        if (!inBuf.isEmpty()) {
            const ParseResult result = parseRequestHead(inBuf, request, &scanFrom);
            if (result.status == ParseStatus::Complete) {
                inBuf.remove(0, result.consumed);
                scanFrom = 0;
                beginRequest();
                return true;
            }
            if (result.status == ParseStatus::Error) {
                inBuf.clear();
                scanFrom = 0;
                closeAfter = true;
                answered = false;
                sendStatusPage(result.httpStatus);
                return true;
            }
        }
        if (!readMore()) {
            return false;
        }
    }
}

void HttpConnection::Private::resolveDocument() {
    document = resolveDocumentPath(settings.docRoot, request.path);
    outsideRoot = isOutsideRoot(settings.docRoot, document);
    documentStatOk =
        !document.isEmpty() && ::stat(QFile::encodeName(document).constData(), &documentStat) == 0;
    if (documentStatOk && S_ISDIR(documentStat.st_mode) && !settings.defaultDoc.isEmpty()) {
        const QString candidate = document + u'/' + settings.defaultDoc;
        struct stat st {};
        if (::stat(QFile::encodeName(candidate).constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            document = candidate;
            documentStat = st;
        }
    }
}

HttpGetFlag HttpConnection::Private::presetFlags() const {
    const bool forbidden = outsideRoot && !settings.allowOutsideRoot;
    switch (request.methodKind) {
        case httpMethodGet:
        case httpMethodHead:
            if (forbidden) {
                return hg403;
            }
            if (settings.allowDirList && documentStatOk && S_ISDIR(documentStat.st_mode)) {
                return hgSendDirList;
            }
            return hgSendDoc;
        case httpMethodPost:
        case httpMethodPut:
        case httpMethodPatch:
            return forbidden ? hg403 : hg404;
        default:
            return hgSendDoc;
    }
}

void HttpConnection::Private::beginRequest() {
    if (settings.keepAliveTimeSec > 0) {
        --remaining;
    }
    closeAfter = !request.keepAliveAsked || (settings.keepAliveTimeSec > 0 && remaining <= 0);
    answered = false;
    answerBytesOut = 0;
    bodyRemaining = 0;
    continueSent = false;
    expectContinue = request.version != "HTTP/1.0" && request.contentLength > 0 &&
                     request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0;
    discardRemaining = request.contentLength;
    state = State::HandleRequest;
    lastProgressMs = now();
    resolveDocument();

    HttpGetFlag flags = presetFlags();
    if (!guarded([&] { callHandlerFor(flags); })) {
        return;
    }
    if (state == State::HandleRequest) {
        actOn(flags);
    }
}

void HttpConnection::Private::callHandlerFor(HttpGetFlag& flags) {
    HttpHandler& h = handler();
    switch (request.methodKind) {
        case httpMethodGet:
            h.getDocument(*q, flags);
            break;
        case httpMethodHead:
            h.headDocument(*q, flags);
            break;
        case httpMethodPost:
            h.postDocument(*q, flags);
            break;
        case httpMethodPut:
            h.putDocument(*q, flags);
            break;
        case httpMethodPatch:
            h.patchDocument(*q, flags);
            break;
        case httpMethodDelete:
            h.deleteDocument(*q, flags);
            break;
        case httpMethodOptions:
            h.optionsDocument(*q, flags);
            break;
        case httpMethodTrace:
            h.traceDocument(*q, flags);
            break;
        case httpMethodNone:
        case httpMethodConnect:
            break;
    }
}

void HttpConnection::Private::actOn(HttpGetFlag flags) {
    const HttpMethod m = request.methodKind;
    switch (flags) {
        case hgSendDoc:
        case hgSendDirList:
            if (m == httpMethodGet || m == httpMethodHead) {
                flags == hgSendDoc ? sendDocument() : sendDirListing();
            } else if (m == httpMethodOptions) {
                sendOptions();
            } else if (m == httpMethodTrace) {
                sendTrace();
            } else if (m == httpMethodDelete) {
                sendStatusPage(403);  // the server itself never deletes files
            } else {
                sendStatusPage(404);
            }
            return;
        case hgSendStream:
            sendStream({}, {}, docStreamType);
            return;
        case hgWillSendMySelf:
            state = State::AwaitAnswer;  // the handler answers later
            return;
        case hg404:
            sendStatusPage(404);
            return;
        case hg403:
            sendStatusPage(403);
            return;
        case hg401:
            sendStatusPage(401);
            return;
        case hg400:
            sendStatusPage(400);
            return;
        case hgAcceptData:
            if (isBodyMethod(m)) {
                bodyRemaining = discardRemaining;
                discardRemaining = 0;
                if (expectContinue) {
                    static constexpr QByteArrayView kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                    continueSent = true;
                    if (writeBytes(kContinue.data(), kContinue.size(), false) < 0) {
                        return;
                    }
                }
                bodyDataNew = true;
                state = State::ReadBody;
                return;
            }
            break;
        case hg501:
            break;
    }
    nothingSent();
}

// A verdict that sends nothing: the client would wait forever, so the connection ends.
void HttpConnection::Private::nothingSent() {
    closeAfter = true;
    guarded([&] { handler().requestDone(*q); });
    if (state != State::Closed) {
        beginClose();
    }
}

bool HttpConnection::Private::feedBody() {
    if (bodyRemaining > 0 && !bodyDataNew) {
        if (inBuf.isEmpty() && socket->bytesAvailable() == 0) {
            return false;
        }
        if (inBuf.isEmpty() && throttle.allowance(now()) == 0) {
            pauseForBandwidth();
            return false;
        }
    }
    bodyDataNew = false;
    const qint64 before = bodyRemaining;
    if (!guarded([&] { handler().postedData(*q); })) {
        return true;
    }
    if (state == State::ReadBody && bodyRemaining == 0) {
        // Complete, but the handler did not say so: it may still answer later.
        state = State::AwaitAnswer;
        return true;
    }
    return state != State::ReadBody || bodyRemaining != before;
}

bool HttpConnection::Private::guardedCall(void (*call)(void*), void* context) {
    try {
        call(context);
        return true;
    } catch (const std::exception& e) {
        handlerFailed(shortTypeName(typeid(e)), QString::fromUtf8(e.what()));
    } catch (...) {
        handlerFailed(QStringLiteral("Exception"), QString());
    }
    return false;
}

void HttpConnection::Private::handlerFailed(const QString& kind, const QString& message) {
    if (state == State::Closed) {
        return;
    }
    const bool untouched = answerBytesOut == 0;
    releaseBody();
    closeAfter = true;
    bodyRemaining = 0;
    if (untouched && state != State::Closing && state != State::Lingering) {
        answered = false;
        state = State::AwaitAnswer;
        sendStatusPage(500);
    } else {
        closeNow();
    }
    try {
        handler().handlerFailed(*q, kind, message);
    } catch (...) {
        // A failing failure report has nobody left to tell.
    }
}

// --- Public interface --------------------------------------------------------------------

HttpConnection::HttpConnection(HttpServer* server)
    : QObject(server), d(std::make_unique<Private>(this, server)) {}

HttpConnection::~HttpConnection() = default;

const RequestHead& HttpConnection::request() const {
    return d->request;
}
QString HttpConnection::method() const {
    return QString::fromLatin1(d->request.method);
}
QString HttpConnection::path() const {
    return QString::fromLatin1(d->request.path);
}
QString HttpConnection::params() const {
    return QString::fromLatin1(d->request.params);
}
QString HttpConnection::version() const {
    return QString::fromLatin1(d->request.version);
}
QList<QByteArray> HttpConnection::requestHeader() const {
    return d->request.headerLines;
}
QString HttpConnection::peerAddr() const {
    return d->peer;
}
QString HttpConnection::document() const {
    return d->document;
}
bool HttpConnection::documentIsFile() const {
    return d->documentStatOk && !S_ISDIR(d->documentStat.st_mode);
}
const HttpServerSettings& HttpConnection::settings() const {
    return d->settings;
}

qint64 HttpConnection::receive(char* buffer, qint64 max) {
    if (d->state != Private::State::ReadBody || max <= 0 || d->bodyRemaining <= 0) {
        return 0;
    }
    qint64 want = std::min(max, d->bodyRemaining);
    qint64 got = std::min<qint64>(want, d->inBuf.size());
    if (got > 0) {
        memcpy(buffer, d->inBuf.constData(), static_cast<size_t>(got));
        d->inBuf.remove(0, got);
    }
    want -= got;
    if (want > 0 && d->socket->bytesAvailable() > 0) {
        const qint64 allowance = d->throttle.allowance(d->now());
        const qint64 n = d->socket->read(buffer + got, std::min(want, allowance));
        if (n > 0) {
            d->throttle.consume(n, d->now());
            got += n;
        }
    }
    if (got > 0) {
        d->lastProgressMs = d->now();
    }
    d->bodyRemaining -= got;
    return got;
}

void HttpConnection::postedDataReceived() {
    if (d->state != Private::State::ReadBody) {
        return;
    }
    d->discardRemaining = d->bodyRemaining;
    d->bodyRemaining = 0;
    d->state = Private::State::AwaitAnswer;
}

void HttpConnection::discardSendBuffer() {
    if (d->state != Private::State::Sending) {
        return;
    }
    d->releaseBody();
    if (d->answerBytesOut == 0) {
        d->answered = false;  // nothing went out: the handler may answer afresh
        d->state = Private::State::AwaitAnswer;
    } else {
        d->closeAfter = true;  // half an answer went out: only closing keeps the peer in step
    }
}

void HttpConnection::closeDelayed() {
    d->closeAfter = true;
    if (d->state != Private::State::Sending && d->state != Private::State::Closed) {
        d->beginClose();
        d->run();
    }
}

}  // namespace korvale::httpserver
