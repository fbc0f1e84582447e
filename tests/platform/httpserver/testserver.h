#pragma once

// A real server on 127.0.0.1 in its own thread, a handler with a few test routes, and a raw
// socket client, for the integration tests.
#include "platform/httpserver/body.h"
#include "platform/httpserver/httpconnection.h"
#include "platform/httpserver/httpserver.h"
#include "platform/httpserver/router.h"

#include <QByteArray>
#include <QMutex>
#include <QSemaphore>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvale::httpserver::test {

// What the handler saw; read by the test thread.
struct HandlerLog {
    QMutex mutex;
    int bodiesCompleted = 0;
    QByteArray lastBody;
    bool lastBodyInFile = false;
    QString lastBodyFile;
    QString failedKind;
    QString failedMessage;
    int mimeCalls = 0;
    int connects = 0;
    int disconnects = 0;
    QStringList notices;  // limitNotice() texts
    QStringList events;   // "block", "post" and "mark" in the order the server handled them
    // "/block" holds the server's thread from its start until the test releases it (ten
    // seconds at most), as heavy work would.
    QSemaphore blockEntered;
    QSemaphore blockRelease;
    // The responders of "/held" and "/kept", in the order of their requests, and the connection
    // of the last "/held"; used on the server's thread only.
    std::vector<Responder> held;
    QPointer<HttpConnection> heldConnection;
    bool heldWaitingInHandler = false;  // what the responder of "/held" said in the handler
    // When a client disconnects, every held responder is tried (answer, a throwing answer,
    // fail), as a slow job finishing just then would.
    bool answerHeldOnDisconnect = false;
};

// A route table with a few test routes.
class TestHandler : public Router {
public:
    // The largest body of a route that declares none; above the bodies the tests send.
    static constexpr qint64 kGeneralBodyLimit = 512LL * 1024 * 1024;
    // What "/options/inmemory" holds in memory: more than a body's usual size.
    static constexpr qint64 kLargerInMemory = 8 * 1024 * 1024;

    explicit TestHandler(HandlerLog& log);
    void fileAnswer(const Request&, const QString& fileName, QByteArray& type) override;
    void clientConnect(HttpConnection&) override;
    void clientDisconnect(HttpConnection&) override;
    void handlerFailed(HttpConnection&, const QString& kind, const QString& message) override;

private:
    void note(const QString& event);
    HandlerLog& m_log;
};

class ServerThread : public QThread {
public:
    explicit ServerThread(HttpServerSettings settings) : m_settings(std::move(settings)) {}
    ~ServerThread() override;
    // Starts the thread and waits until the server listens; the port.
    quint16 startServer();
    int clientCount();
    // Runs `call` with the server on its own thread and waits for it.
    void onServer(const std::function<void(HttpServer&)>& call);
    HandlerLog log;

protected:
    void run() override;

private:
    HttpServerSettings m_settings;
    std::atomic<int> m_port{-1};
    QSemaphore m_started;  // the server listens, or could not
    HttpServer* m_server = nullptr;
};

// Blocking POSIX socket client with timeouts, for bytes that curl would hide.
class RawClient {
public:
    // Connects from `source` (host byte order; 0: the system's choice), e.g. 127.0.0.2 to
    // play another client address.
    explicit RawClient(quint16 port, quint32 source = 0);
    ~RawClient();
    bool ok() const { return m_fd >= 0; }
    void send(const QByteArray& bytes);
    // One whole answer (head and Content-Length body); empty on timeout or close.
    QByteArray readAnswer(bool headOnly = false, int timeoutMs = 10000);
    // Reads until the server closes; true when it did within the time.
    bool waitClosed(int timeoutMs = 10000);
    // Reads up to `n` bytes; fewer on timeout or close.
    QByteArray readBytes(qsizetype n, int timeoutMs = 10000);
    void resetAbruptly();  // closes with a reset instead of a FIN
    int fd() const { return m_fd; }

private:
    bool fill(int timeoutMs);
    int m_fd = -1;
    QByteArray m_buffer;
    bool m_eof = false;
};

QByteArray headerValue(const QByteArray& answer, const QByteArray& name);
QByteArray answerBody(const QByteArray& answer);
int answerStatus(const QByteArray& answer);

}  // namespace korvale::httpserver::test
