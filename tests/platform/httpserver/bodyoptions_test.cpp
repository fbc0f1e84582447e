// The route table's body options on a real loopback server: the limit refuses a body before any
// byte of it is read, and the options decide whether a body is held in memory or in a file.
#include "platform/httpserver/httplimits.h"
#include "testserver.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvale::httpserver;
using namespace korvale::httpserver::test;

namespace {

constexpr qint64 kAboveUsualMemory = limits::kBodyInMemoryBytes + 1;
constexpr qint64 kAboveGeneralLimit = TestHandler::kGeneralBodyLimit + 1;

TEST(BodyOptionsTest, LimitsAndWhereTheBodyGoes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(dir.path() + "/www");
    HttpServerSettings settings;
    settings.docRoot = dir.path() + "/www";
    settings.bodyFolder = dir.path();
    settings.bandwidthLimit = 0;
    ServerThread server(settings);
    const quint16 port = server.startServer();

    struct {
        const char* method;
        const char* path;
        qint64 length;
        bool sendBody;  // else only the head: the answer comes before any byte of the body
        int status;
        QByteArray body;
        bool inFile;  // for an accepted body
    } cases[] = {
        {"POST", "/options/limited", 100, true, 200, "received 100", false},
        {"POST", "/options/limited", 101, false, 413, "Request body too large", false},
        // The route's own limit holds, not the general one.
        {"POST", "/options/limited", kAboveGeneralLimit, false, 413, "Request body too large",
         false},
        {"PUT", "/options/put", 101, false, 413, "Request body too large", false},
        {"PUT", "/options/put", 100, true, 200, "received 100", false},
        // Routes without a limit of their own, and bodies no route takes, have the general one.
        {"POST", "/upload", kAboveGeneralLimit, false, 403, "over the general limit", false},
        {"POST", "/nowhere", kAboveGeneralLimit, false, 403, "over the general limit", false},
        {"POST", "/upload", 10, true, 200, "received 10", false},
        {"POST", "/options/tofile", 10, true, 200, "received 10", true},
        {"POST", "/upload", kAboveUsualMemory, true, 200,
         "received " + QByteArray::number(kAboveUsualMemory), true},
        {"POST", "/options/inmemory", kAboveUsualMemory, true, 200,
         "received " + QByteArray::number(kAboveUsualMemory), false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE((QByteArray(t.method) + " " + t.path + " " + QByteArray::number(t.length))
                         .toStdString());
        int completedBefore = 0;
        {
            QMutexLocker lock(&server.log.mutex);
            completedBefore = server.log.bodiesCompleted;
        }
        RawClient c(port);
        c.send(QByteArray(t.method) + " " + t.path +
               " HTTP/1.1\r\nContent-Length: " + QByteArray::number(t.length) + "\r\n\r\n");
        if (t.sendBody) {
            c.send(QByteArray(t.length, 'b'));
        }
        const QByteArray answer = c.readAnswer();
        EXPECT_EQ(answerStatus(answer), t.status);
        EXPECT_EQ(answerBody(answer), t.body);
        QMutexLocker lock(&server.log.mutex);
        if (t.status == 200) {
            EXPECT_EQ(server.log.bodiesCompleted, completedBefore + 1);
            EXPECT_EQ(server.log.lastBodyInFile, t.inFile);
        } else {
            EXPECT_EQ(server.log.bodiesCompleted, completedBefore);
        }
    }
}

}  // namespace
