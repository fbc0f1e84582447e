#pragma once

#include "httptypes.h"

#include <QByteArray>
#include <QString>

namespace korvale::httpserver {

class HttpConnection;

// What the program supplies to the server. Every method has a do-nothing default, so a handler
// overrides only the events it cares about. All calls come from the thread of the event loop.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;

    // Entered once the request head is complete; `flags` is preset by the server (see
    // HttpServer) and tells it afterwards how to answer.
    virtual void getDocument(HttpConnection&, HttpGetFlag&) {}
    virtual void headDocument(HttpConnection&, HttpGetFlag&) {}
    // POST, PUT and PATCH are entered only with a valid Content-Length of 0 or more; setting
    // hgAcceptData makes the server deliver the body through postedData(), any other verdict
    // makes it discard the body and answer as the verdict says.
    virtual void postDocument(HttpConnection&, HttpGetFlag&) {}
    virtual void putDocument(HttpConnection&, HttpGetFlag&) {}
    virtual void patchDocument(HttpConnection&, HttpGetFlag&) {}
    virtual void deleteDocument(HttpConnection&, HttpGetFlag&) {}
    virtual void optionsDocument(HttpConnection&, HttpGetFlag&) {}
    virtual void traceDocument(HttpConnection&, HttpGetFlag&) {}

    // Body bytes of an accepted body are waiting: read them with HttpConnection::receive() and
    // call HttpConnection::postedDataReceived() once the whole body is in.
    virtual void postedData(HttpConnection&) {}

    // The server chose `contentType` for `fileName`, which it is about to send.
    virtual void mimeContentType(HttpConnection&, const QString& /*fileName*/,
                                 QByteArray& /*contentType*/) {}
    virtual void requestDone(HttpConnection&) {}

    virtual void clientConnect(HttpConnection&) {}
    virtual void clientDisconnect(HttpConnection&) {}
    virtual void serverStarted() {}
    virtual void serverStopped() {}

    // An exception escaped one of the calls above. The server has already answered
    // "500 Internal Server Error" and is closing that connection.
    virtual void handlerFailed(HttpConnection&, const QString& /*kind*/,
                               const QString& /*message*/) {}
};

}  // namespace korvale::httpserver
