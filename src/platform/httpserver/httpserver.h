#pragma once

#include "platform/httpserver/httphandler.h"
#include "platform/httpserver/httplimits.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace korvale::tls {
class ServerContext;
}

namespace korvale::httpserver {

class HttpConnection;

// What the server works with; a connection takes them again at each request it begins.
struct HttpServerSettings {
    QString docRoot;  // without trailing separator, "." and ".." resolved
    QString defaultDoc = QStringLiteral("index.html");
    QString templateDir;
    QString port = QStringLiteral("9021");  // a number or a service name
    // The TLS listener's port (a number or a service name); empty: none. It needs a TLS
    // context (setTlsContext) to start.
    QString httpsPort;
    // The plain listener answers every request with 308 to the same target on the TLS port.
    bool redirectHttpToHttps = false;
    bool allowDirList = false;
    bool allowOutsideRoot = false;
    int keepAliveTimeSec = 10;        // idle timeout; 0 disables it and the request limit
    int maxRequestsKeepAlive = 100;   // requests per connection
    qint64 bandwidthLimit = 1000000;  // bytes per second per connection, both ways; 0 = none
    int transferTimeoutSec = 300;     // no progress while a request or answer is in progress
    int headDeadlineMs = limits::kHeadDeadlineMs;             // from a head's first byte to its end
    qint64 minBodyBytesPerSec = limits::kMinBodyBytesPerSec;  // 0: no minimum
    int bodyGraceMs = limits::kBodyGraceMs;
    int maxConnections = limits::kMaxConnections;  // also kept below the descriptor limit
    int maxConnectionsPerAddress = limits::kMaxConnectionsPerAddress;
    int reservedDescriptors = limits::kReservedDescriptors;  // kept from the connection total
    QString bodyFolder;  // where bodies too large for memory are received; empty: the system's
    // Methods taken beside GET, HEAD and POST; a method switched off gets 501.
    bool allowOptions = true;
    bool allowPut = true;
    bool allowDelete = true;
    bool allowTrace = true;
    bool allowPatch = true;
};

// HTTP/1.1 server on all IPv4 interfaces. Knows nothing of the program: it parses each request
// once, resolves its document once (see resolveDocument), asks the HttpHandler for the answer
// and carries it out.
// An exception escaping a handler call gives "500 Internal Server Error" (when nothing of the
// answer went out yet), closes the connection and calls HttpHandler::handlerFailed().
// Requests the server refuses itself, answered with the status and then closed: 400 malformed
// or over-long request line, bad or missing Content-Length on POST/PUT/PATCH; 431 head over
// 64 KiB or over 100 header lines; 411 a chunked request body; 501 another transfer coding,
// CONNECT, an unknown method or one switched off in the settings; 505 an HTTP version other
// than 1.x.
// Connections beyond maxConnectionsPerAddress from one address are closed as soon as they are
// accepted; so are those from an address holding several once the table is nearly full (its
// last part is kept for addresses holding few). When the table is full, the oldest connection
// that has not sent a byte is closed to make room; with none, the new one is closed.
// limitNotice() tells of these at most once a minute. When accept() itself fails (no
// descriptors left), accepting pauses with a growing back-off.
// A folder asked for without a trailing "/" is served like the folder with it (its default
// document or listing); listing links are absolute, so they work either way.
// With a TLS port and context, a second listener takes TLS connections (see tls::ServerContext
// for the protocol choices); they are served exactly as plain ones, and every answer on them
// carries "Strict-Transport-Security: max-age=31536000". A TLS handshake must be done within the
// head deadline, or the connection is closed.
// Creating a server sets SIGPIPE to be ignored when it has its default action (sendfile()
// cannot suppress it per call).
class HttpServer : public QObject {
    Q_OBJECT
public:
    explicit HttpServer(QObject* parent = nullptr);
    ~HttpServer() override;

    void setHandler(HttpHandler* handler);
    HttpHandler* handler() const;
    // Given while running, the settings reach the next request of every connection; the
    // listeners keep their ports until the next start.
    void setSettings(const HttpServerSettings& settings);
    const HttpServerSettings& settings() const;

    struct StartError {
        bool addressInUse = false;
        QString kind;  // a short class name of the error, e.g. "SocketError"
        QString message;
    };
    // The certificate and protocol settings for TLS connections. Replacing it while running
    // serves new connections with the new one; those open keep theirs until they end.
    void setTlsContext(std::shared_ptr<tls::ServerContext> context);
    std::shared_ptr<tls::ServerContext> tlsContext() const;

    // Starts listening (on both ports when a TLS port is set); false with `error` filled when that fails. Starting while listening
    // does nothing and returns true.
    bool start(StartError* error = nullptr);
    // Closes the listening socket and disconnects every client.
    void stop();
    bool isListening() const;
    quint16 listeningPort() const;
    // The TLS listener's port; 0 when there is none.
    quint16 httpsListeningPort() const;
    int clientCount() const;

Q_SIGNALS:
    void serverStarted();
    void serverStopped();
    void clientConnected(korvale::httpserver::HttpConnection* connection);
    void clientDisconnected(korvale::httpserver::HttpConnection* connection);
    // A connection limit was reached or accept() failed; at most once a minute for each kind.
    void limitNotice(const QString& text);

private:
    class Private;
    Private* m_d;
    friend class HttpConnection;
};

}  // namespace korvale::httpserver
