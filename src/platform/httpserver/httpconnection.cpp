/*
 * Drives one HTTP connection through the state machine in HttpConnection::Private. A connection
 * reads a request head, hands it to the server's handler, may read a body, sends the answer, then
 * reads the next request or closes through Closing and Lingering. Socket signals and server calls
 * enter through run(), which repeats step() until no state makes progress; the server drives
 * timeouts through checkTimeouts and bandwidth pauses through resume. Handler calls go through
 * guarded, so an exception becomes a status page or a close. A Responder carries the connection
 * and a request number, and answers only while the connection's awaitsAnswer accepts that number.
 */
#include "platform/httpserver/httpconnection.h"

#include "platform/httpserver/document.h"
#include "platform/httpserver/httpconnection_p.h"
#include "platform/httpserver/httplimits.h"
#include "platform/httpserver/httpserver_p.h"
#include "platform/httpserver/requestparser.h"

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

// Gives an exception's type name for failure reports: demangled when possible, with the namespace
// in front of any template arguments removed. "std::runtime_error" gives "runtime_error", and
// "a::Foo<b::C>" gives "Foo<b::C>".
QString shortTypeName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    const qsizetype angle = name.indexOf(u'<');
    // With no "<", angle is -1 and the search starts from the end, so the last "::" is found.
    const qsizetype colons = name.lastIndexOf(QStringLiteral("::"), angle);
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
    return server->m_d->nowMs();
}

