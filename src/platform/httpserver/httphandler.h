#pragma once

#include "platform/httpserver/answer.h"
#include "platform/httpserver/request.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace korvale::httpserver {

class HttpConnection;

// What the program supplies to the server: the answer to each request, and notices of what
// the server does. Every method has a default, so a handler overrides only what it cares
// about. All calls come from the thread of the event loop.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;

    // The request head is complete and its document resolved.
    virtual Answer handleRequest(const Request&, HttpConnection&) { return ServeDocument{}; }

    // Head lines that every answer to `request` carries besides its own, whatever answers it
    // (a route, a file, a standard page): the site's policies. The text must outlive the
    // answer's head (a constant).
    virtual QByteArrayView policyLines(const Request&) const { return {}; }

    // The server chose `contentType` for the file it is about to send.
    virtual void fileAnswer(const Request&, const QString& /*fileName*/,
                            QByteArray& /*contentType*/) {}
    virtual void requestDone(HttpConnection&) {}

    virtual void clientConnect(HttpConnection&) {}
    virtual void clientDisconnect(HttpConnection&) {}
    virtual void serverStarted() {}
    virtual void serverStopped() {}

    // An exception escaped one of the calls above or a body's completion. The server has
    // already answered "500 Internal Server Error" and is closing that connection.
    virtual void handlerFailed(HttpConnection&, const QString& /*kind*/,
                               const QString& /*message*/) {}
};

}  // namespace korvale::httpserver
