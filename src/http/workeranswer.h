#pragma once

#include "platform/httpserver/answer.h"

#include <QPointer>

#include <functional>

class QObject;
class QThreadPool;

namespace korvale::httpserver {
class HttpConnection;
}

namespace korvale::http {

// Builds an answer on `workers` and gives it to `target` on `context`'s thread, so a page of any
// size holds up no other client. An exception from `build` fails the request as a library
// error. Nothing is answered to a client that has gone meanwhile.
void answerFromWorker(QThreadPool& workers, QObject* context,
                      QPointer<httpserver::HttpConnection> target,
                      std::function<httpserver::Answer()> build);

}  // namespace korvale::http
