#pragma once

#include "platform/httpserver/responder.h"

#include <functional>

class QObject;
class QThreadPool;

namespace korvale::http {

// Builds an answer on `workers` and gives it to `responder` on `context`'s thread, so a page of
// any size holds up no other client. An exception from `build` takes the server's failure path
// for the request. Nothing is answered to a client that has gone meanwhile.
void answerFromWorker(QThreadPool& workers, QObject* context, httpserver::Responder responder,
                      std::function<httpserver::Answer()> build);

}  // namespace korvale::http
