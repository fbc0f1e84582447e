#pragma once

#include "platform/httpserver/answerplan.h"
#include "platform/httpserver/answerwriter.h"
#include "platform/httpserver/body.h"
#include "platform/httpserver/httpconnection.h"
#include "platform/httpserver/requestreader.h"
#include "platform/httpserver/wire.h"

namespace korvale::httpserver {

// The connection's state. A request goes from the socket (StreamSocket) through the request
// reader (RequestReader, parseRequestHead) to the intake here (httpconnection.cpp), which asks
// the handler for an Answer; the planning functions (answerplan.h) turn that into an AnswerPlan,
// and the answer side (httpconnection_answers.cpp) writes it through the AnswerWriter.
class HttpConnection::Private {
public:
    // Where the connection is; run() steps until the state stops changing.
    enum class State {
        ReadHead,       // waiting for (the rest of) a request head; discards refused bodies first
        HandleRequest,  // the handler is deciding
        ReadBody,       // an accepted body is coming in
        BodyWaits,      // the body is in, its handler waits for its turn (HttpServer)
        AwaitAnswer,    // the handler will answer later
        Sending,        // an answer is going out
        Closing,        // sending what is left, then closing
        Lingering,      // our side shut down; reading until the peer closes
        Closed,
    };

    Private(HttpConnection* q, HttpServer* server);
    ~Private();

    // Life of the connection, for the server (through HttpConnection).
    // `tls`: the connection speaks TLS with this context.
    void start(QString peerAddress, qintptr descriptor, const HttpServerSettings& settings,
               qint64 nowMs, ssl_ctx_st* tls = nullptr);
    void run();
    void checkTimeouts(qint64 nowMs);
    void resume(qint64 nowMs);
    void closeNow();
    // Drops the socket without telling the server (it is going away).
    void abandon();
    bool isClosed() const { return state == State::Closed; }
    const QString& peer() const { return m_peer; }
    // Waiting for a first request that not one byte of has come: what a client that only
    // holds a slot looks like.
    bool neverSent() const {
        return state == State::ReadHead && !wire.received && wire.socket &&
               !wire.socket->mayHaveData();
    }
    // Runs the handler of a body that waited for its turn.
    void handleWaitingBody();

    // Answers that come later (HttpConnection, Responder).
    // Whether request number `number` waits for an answer from a Responder.
    bool awaitsAnswer(quint64 number) const { return number == requestNumber && awaiting(); }
    // Whether request number `number` still wants its answer: its handler is deciding or it
    // waits.
    bool wantsAnswer(quint64 number) const {
        return number == requestNumber && !m_answered &&
               (state == State::HandleRequest || state == State::AwaitAnswer);
    }
    void answerLater(Answer answer);
    // The document the request path resolves to now.
    void answerDocumentLater();
    void failLater(const QString& kind, const QString& message);
    // Runs a handler call; an exception escaping it becomes a 500 answer and handlerFailed().
    template <typename F>
    bool guarded(F&& call) {
        using Call = std::remove_reference_t<F>;
        return guardedCall([](void* c) { (*static_cast<Call*>(c))(); }, &call);
    }

    // What the request intake and the answer side share.
    HttpConnection* q;
    HttpServer* server;
    HttpServerSettings settings;
    quint64 settingsGeneration = 0;  // the server's settings that `settings` copies
    Wire wire;
    RequestReader reader{wire};
    AnswerWriter writer{wire};

    State state = State::ReadHead;
    // The request and its accepted body.
    Request request;
    AuthState auth;
    std::shared_ptr<Body> body;
    qint64 bodyStartedMs = 0;
    std::function<Answer(const Request&, Body&, HttpConnection&)> bodyComplete;
    bool expectContinue = false;  // the client waits for "100 Continue" before its body
    bool continueSent = false;
    // Counts the requests of the connection: a Responder answers only the one it was made for.
    quint64 requestNumber = 0;

private:
    HttpHandler& handler() const;
    qint64 now() const;
    // The current request waits for an answer from a Responder.
    bool awaiting() const { return state == State::AwaitAnswer && !m_answered; }
    // The body has been coming in for longer than its grace period, below the minimum rate.
    bool bodyTooSlow(qint64 nowMs) const;

    // Request intake (httpconnection.cpp).
    bool step();
    bool readHead();
    bool readBody();
    void beginRequest();
    void carryOut(Answer answer);
    void acceptBody(AcceptBody accept);
    void completeBody();
    void nothingSent();
    bool guardedCall(void (*call)(void*), void* context);
    // `status`: the page sent when nothing went out yet.
    void handlerFailed(const QString& kind, const QString& message, int status = 500);
    // After a read or write: wakes the connection when the bandwidth allowance returns.
    void scheduleResumeWhenPaused();

    // Answers (httpconnection_answers.cpp).
    // A refused body the client may still send after waiting for "100 Continue".
    void settleRefusedBody();
    bool headOnly() const;
    bool canAnswer() const;
    void startAnswer(QByteArray headBytes, std::vector<BodyPart> body, int fileFd = -1,
                     std::shared_ptr<QIODevice> stream = {});
    // Writes the plan's head with the connection's lines, then its body.
    void send(AnswerPlan plan);
    void sendStatusPage(int status);
    void serveDocument();
    // 308 to the same target on the TLS port.
    void sendHttpsRedirect();
    bool pump();
    void finishAnswer();
    void beginClose();
    void releaseAnswer();

    QString m_peer;  // the client's address
    // run() is stepping; a wake-up meanwhile makes it step once more.
    bool m_running = false;
    bool m_rerun = false;
    bool m_closedReported = false;
    qint64 m_startedMs = 0;
    qint64 m_lingerStartMs = 0;
    // Requests the connection still takes, and whether it closes after the current answer.
    int m_remaining = 0;
    bool m_closeAfter = false;
    // The current request's answer has begun.
    bool m_answered = false;
};

}  // namespace korvale::httpserver
