/*
 * TestHandler registers routes covering each kind of handler outcome: throwing, text, template,
 * stream, deferred answers and accepted bodies. It records what happens in a HandlerLog shared
 * with the test, always under its mutex. ServerThread runs an HttpServer on its own thread on a
 * free port, and startServer waits for it to listen; clientCount and onServer run calls on that
 * thread and block until they finish. RawClient speaks raw TCP from the test side and buffers
 * incoming bytes, so readAnswer can split off one answer at a time. headerValue, answerBody and
 * answerStatus pick those raw answers apart.
 */
#include "testserver.h"

#include <QBuffer>
#include <QMutexLocker>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace korvale::httpserver::test {

namespace {

// Thrown by the /throwother route.
struct CustomError {};  // not derived from std::exception

}  // namespace

TestHandler::TestHandler(HandlerLog& log) : m_log(log) {
    // Shorthand for a GET-only route matched on an exact path.
    const auto get = [this](const char* path, Handler handler) {
        add({HttpMethod::Get}, pathIs(QString::fromLatin1(path)), std::move(handler));
    };
    get("/throw",
        [](const Request&, HttpConnection&) -> Answer { throw std::runtime_error("boom"); });
    get("/throwother", [](const Request&, HttpConnection&) -> Answer { throw CustomError{}; });
    add({HttpMethod::Get, HttpMethod::Head}, pathIs("/answer"),
        [](const Request& r, HttpConnection&) -> Answer {
            // The body echoes the request's params after "answered ", and the third field adds a
            // header line that already ends in CRLF.
            return TextAnswer{{}, {}, "X-Test: yes\r\n", "answered " + r.head.params};
        });
    get("/page", [](const Request&, HttpConnection&) -> Answer {
        // The "<b>" value lets a test check how markup inside a tag value reaches the page.
        return TemplateAnswer{{}, {}, "page.html", {{"NOW", "the-time"}, {"who", "<b>"}}};
    });
    get("/missingpage", [](const Request&, HttpConnection&) -> Answer {
        return TemplateAnswer{{}, {}, "nosuch.html", {}};
    });
    get("/stream", [](const Request&, HttpConnection&) -> Answer {
        auto buffer = std::make_shared<QBuffer>();
        // 300000 bytes exceed RawClient's 65536-byte read chunk, so the client needs several reads
        // to take the whole answer.
        buffer->setData(QByteArray(300000, 's'));
        buffer->open(QIODevice::ReadOnly);
        return StreamAnswer{buffer, {}, {}, "text/plain"};
    });
    // Handlers that hold the server's thread, as heavy work would, and one that only notes
    // when it was answered.
    get("/block", [this](const Request&, HttpConnection&) -> Answer {
        // Signals the test that the handler has started, then holds the server's thread until the
        // test releases it or 10 seconds pass; the note is made either way.
        m_log.blockEntered.release();
        m_log.blockRelease.tryAcquire(1, 10000);
        note("block");
        return TextAnswer{{}, "text/plain", {}, "blocked"};
    });
    add({HttpMethod::Post}, pathIs("/slowpost"), [this](const Request&, HttpConnection&) -> Answer {
        // The inner callback runs only after the body has been taken in, so the sleep comes after
        // reading the body.
        return AcceptBody{[this](const Request&, Body&, HttpConnection&) -> Answer {
            QThread::msleep(40);  // the work itself, not a wait
            note("post");
            return TextAnswer{{}, "text/plain", {}, "posted"};
        }};
    });
    get("/mark", [this](const Request&, HttpConnection&) -> Answer {
        note("mark");
        return TextAnswer{{}, "text/plain", {}, "marked"};
    });
    // Answers from a later event, as a handler that waits for other work would.
    get("/later", [](const Request&, HttpConnection& c) -> Answer {
        // The responder is copied into the timer's lambda, and the connection is the timer's
        // context, so the lambda is skipped if the connection is destroyed first.
        QTimer::singleShot(50, &c, [responder = c.responder()] {
            responder.answer(TextAnswer{"202 Accepted", "text/plain", {}, "later"});
        });
        return AnswerLater{};
    });
    // Keeps its responder for the test to answer with, later or never.
    get("/held", [this](const Request&, HttpConnection& c) -> Answer {
        // Stores the responder, the connection and whether the responder reported waiting while
        // the handler was still running, so the test thread can read them.
        QMutexLocker lock(&m_log.mutex);
        m_log.held.push_back(c.responder());
        m_log.heldConnection = &c;
        m_log.heldWaitingInHandler = c.responder().waiting();
        return AnswerLater{};
    });
    // Answers at once, and keeps its responder all the same.
    get("/kept", [this](const Request&, HttpConnection& c) -> Answer {
        QMutexLocker lock(&m_log.mutex);
        // The responder is kept even though the return value answers, so a test can try answering
        // a second time.
        m_log.held.push_back(c.responder());
        return TextAnswer{{}, "text/plain", {}, "kept"};
    });
    get("/501", [](const Request&, HttpConnection&) -> Answer { return CloseConnection{}; });
    get("/forbidden", [](const Request&, HttpConnection&) -> Answer { return StatusAnswer{403}; });
    add({HttpMethod::Post, HttpMethod::Put}, pathIs("/upload"),
        [this](const Request&, HttpConnection&) -> Answer {
            return AcceptBody{[this](const Request&, Body& body, HttpConnection&) -> Answer {
                {
                    QMutexLocker lock(&m_log.mutex);
                    ++m_log.bodiesCompleted;
                    m_log.lastBody = body.bytes().toByteArray();
                    m_log.lastBodyInFile = body.inFile();
                    m_log.lastBodyFile = body.fileName();
                }
                return TextAnswer{
                    {}, "text/plain", {}, "received " + QByteArray::number(body.size())};
            }};
        });
    // Body routes with their options; every body is noted as "/upload" notes it.
    const auto noteBody = [this](const Request&, Body& body, HttpConnection&) -> Answer {
        QMutexLocker lock(&m_log.mutex);
        ++m_log.bodiesCompleted;
        m_log.lastBodyInFile = body.inFile();
        return TextAnswer{{}, "text/plain", {}, "received " + QByteArray::number(body.size())};
    };
    // Each route changes one option: a 100-byte limit, writing to a file, or a larger in-memory
    // size. The PUT route uses the same 100-byte limit through addBody.
    post("/options/limited", noteBody, {.limit = 100});
    post("/options/tofile", noteBody, {.toFile = true});
    post("/options/inmemory", noteBody, {.inMemory = kLargerInMemory});
    addBody({HttpMethod::Put}, pathIs("/options/put"), noteBody, {.limit = 100});
    // Sets the server-wide body limit together with the answer given when a body exceeds it.
    setGeneralBodyLimit(kGeneralBodyLimit, [](const Request&) -> Answer {
        return TextAnswer{"403 Forbidden", "text/plain", {}, "over the general limit"};
    });
    // Throws in the first-stage handler, before any body is accepted.
    add({HttpMethod::Post}, pathIs("/throwpost"),
        [](const Request&, HttpConnection&) -> Answer { throw std::logic_error("post failed"); });
}

