#pragma once

#include "platform/httpserver/answer.h"

#include <QPointer>
#include <QString>

#include <functional>

namespace korvale::httpserver {

class HttpConnection;

// How a handler that returned AnswerLater answers its request from a later event: the one way
// to do it. A copy is cheap and may be kept anywhere (a timer, a worker's job, a list of
// clients waiting for one result); it is used on the event loop's thread. Once the request has
// its answer, or its client has gone, every call does nothing, so a late result harms no one.
class Responder {
public:
    // Waits for nothing; every call does nothing.
    Responder() = default;

    // Whether the request still wants its answer: its client is there, it has none yet, and
    // its handler is still deciding or has returned AnswerLater.
    bool waiting() const;
    // Answers the request, once its handler has returned AnswerLater.
    void answer(Answer answer) const;
    // Serves the request's document, resolved again first: for a handler that made the file
    // meanwhile.
    void answerDocument() const;
    // Runs `build` and answers with what it returns. An exception escaping `build` takes the
    // server's one failure path, as one escaping a handler does: the standard 500 page, the
    // connection closed, HttpHandler::handlerFailed(). `build` is not run when nothing waits.
    void answerWith(const std::function<Answer()>& build) const;
    // The failure path for a handler that cannot answer.
    void fail(const QString& kind, const QString& message) const;

private:
    friend class HttpConnection;
    Responder(HttpConnection* connection, quint64 request);
    // Whether the request waits for its answer from here now.
    bool mayAnswer() const;

    QPointer<HttpConnection> m_connection;
    quint64 m_request = 0;
};

}  // namespace korvale::httpserver
