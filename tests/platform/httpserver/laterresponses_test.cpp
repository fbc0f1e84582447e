// Answers given later through a Responder, on a real loopback server: to a client that has
// left, to a connection that has moved on to its next request, and answers that throw.
#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace korvale::httpserver;
using namespace korvale::httpserver::test;

namespace {

struct CustomFailure {};  // not derived from std::exception

class LaterResponsesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QDir().mkpath(m_dir.path() + "/www");
        QFile file(m_dir.path() + "/www/small.txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello small file\n");
    }
    HttpServerSettings settings() const {
        HttpServerSettings s;
        s.docRoot = m_dir.path() + "/www";
        s.bandwidthLimit = 0;
        return s;
    }
    // Waits (polling, up to 10 s) until `done` holds of the handler's log on the server's thread.
    static bool waitUntil(ServerThread& server, const std::function<bool(HandlerLog&)>& done) {
        for (int i = 0; i < 2000; ++i) {
            bool holds = false;
            server.onServer([&](HttpServer&) {
                QMutexLocker lock(&server.log.mutex);
                holds = done(server.log);
            });
            if (holds) {
                return true;
            }
            QThread::msleep(5);
        }
        return false;
    }

    QTemporaryDir m_dir;
};

TEST_F(LaterResponsesTest, AnswersToAClientThatLeftDoNothing) {
    HttpServerSettings s = settings();
    // A connection waiting for its answer reads nothing meanwhile; the server finds the client
    // gone at the transfer timeout, or when the answer cannot be written.
    s.transferTimeoutSec = 1;
    ServerThread server(s);
    server.log.answerHeldOnDisconnect = true;  // tried while the connection is closing
    const quint16 port = server.startServer();
    {
        RawClient leaving(port);
        leaving.send("GET /held HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(waitUntil(server, [](HandlerLog& log) { return log.held.size() == 1; }));
        leaving.resetAbruptly();
    }
    ASSERT_TRUE(waitUntil(server, [](HandlerLog& log) { return log.disconnects == 1; }));
    // Tried again once the connection object is gone.
    ASSERT_TRUE(waitUntil(server, [](HandlerLog& log) { return log.heldConnection.isNull(); }));
    server.onServer([&](HttpServer&) {
        const Responder responder = server.log.held.front();
        EXPECT_FALSE(responder.waiting());
        bool built = false;
        responder.answer(TextAnswer{{}, "text/plain", {}, "too late"});
        responder.answerWith([&]() -> Answer {
            built = true;
            throw std::runtime_error("too late");
        });
        responder.answerDocument();
        responder.fail("LateError", "too late");
        EXPECT_FALSE(built) << "an answer nobody waits for is not built";
        EXPECT_FALSE(Responder().waiting());
        Responder().answer(StatusAnswer{404});
    });

    // The answer comes before the server has noticed: it goes to a broken connection.
    {
        RawClient leaving(port);
        leaving.send("GET /held HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(waitUntil(server, [](HandlerLog& log) { return log.held.size() == 2; }));
        leaving.resetAbruptly();
    }
    server.onServer([&](HttpServer&) {
        server.log.held.back().answer(TextAnswer{{}, "text/plain", {}, QByteArray(1 << 20, 'x')});
    });
    ASSERT_TRUE(waitUntil(server, [](HandlerLog& log) { return log.disconnects == 2; }));
    {
        QMutexLocker lock(&server.log.mutex);
        EXPECT_EQ(server.log.failedKind, "");
        EXPECT_EQ(server.log.failedMessage, "");
    }
    RawClient next(port);
    next.send("GET /small.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerBody(next.readAnswer()), "hello small file\n");
    EXPECT_EQ(server.clientCount(), 1);
}

TEST_F(LaterResponsesTest, AResponderAnswersOnlyItsOwnRequest) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    RawClient c(port);
    c.send("GET /kept HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerBody(c.readAnswer()), "kept");
    c.send("GET /held HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitUntil(server, [](HandlerLog& log) { return log.held.size() == 2; }));
    server.onServer([&](HttpServer&) {
        // A handler that passes its responder on while it decides finds it waiting.
        EXPECT_TRUE(server.log.heldWaitingInHandler);
        const Responder first = server.log.held[0];
        const Responder second = server.log.held[1];
        EXPECT_FALSE(first.waiting());
        EXPECT_TRUE(second.waiting());
        first.answer(TextAnswer{{}, "text/plain", {}, "for the first request"});
        first.fail("LateError", "for the first request");
        second.answer(TextAnswer{{}, "text/plain", {}, "for the second request"});
        second.answer(TextAnswer{{}, "text/plain", {}, "answered twice"});
        EXPECT_FALSE(second.waiting());
    });
    EXPECT_EQ(answerBody(c.readAnswer()), "for the second request");
    c.send("GET /small.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerBody(c.readAnswer()), "hello small file\n");
    QMutexLocker lock(&server.log.mutex);
    EXPECT_EQ(server.log.failedKind, "");
}

TEST_F(LaterResponsesTest, AnExceptionInALaterAnswerTakesTheOneFailurePath) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    // The page and the report of an exception escaping a handler at once.
    RawClient direct(port);
    direct.send("GET /throw HTTP/1.1\r\n\r\n");
    const QByteArray directAnswer = direct.readAnswer();
    ASSERT_TRUE(directAnswer.startsWith("HTTP/1.1 500 Internal Server Error"));

    struct {
        std::function<Answer()> build;
        const char* kind;
        const char* message;
    } cases[] = {
        {[]() -> Answer { throw std::runtime_error("late boom"); }, "runtime_error", "late boom"},
        {[]() -> Answer { throw std::logic_error("late logic"); }, "logic_error", "late logic"},
        {[]() -> Answer { throw CustomFailure{}; }, "Exception", ""},
    };
    size_t held = 0;
    for (const auto& t : cases) {
        RawClient c(port);
        c.send("GET /held HTTP/1.1\r\n\r\n");
        ++held;
        ASSERT_TRUE(waitUntil(server, [&](HandlerLog& log) { return log.held.size() == held; }));
        server.onServer([&](HttpServer&) { server.log.held.back().answerWith(t.build); });
        const QByteArray answer = c.readAnswer();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 500 Internal Server Error")) << t.kind;
        EXPECT_EQ(headerValue(answer, "Connection"), "Close");
        EXPECT_EQ(answerBody(answer), answerBody(directAnswer));
        EXPECT_TRUE(c.waitClosed());
        QMutexLocker lock(&server.log.mutex);
        EXPECT_EQ(server.log.failedKind, t.kind);
        EXPECT_EQ(server.log.failedMessage, t.message);
    }
    RawClient after(port);
    after.send("GET /small.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerBody(after.readAnswer()), "hello small file\n");
}

}  // namespace