void TestHandler::note(const QString& event) {
    QMutexLocker lock(&m_log.mutex);
    m_log.events.append(event);
}

void TestHandler::fileAnswer(const Request&, const QString& fileName, QByteArray& type) {
    QMutexLocker lock(&m_log.mutex);
    // Counts every lookup and changes the type only for names ending in ".special"; other names
    // keep what the caller passed in.
    ++m_log.mimeCalls;
    if (fileName.endsWith(".special")) {
        type = "application/x-special";
    }
}

void TestHandler::clientConnect(HttpConnection&) {
    QMutexLocker lock(&m_log.mutex);
    ++m_log.connects;
}

void TestHandler::clientDisconnect(HttpConnection&) {
    QMutexLocker lock(&m_log.mutex);
    ++m_log.disconnects;
    // When the test asks for it, each held responder is tried in all three ways after the client
    // has gone, so a test can see what late answers do.
    if (m_log.answerHeldOnDisconnect) {
        for (const Responder& responder : m_log.held) {
            responder.answer(TextAnswer{{}, "text/plain", {}, "too late"});
            responder.answerWith([]() -> Answer { throw std::runtime_error("too late"); });
            responder.fail("LateError", "too late");
        }
    }
}

void TestHandler::handlerFailed(HttpConnection&, const QString& kind, const QString& message) {
    QMutexLocker lock(&m_log.mutex);
    // Only the last failure is kept; a later one overwrites it.
    m_log.failedKind = kind;
    m_log.failedMessage = message;
}

ServerThread::~ServerThread() {
    // quit ends exec in run, and wait blocks until run has stopped the server and returned.
    quit();
    wait();
}

quint16 ServerThread::startServer() {
    start();
    // Blocks until run has either started listening or failed; a returned port of 0 means the
    // server did not start.
    m_started.acquire();
    return static_cast<quint16>(m_port.load());
}

int ServerThread::clientCount() {
    int count = -1;
    // Runs on the server's thread while this thread waits, so count is set before it is read; it
    // must not be called from the server's own thread.
    QMetaObject::invokeMethod(
        m_server, [&] { count = m_server->clientCount(); }, Qt::BlockingQueuedConnection);
    return count;
}

void ServerThread::onServer(const std::function<void(HttpServer&)>& call) {
    QMetaObject::invokeMethod(
        m_server, [&] { call(*m_server); }, Qt::BlockingQueuedConnection);
}

