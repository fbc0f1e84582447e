#pragma once

#include "httpserver.h"
#include "httptypes.h"

#include <QByteArray>
#include <QHostAddress>
#include <QIODevice>
#include <QObject>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace korvale::httpserver {

// One accepted TCP connection: a state machine that reads request heads, asks the handler for
// a verdict, and answers (files streamed in blocks as the socket drains, within the bandwidth
// limit). A program may subclass it to carry per-connection fields.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    explicit HttpConnection(HttpServer* server);
    ~HttpConnection() override;

    // The request being handled.
    const RequestHead& request() const;
    QString method() const;   // "GET", "POST", ...
    QString path() const;     // raw target path, not decoded
    QString params() const;   // raw query, not decoded
    QString version() const;  // "HTTP/1.1"
    QList<QByteArray> requestHeader() const;
    QString peerAddr() const;  // dotted IPv4 text
    // The file the target resolves to (percent-decoded, "." and ".." resolved; for "/" the
    // document root itself, or its default document when it holds one).
    QString document() const;
    // The document exists and is not a folder.
    bool documentIsFile() const;

    // What the connection copied from the server when it was accepted.
    const HttpServerSettings& settings() const;

    // Answers (each sets `flags` to hgWillSendMySelf). An empty status means "200 OK", an
    // empty content type "text/html". `header` is extra header text, each line ended by CR LF.
    void answerString(HttpGetFlag& flags, const QByteArray& status, const QByteArray& contentType,
                      const QByteArray& header, const QByteArray& body);
    // The template `htmlFile` (relative to the template folder) with "<#name>" tags filled in.
    using Tags = std::vector<std::pair<QByteArray, QByteArray>>;
    void answerPage(HttpGetFlag& flags, const QByteArray& status, const QByteArray& header,
                    const QString& htmlFile, const Tags& tags);
    // Sends the stream given with setDocStream(). `contentType` is the type used when the
    // handler answers with hgSendStream ("text/html" when empty).
    void setDocStream(std::unique_ptr<QIODevice> stream, const QByteArray& contentType = {});
    void answerStream(HttpGetFlag& flags, const QByteArray& status, const QByteArray& header,
                      const QByteArray& contentType);
    // Sends the server's standard page for 400, 401, 403, 404 or 500 now.
    void answerStatusPage(int status);

    // Body intake, while the body was accepted with hgAcceptData.
    // Reads at most `max` bytes of the body that are available now; 0 when none are.
    // Never reads past the declared Content-Length.
    qint64 receive(char* buffer, qint64 max);
    // The body is complete: the connection goes back to reading request heads once the
    // handler has answered. A handler that has not answered when postedData() returns may
    // answer later (from another event); until then the connection waits, within the
    // transfer timeout. Body bytes not yet read are discarded.
    void postedDataReceived();

    // Drops what waits in the send buffer. When none of the answer went out yet, the handler
    // may answer afresh; otherwise the connection closes after what already went out.
    void discardSendBuffer();
    // Closes once pending output is sent.
    void closeDelayed();

private:
    class Private;
    std::unique_ptr<Private> d;
    friend class HttpServer;
};

}  // namespace korvale::httpserver
