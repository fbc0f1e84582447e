#include "httpconnection.h"

#include "document.h"
#include "httpconnection_p.h"
#include "httplimits.h"
#include "httpserver_p.h"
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

}  // namespace

// --- Private: life of the connection -----------------------------------------------------

HttpConnection::Private::Private(HttpConnection* q, HttpServer* server) : q(q), server(server) {}

HttpConnection::Private::~Private() {
    releaseAnswer();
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
    releaseAnswer();
    body.reset();
    bodyComplete = nullptr;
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
            return readBody();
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
            request = Request{};
            const ParseResult result = parseRequestHead(inBuf, request.head, &scanFrom);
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

void HttpConnection::Private::beginRequest() {
    if (settings.keepAliveTimeSec > 0) {
        --remaining;
    }
    const RequestHead& head = request.head;
    closeAfter = !head.keepAliveAsked || (settings.keepAliveTimeSec > 0 && remaining <= 0);
    answered = false;
    answerBytesOut = 0;
    continueSent = false;
    expectContinue = head.version != "HTTP/1.0" && head.contentLength > 0 &&
                     head.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0;
    discardRemaining = head.contentLength;
    state = State::HandleRequest;
    lastProgressMs = now();
    request.peer = peer;
    request.document = resolveDocument(server->d->documentRules, head.path, &request.path);

    Answer answer = ServeDocument{};
    if (!guarded([&] { answer = handler().handleRequest(request, *q); })) {
        return;
    }
    if (state == State::HandleRequest) {
        carryOut(std::move(answer));
    }
}

void HttpConnection::Private::carryOut(Answer answer) {
    std::visit(
        [this](auto&& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, ServeDocument>) {
                serveDocument();
            } else if constexpr (std::is_same_v<A, TextAnswer>) {
                sendBytes(a.status, a.contentType, a.header, a.body);
            } else if constexpr (std::is_same_v<A, TemplateAnswer>) {
                sendTemplate(a);
            } else if constexpr (std::is_same_v<A, StreamAnswer>) {
                sendStream(std::move(a));
            } else if constexpr (std::is_same_v<A, StatusAnswer>) {
                sendStatusPage(a.status);
            } else if constexpr (std::is_same_v<A, AcceptBody>) {
                acceptBody(std::move(a));
            } else if constexpr (std::is_same_v<A, AnswerLater>) {
                state = State::AwaitAnswer;
            } else {
                nothingSent();
            }
        },
        std::move(answer));
}

void HttpConnection::Private::acceptBody(AcceptBody accept) {
    const HttpMethod m = request.method();
    const bool bodyMethod = m == httpMethodPost || m == httpMethodPut || m == httpMethodPatch;
    if (!bodyMethod || request.head.contentLength <= 0 || !accept.complete) {
        nothingSent();
        return;
    }
    // Nothing is reserved for what the client only announces: the body grows as bytes come.
    body = std::make_unique<Body>(request.head.contentLength, limits::kBodyInMemoryBytes,
                                  settings.bodyFolder);
    bodyComplete = std::move(accept.complete);
    discardRemaining = 0;
    if (expectContinue) {
        static constexpr QByteArrayView kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        continueSent = true;
        if (writeBytes(kContinue.data(), kContinue.size(), false) < 0) {
            return;
        }
    }
    state = State::ReadBody;
}

// A verdict that sends nothing: the client would wait forever, so the connection ends.
void HttpConnection::Private::nothingSent() {
    closeAfter = true;
    guarded([&] { handler().requestDone(*q); });
    if (state != State::Closed) {
        beginClose();
    }
}

bool HttpConnection::Private::readBody() {
    bool progressed = false;
    while (state == State::ReadBody) {
        const qint64 want = body->expectedLength() - body->size();
        if (want > 0 && inBuf.isEmpty() && !readMore()) {
            return progressed;
        }
        const qint64 take = std::min<qint64>(want, inBuf.size());
        if (!body->append(QByteArrayView(inBuf.constData(), take))) {
            handlerFailed(QStringLiteral("BodyError"), body->errorString());
            return true;
        }
        inBuf.remove(0, take);
        progressed = true;
        if (body->complete()) {
            completeBody();
            return true;
        }
    }
    return progressed;
}

void HttpConnection::Private::completeBody() {
    state = State::HandleRequest;
    Answer answer = ServeDocument{};
    auto complete = std::move(bodyComplete);
    bodyComplete = nullptr;
    if (!guarded([&] { answer = complete(request, *body, *q); })) {
        return;
    }
    if (state == State::HandleRequest) {
        carryOut(std::move(answer));
    }
    // The body's temporary file stays until the answer is out: the answer may still read it.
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
    releaseAnswer();
    body.reset();
    bodyComplete = nullptr;
    closeAfter = true;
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

const Request& HttpConnection::request() const {
    return d->request;
}

const HttpServerSettings& HttpConnection::settings() const {
    return d->settings;
}

void HttpConnection::answer(Answer answer) {
    if (d->state != Private::State::AwaitAnswer || d->answered) {
        return;
    }
    d->state = Private::State::HandleRequest;
    d->carryOut(std::move(answer));
    d->run();
}

}  // namespace korvale::httpserver