void ServerThread::run() {
    // Handler and server live on this thread's stack for exactly as long as the event loop runs.
    // Port "0" asks for any free port, which is read back through listeningPort.
    TestHandler handler(log);
    HttpServer server;
    server.setHandler(&handler);
    m_settings.port = "0";
    server.setSettings(m_settings);
    // The server is the context object, so notices are appended on the server's thread.
    QObject::connect(&server, &HttpServer::limitNotice, &server, [this](const QString& text) {
        QMutexLocker lock(&log.mutex);
        log.notices.append(text);
    });
    if (!server.start()) {
        m_port = 0;
        m_started.release();
        return;
    }
    // m_server is set before the semaphore is released, so a caller returning from startServer
    // sees it.
    m_server = &server;
    m_port = server.listeningPort();
    m_started.release();
    exec();
    server.stop();
    m_server = nullptr;
}

RawClient::RawClient(quint16 port, quint32 source) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A nonzero source binds the local end to that IPv4 address before connecting; the target is
    // always loopback.
    if (source != 0) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(m_fd);
        // A failed connect leaves m_fd at -1, which the destructor skips.
        m_fd = -1;
        return;
    }
    // Each send leaves at once as its own segment, not held back until the last is answered.
    const int noDelay = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

RawClient::~RawClient() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void RawClient::send(const QByteArray& bytes) {
    // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns writing to a closed
    // peer into an error return instead of SIGPIPE, and any error ends sending silently.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        done += n;
    }
}

bool RawClient::fill(int timeoutMs) {
    // Reads at most one chunk after waiting up to timeoutMs. False means a timeout, a poll failure
    // or the end of the stream; only the end of the stream sets m_eof, so later calls return at
    // once.
    if (m_eof) {
        return false;
    }
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
        return false;
    }
    char chunk[65536];
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
        m_eof = true;
        return false;
    }
    m_buffer.append(chunk, n);
    return true;
}

QByteArray RawClient::readAnswer(bool headOnly, int timeoutMs) {
    qsizetype headEnd;
    // Waits for a full head, then for Content-Length more bytes, and takes exactly that much so
    // any later bytes stay for the next call. headOnly or a missing length means the head alone: a
    // 60-byte head with Content-Length 5 gives 65 bytes. A timeout returns empty and keeps the
    // buffer.
    while ((headEnd = m_buffer.indexOf("\r\n\r\n")) < 0) {
        if (!fill(timeoutMs)) {
            return {};
        }
    }
    headEnd += 4;
    const QByteArray head = m_buffer.left(headEnd);
    const QByteArray length = headerValue(head, "Content-Length");
    const qsizetype total = headEnd + (headOnly || length.isEmpty() ? 0 : length.toLongLong());
    while (m_buffer.size() < total) {
        if (!fill(timeoutMs)) {
            return {};
        }
    }
    const QByteArray answer = m_buffer.left(total);
    m_buffer.remove(0, total);
    return answer;
}

bool RawClient::waitClosed(int timeoutMs) {
    // Incoming data is buffered while waiting; false means a wait timed out with the peer still
    // open.
    while (!m_eof) {
        if (!fill(timeoutMs) && !m_eof) {
            return false;
        }
    }
    return true;
}

QByteArray RawClient::readBytes(qsizetype n, int timeoutMs) {
    // Returns fewer than n bytes if a wait times out or the stream ends first.
    while (m_buffer.size() < n && fill(timeoutMs)) {
    }
    const QByteArray out = m_buffer.left(n);
    m_buffer.remove(0, out.size());
    return out;
}

void RawClient::resetAbruptly() {
    // Linger on with zero time makes close discard unsent data and reset the connection instead of
    // closing it normally.
    linger l{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(m_fd);
    m_fd = -1;
}

QByteArray headerValue(const QByteArray& answer, const QByteArray& name) {
    // Without a blank line, left(-1) searches the whole text. The first line whose name before the
    // colon matches without regard to case wins, and trimming drops the CR left by splitting on
    // LF.
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = answer.left(headEnd).split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

QByteArray answerBody(const QByteArray& answer) {
    // Everything after the first blank line, or empty if there is none.
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    return headEnd < 0 ? QByteArray() : answer.mid(headEnd + 4);
}

int answerStatus(const QByteArray& answer) {
    // Takes the second word of the first line, so "HTTP/1.1 404 Not Found" gives 404; the result
    // is 0 if there are fewer than two words or that word is not a number.
    const QList<QByteArray> words = answer.left(answer.indexOf("\r\n")).split(' ');
    return words.size() >= 2 ? words[1].toInt() : 0;
}

}  // namespace korvale::httpserver::test
