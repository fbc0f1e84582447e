#pragma once

#include "platform/httpserver/answer.h"
#include "platform/httpserver/authstate.h"
#include "platform/httpserver/httpserver.h"
#include "platform/httpserver/request.h"
#include "platform/httpserver/responder.h"

#include <QObject>

#include <memory>

struct ssl_ctx_st;

namespace korvale::httpserver {

class Body;

// One accepted TCP connection: reads request heads and bodies, asks the handler for each
// request's answer and carries it out (files streamed in blocks as the socket drains, within
// the bandwidth limit).
class HttpConnection : public QObject {
    Q_OBJECT
public:
    explicit HttpConnection(HttpServer* server);
    ~HttpConnection() override;

    // The request being handled.
    const Request& request() const;
    // What the connection copied from the server when it was accepted.
    const HttpServerSettings& settings() const;
    // The authentication fields: those of the current request, and the NTLM session.
    AuthState& auth();
    // The accepted body of the current request, for work that goes on after the handler
    // returned AnswerLater: it stays valid for that work however the connection ends. Nothing
    // else touches it meanwhile.
    std::shared_ptr<Body> shareBody() const;

    // The way to answer the current request from a later event, after the handler returned
    // AnswerLater.
    Responder responder();

private:
    class Private;

    // What the server that accepted the connection does with it.
    // `peer`: the client's address. `tls`: the connection speaks TLS with this context.
    void start(QString peer, qintptr descriptor, const HttpServerSettings& settings, qint64 nowMs,
               ssl_ctx_st* tls);
    const QString& peer() const;
    // Reads, answers and writes as far as the socket allows.
    void run();
    // The bandwidth allowance may have come back.
    void resume(qint64 nowMs);
    // Closes the connection when it waited longer than its settings allow.
    void checkTimeouts(qint64 nowMs);
    // Nothing came yet: not one byte of a first request.
    bool neverSent() const;
    bool isClosed() const;
    void closeNow();
    // Drops the socket without telling the server (it is going away).
    void abandon();
    // The complete body's turn has come: its handler runs.
    void handleWaitingBody();

    std::unique_ptr<Private> m_d;
    friend class HttpServer;
    friend class Responder;
};

}  // namespace korvale::httpserver
