#pragma once

#include "platform/httpserver/answer.h"
#include "platform/httpserver/authstate.h"
#include "platform/httpserver/httpserver.h"
#include "platform/httpserver/request.h"

#include <QObject>

#include <memory>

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

    // Answers the current request from a later event, after the handler returned AnswerLater.
    // Does nothing when the request has its answer already or the connection is gone.
    void answer(Answer answer);
    // Answers the current request with its document (ServeDocument) after the handler made the
    // file meanwhile: the document is resolved again first, so the new file is what is served.
    void answerDocument();
    // For a handler that answered AnswerLater and then cannot answer: the standard 500 page and
    // the handler's failure report, as for an exception escaping a handler.
    void fail(const QString& kind, const QString& message);

private:
    class Private;
    std::unique_ptr<Private> m_d;
    friend class HttpServer;
};

}  // namespace korvale::httpserver