// Sets up the connection state from the given settings and records the settings generation, so
// beginRequest can tell later whether the server's settings changed. The socket is created with q
// as its parent.
void HttpConnection::Private::start(QString peerAddress, qintptr descriptor,
                                    const HttpServerSettings& s, qint64 nowMs, ssl_ctx_st* tls) {
    m_peer = std::move(peerAddress);
    settings = s;
    settingsGeneration = server->m_d->settingsGeneration;
    wire.clock = &server->m_d->clock;
    wire.throttle = BandwidthThrottle(s.bandwidthLimit, limits::kBandwidthIntervalMs);
    m_remaining = s.maxRequestsKeepAlive;
    wire.lastProgressMs = nowMs;
    m_startedMs = nowMs;
    auto* socket =
        new StreamSocket(static_cast<int>(descriptor), q, tls, &server->m_d->handshakeTurns);
    wire.socket = socket;
    const int one = 1;
    ::setsockopt(socket->descriptor(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    QObject::connect(socket, &StreamSocket::readyRead, q, [this] { run(); });
    // Written bytes count as progress, which resets the quiet time measured by checkTimeouts.
    QObject::connect(socket, &StreamSocket::bytesWritten, q, [this] {
        wire.lastProgressMs = now();
        run();
    });
    QObject::connect(socket, &StreamSocket::closed, q, [this] { closeNow(); });
}

// Runs only once. The socket's signals to q are cut before abort, so nothing reaches this
// connection again, and the server hears of the close exactly once.
void HttpConnection::Private::closeNow() {
    if (state == State::Closed) {
        return;
    }
    state = State::Closed;
    releaseAnswer();
    body.reset();
    bodyComplete = nullptr;
    if (wire.socket) {
        wire.socket->disconnect(q);
        wire.socket->abort();
    }
    if (!m_closedReported) {
        m_closedReported = true;
        server->m_d->connectionClosed(q);
    }
}

// Unlike closeNow, abandon releases no answer and does not tell the server.
void HttpConnection::Private::abandon() {
    if (wire.socket) {
        wire.socket->disconnect(q);
        wire.socket->abort();
    }
    state = State::Closed;
}

void HttpConnection::Private::run() {
    // A nested call, for example from a signal emitted while writing, only asks for another pass,
    // so step() never runs inside itself. The outer loop then goes around again.
    if (m_running) {
        m_rerun = true;
        return;
    }
    m_running = true;
    bool again = true;
    while (again && state != State::Closed) {
        m_rerun = false;
        again = step() || m_rerun;
    }
    m_running = false;
    // A connection paused by the bandwidth limit asks the server to wake it at the throttle's next
    // interval.
    scheduleResumeWhenPaused();
}

// Returns true when the state moved on or made progress and another step should follow at once.
bool HttpConnection::Private::step() {
    switch (state) {
        case State::ReadHead:
            return readHead();
        case State::ReadBody:
            return readBody();
        case State::Sending:
            return pump();
        case State::Closing:
            // The connection closes only after all output is flushed. It then shuts down its
            // writing side and keeps reading for a while.
            if (wire.socket->bytesToWrite() == 0) {
                wire.socket->shutdownWrite();
                state = State::Lingering;
                m_lingerStartMs = now();
                return true;
            }
            return false;
        case State::Lingering:
            reader.drain();
            return false;
        case State::HandleRequest:
        case State::BodyWaits:
        case State::AwaitAnswer:
        case State::Closed:
            return false;
    }
    return false;
}

// Each state has its own limit. During a TLS handshake, the head deadline counts from the
// connection's start. Between requests the keep-alive time applies. Once a head has begun, the
// head deadline counts from its first bytes. ReadBody checks the minimum upload rate. States that
// return early skip the general transfer timeout below; with transferTimeoutSec 30, 30001 ms
// without progress closes the connection.
void HttpConnection::Private::checkTimeouts(qint64 nowMs) {
    const qint64 quiet = nowMs - wire.lastProgressMs;
    switch (state) {
        case State::Closed:
            return;
        case State::Lingering:
            if (nowMs - m_lingerStartMs > kLingerMs) {
                closeNow();
            }
            return;
        case State::ReadHead:
            if (wire.socket->handshaking()) {
                if (settings.headDeadlineMs > 0 && nowMs - m_startedMs > settings.headDeadlineMs) {
                    closeNow();  // a TLS handshake that stalls or trickles
                }
                return;
            }
            if (reader.idle()) {
                // For example, keepAliveTimeSec 5 closes an idle connection after more than 5000
                // ms of quiet.
                if (settings.keepAliveTimeSec > 0 && quiet > settings.keepAliveTimeSec * 1000LL) {
                    closeNow();
                }
                return;
            }
            if (reader.headStartedMs() >= 0 && settings.headDeadlineMs > 0 &&
                nowMs - reader.headStartedMs() > settings.headDeadlineMs) {
                closeNow();  // a head that trickles in too slowly
                return;
            }
            break;
        case State::ReadBody:
            if (bodyTooSlow(nowMs)) {
                closeNow();  // an upload that trickles in too slowly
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

bool HttpConnection::Private::bodyTooSlow(qint64 nowMs) const {
    // When a bandwidth limit is set, the required rate is at most half of it. With
    // minBodyBytesPerSec 1000 and bandwidthLimit 1000, the rate is 500. Ten seconds into the body
    // (past the grace time), fewer than 5000 received bytes is too slow.
    qint64 minRate = settings.minBodyBytesPerSec;
    if (settings.bandwidthLimit > 0) {
        minRate = std::min(minRate, settings.bandwidthLimit / 2);
    }
    const qint64 elapsed = nowMs - bodyStartedMs;
    if (minRate <= 0 || !body || elapsed <= settings.bodyGraceMs) {
        return false;
    }
    return body->size() < minRate * elapsed / 1000;
}

void HttpConnection::Private::scheduleResumeWhenPaused() {
    if (wire.pausedForBandwidth && state != State::Closed) {
        server->m_d->scheduleResume(wire.throttle.nextIntervalAt());
    }
}

void HttpConnection::Private::resume(qint64 nowMs) {
    // A paused connection runs again only once the throttle's next interval has come. An early
    // call just schedules the wake-up again.
    if (wire.pausedForBandwidth && nowMs >= wire.throttle.nextIntervalAt()) {
        wire.pausedForBandwidth = false;
        run();
    } else {
        scheduleResumeWhenPaused();
    }
}

// --- Private: request intake -------------------------------------------------------------

bool HttpConnection::Private::readHead() {
    // The request is reset on every attempt, so a head that arrives in pieces is parsed again from
    // a fresh Request.
    request = Request{};
    switch (reader.readHead(request.head)) {
        case RequestReader::Status::Complete:
            beginRequest();
            return true;
        case RequestReader::Status::Error:
            // An error status of 0 closes the connection without an answer. Any other status gets
            // its status page, and the connection closes after it.
            if (reader.errorStatus() == 0) {
                closeNow();
                return true;
            }
            m_closeAfter = true;
            m_answered = false;
            sendStatusPage(reader.errorStatus());
            return true;
        case RequestReader::Status::NeedMore:
            break;
    }
    return false;
}

void HttpConnection::Private::beginRequest() {
    // Each request takes the server's settings as they are now: settings given to a running
    // server reach the next request of every open connection, as its document rules do. They
    // are copied only when they changed: a copy per request costs a tenth of a small file's.
    if (settingsGeneration != server->m_d->settingsGeneration) {
        settings = server->m_d->settings;
        settingsGeneration = server->m_d->settingsGeneration;
    }
    // Requests are counted down only when keep-alive is on. With maxRequestsKeepAlive 100, the
    // 100th request is the last one on the connection.
    if (settings.keepAliveTimeSec > 0) {
        --m_remaining;
    }
    ++requestNumber;
    const RequestHead& head = request.head;
    m_closeAfter = !head.keepAliveAsked || (settings.keepAliveTimeSec > 0 && m_remaining <= 0);
    m_answered = false;
    continueSent = false;
    // 100 Continue is considered only for HTTP/1.1 requests with a body and an exact
    // "100-continue" expectation.
    expectContinue = head.version != "HTTP/1.0" && head.contentLength > 0 &&
                     head.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0;
    // The body is skipped by default. Only acceptBody stops the skipping and keeps the bytes.
    reader.skip(head.contentLength);
    state = State::HandleRequest;
    wire.lastProgressMs = now();
    request.peer = m_peer;
    auth.beginRequest();
    // The HTTPS redirect is decided before the path is resolved or the method checked.
    if (settings.redirectHttpToHttps && !wire.socket->isEncrypted()) {
        sendHttpsRedirect();
        return;
    }
    request.document = resolveDocument(server->m_d->documentRules, head.path, &request.path);

    if (!methodAllowed(head.methodKind, settings)) {
        sendStatusPage(501);
        return;
    }
    Answer answer = ServeDocument{};
    // When the handler throws, handlerFailed has already answered, so nothing more is done here.
    if (!guarded([&] { answer = handler().handleRequest(request, *q); })) {
        return;
    }
    // The handler may already have answered or closed through q. The returned answer is used only
    // while the state is still HandleRequest.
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
                send(planTextAnswer(a, request.header("Accept"), headOnly()));
            } else if constexpr (std::is_same_v<A, TemplateAnswer>) {
                send(planTemplateAnswer(a, settings.templateDir, headOnly()));
            } else if constexpr (std::is_same_v<A, StreamAnswer>) {
                send(planStreamAnswer(std::move(a), headOnly()));
            } else if constexpr (std::is_same_v<A, StatusAnswer>) {
                sendStatusPage(a.status);
            } else if constexpr (std::is_same_v<A, AcceptBody>) {
                acceptBody(std::move(a));
            } else if constexpr (std::is_same_v<A, AnswerLater>) {
                state = State::AwaitAnswer;
            } else {
                // Any other kind of answer sends nothing and ends the connection.
                nothingSent();
            }
        },
        std::move(answer));
}

void HttpConnection::Private::acceptBody(AcceptBody accept) {
    const HttpMethod m = request.method();
    const bool bodyMethod = m == HttpMethod::Post || m == HttpMethod::Put || m == HttpMethod::Patch;
    // A body is kept only for POST, PUT or PATCH with a positive Content-Length and a completion
    // callback. Anything else ends the connection.
    if (!bodyMethod || request.head.contentLength <= 0 || !accept.complete) {
        nothingSent();
        return;
    }
    // Nothing is reserved for what the client only announces: the body grows as bytes come.
    body = accept.continued
               ? std::make_shared<Body>(request.head.contentLength, std::move(accept.continued))
               : std::make_shared<Body>(request.head.contentLength,
                                        accept.toFile ? 0 : limits::kBodyInMemoryBytes,
                                        settings.bodyFolder, server->m_d->bodyMemory,
                                        accept.toFile ? 0 : accept.memoryLimit);
    bodyComplete = std::move(accept.complete);
    reader.stopSkipping();
    // The client that asked for 100 Continue hears it only once its body is accepted. A failed
    // write closes the connection.
    if (expectContinue) {
        static constexpr QByteArrayView kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        continueSent = true;
        if (!writer.writeNow(kContinue, false)) {
            closeNow();
            return;
        }
    }
    state = State::ReadBody;
    bodyStartedMs = now();
}

// A verdict that sends nothing: the client would wait forever, so the connection ends.
void HttpConnection::Private::nothingSent() {
    m_closeAfter = true;
    // The handler is told the request is done before the close starts. The state is checked again
    // because that call may already have closed the connection.
    guarded([&] { handler().requestDone(*q); });
    if (state != State::Closed) {
        beginClose();
    }
}

bool HttpConnection::Private::readBody() {
    switch (reader.readBody(*body)) {
        case RequestReader::Status::Complete:
            completeBody();
            return true;
        case RequestReader::Status::Error:
            // A full disk is the server's want of room, not its failure.
            handlerFailed(QStringLiteral("BodyError"), body->errorString(),
                          body->diskFull() ? 507 : 500);
            return true;
        case RequestReader::Status::NeedMore:
            break;
    }
    return false;
}

void HttpConnection::Private::completeBody() {
    state = State::BodyWaits;
    // The server calls handleWaitingBody later. The connection stays in BodyWaits until then.
    server->m_d->handleBodyInTurn(q);
}

void HttpConnection::Private::handleWaitingBody() {
    if (state != State::BodyWaits) {
        return;  // closed meanwhile
    }
    state = State::HandleRequest;
    Answer answer = ServeDocument{};
    // The callback is moved out and cleared before it runs, so it runs at most once.
    auto complete = std::move(bodyComplete);
    bodyComplete = nullptr;
    if (guarded([&] { answer = complete(request, *body, *q); }) && state == State::HandleRequest) {
        carryOut(std::move(answer));
    }
    // The body's temporary file stays until the answer is out: the answer may still read it.
    run();  // sends the answer, then reads the next request
}

// Returns false after any exception; by then handlerFailed has turned it into a status page or a
// close.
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

void HttpConnection::Private::handlerFailed(const QString& kind, const QString& message,
                                            int status) {
    if (state == State::Closed) {
        return;
    }
    // A status page can replace the answer only while no byte of it has been written and no close
    // is under way. Otherwise the only thing left is to close.
    const bool untouched = writer.bytesOut() == 0;
    releaseAnswer();
    body.reset();
    bodyComplete = nullptr;
    m_closeAfter = true;
    if (untouched && state != State::Closing && state != State::Lingering) {
        m_answered = false;
        state = State::AwaitAnswer;
        sendStatusPage(status);
    } else {
        closeNow();
    }
    // The handler hears of the failure after the connection has been dealt with.
    try {
        handler().handlerFailed(*q, kind, message);
    } catch (...) {
        // A failing failure report has nobody left to tell.
    }
}

// --- Private: answers that come later -----------------------------------------------------

void HttpConnection::Private::answerLater(Answer answer) {
    // Later answers are taken only while the connection awaits one. HandleRequest lets carryOut
    // treat the answer like an immediate one, and run() then sends it.
    if (!awaiting()) {
        return;
    }
    state = State::HandleRequest;
    carryOut(std::move(answer));
    run();
}

void HttpConnection::Private::answerDocumentLater() {
    if (!awaiting()) {
        return;
    }
    // The document is resolved again at answer time, with the server's current document rules.
    request.document =
        resolveDocument(server->m_d->documentRules, request.head.path, &request.path);
    answerLater(ServeDocument{});
}

void HttpConnection::Private::failLater(const QString& kind, const QString& message) {
    if (!awaiting()) {
        return;
    }
    handlerFailed(kind, message);
    run();
}

// --- Public interface --------------------------------------------------------------------

HttpConnection::HttpConnection(HttpServer* server)
    : QObject(server), m_d(std::make_unique<Private>(this, server)) {}

// Defined here, where Private is a complete type, as std::unique_ptr needs for the destructor.
HttpConnection::~HttpConnection() = default;

const Request& HttpConnection::request() const {
    return m_d->request;
}

const HttpServerSettings& HttpConnection::settings() const {
    return m_d->settings;
}

AuthState& HttpConnection::auth() {
    return m_d->auth;
}

// The shared pointer lets a holder keep the body alive after the connection resets its own.
std::shared_ptr<Body> HttpConnection::shareBody() const {
    return m_d->body;
}

// The responder is stamped with the current request's number.
Responder HttpConnection::responder() {
    return Responder(this, m_d->requestNumber);
}

// --- For the server ----------------------------------------------------------------------

void HttpConnection::start(QString peer, qintptr descriptor, const HttpServerSettings& settings,
                           qint64 nowMs, ssl_ctx_st* tls) {
    m_d->start(std::move(peer), descriptor, settings, nowMs, tls);
}

const QString& HttpConnection::peer() const {
    return m_d->peer();
}

void HttpConnection::run() {
    m_d->run();
}

void HttpConnection::resume(qint64 nowMs) {
    m_d->resume(nowMs);
}

void HttpConnection::checkTimeouts(qint64 nowMs) {
    m_d->checkTimeouts(nowMs);
}

bool HttpConnection::neverSent() const {
    return m_d->neverSent();
}

bool HttpConnection::isClosed() const {
    return m_d->isClosed();
}

void HttpConnection::closeNow() {
    m_d->closeNow();
}

void HttpConnection::abandon() {
    m_d->abandon();
}

void HttpConnection::handleWaitingBody() {
    m_d->handleWaitingBody();
}

// --- Responder ---------------------------------------------------------------------------

Responder::Responder(HttpConnection* connection, quint64 request)
    : m_connection(connection), m_request(request) {}

bool Responder::waiting() const {
    return m_connection && m_connection->m_d->wantsAnswer(m_request);
}

bool Responder::mayAnswer() const {
    return m_connection && m_connection->m_d->awaitsAnswer(m_request);
}

void Responder::answer(Answer answer) const {
    if (mayAnswer()) {
        m_connection->m_d->answerLater(std::move(answer));
    }
}

void Responder::answerDocument() const {
    if (mayAnswer()) {
        m_connection->m_d->answerDocumentLater();
    }
}

void Responder::answerWith(const std::function<Answer()>& build) const {
    if (!mayAnswer()) {
        return;
    }
    HttpConnection::Private& d = *m_connection->m_d;
    Answer built = ServeDocument{};
    // answer() checks mayAnswer again, so a build that answered or closed the connection itself is
    // not answered twice.
    if (d.guarded([&] { built = build(); })) {
        answer(std::move(built));
    } else {
        // After a thrown build, run() lets the connection go on with what handlerFailed left.
        d.run();
    }
}

void Responder::fail(const QString& kind, const QString& message) const {
    if (mayAnswer()) {
        m_connection->m_d->failLater(kind, message);
    }
}

}  // namespace korvale::httpserver
