#pragma once

#include "httphandler.h"

#include <QObject>
#include <QString>

#include <functional>

namespace korvale::httpserver {

class HttpConnection;

// What a connection copies from the server when it is accepted.
struct HttpServerSettings {
    QString docRoot;  // without trailing separator, "." and ".." resolved
    QString defaultDoc = QStringLiteral("index.html");
    QString templateDir;
    QString port = QStringLiteral("9021");  // a number or a service name
    bool allowDirList = false;
    bool allowOutsideRoot = false;
    int keepAliveTimeSec = 10;        // idle timeout; 0 disables it and the request limit
    int maxRequestsKeepAlive = 100;   // requests per connection
    qint64 bandwidthLimit = 1000000;  // bytes per second per connection, both ways; 0 = none
    int transferTimeoutSec = 300;     // no progress while a request or answer is in progress
};

// HTTP/1.1 server on all IPv4 interfaces. Knows nothing of the program: it parses requests,
// asks the HttpHandler for a verdict and acts on it.
//
// Presets of `flags` on entry to the handler:
//  GET/HEAD: hg403 when the resolved file lies outside the document root and that is not
//            allowed; else hgSendDirList when listing is allowed and the path is a folder;
//            else hgSendDoc.
//  POST/PUT/PATCH: hg403 when outside the root and not allowed, else hg404.
//  DELETE/OPTIONS/TRACE: hgSendDoc.
// Acting on `flags` after the handler returns:
//  hgSendDoc: GET/HEAD the file (404 when it is no regular file), OPTIONS and TRACE their
//             standard answers, DELETE 403 (the server deletes nothing), POST/PUT/PATCH 404.
//  hgWillSendMySelf: nothing; the handler has answered or answers later (transfer timeout).
//  hg501, and hgAcceptData outside POST/PUT/PATCH: nothing is sent and the connection closes,
//             so that no client waits for an answer that never comes.
// An exception escaping a handler call gives "500 Internal Server Error" (when nothing of the
// answer went out yet), closes the connection and calls HttpHandler::handlerFailed().
// Requests the server refuses itself, answered with the status and then closed: 400 malformed
// or over-long request line, bad or missing Content-Length on POST/PUT/PATCH; 431 head over
// 64 KiB or over 100 header lines; 411 a chunked request body; 501 another transfer coding,
// CONNECT or an unknown method; 505 an HTTP version other than 1.x.
// A folder asked for without a trailing "/" is served like the folder with it (its default
// document or listing); listing links are absolute, so they work either way.
// Creating a server sets SIGPIPE to be ignored when it has its default action (sendfile()
// cannot suppress it per call).
class HttpServer : public QObject {
    Q_OBJECT
public:
    using ConnectionFactory = std::function<HttpConnection*(HttpServer* server)>;

    explicit HttpServer(QObject* parent = nullptr);
    ~HttpServer() override;

    void setHandler(HttpHandler* handler);
    HttpHandler* handler() const;
    void setSettings(const HttpServerSettings& settings);
    const HttpServerSettings& settings() const;
    // Makes the object for each accepted connection (a subclass may carry the program's
    // per-connection fields); by default a plain HttpConnection.
    void setConnectionFactory(ConnectionFactory factory);

    struct StartError {
        bool addressInUse = false;
        QString kind;  // a short class name of the error, e.g. "SocketError"
        QString message;
    };
    // Starts listening; false with `error` filled when that fails. Starting while listening
    // does nothing and returns true.
    bool start(StartError* error = nullptr);
    // Closes the listening socket and disconnects every client.
    void stop();
    bool isListening() const;
    quint16 listeningPort() const;
    int clientCount() const;

Q_SIGNALS:
    void serverStarted();
    void serverStopped();
    void clientConnected(korvale::httpserver::HttpConnection* connection);
    void clientDisconnected(korvale::httpserver::HttpConnection* connection);

private:
    class Private;
    Private* d;
    friend class HttpConnection;
};

}  // namespace korvale::httpserver
