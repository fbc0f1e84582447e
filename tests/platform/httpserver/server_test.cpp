// The server on a real loopback socket, talked to with curl and a raw socket client.
#include "testserver.h"

#include "support/waits.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace korvale::httpserver;
using namespace korvale::httpserver::test;
using namespace std::chrono_literals;

namespace {

// 4294967296, past the 32-bit range, for the sparse file whose offsets need 64-bit handling.
constexpr qint64 k4GiB = 4LL * 1024 * 1024 * 1024;
// Written at the very end of the sparse file, so a read of its last bytes can be told from the
// zero-filled rest.
const QByteArray kTailMarker = "END-OF-4GiB";

// Exit code, standard output and standard error of one curl run.
struct CurlResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs curl silently with a 20-second limit of its own; the 30-second wait leaves room past that
// limit, and the output is read only once the process has finished.
CurlResult curl(const QStringList& args) {
    QProcess p;
    p.start("curl", QStringList{"-s", "--max-time", "20"} + args);
    p.waitForFinished(30000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// Shares one temporary tree across every test of the suite: a document root and a template folder
// with fixed files, a random file of about 3 MiB and a sparse 4 GiB file.
class HttpServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Made with new so that it outlives each test; TearDownTestSuite deletes it, and the whole
        // tree goes with it.
        m_dir = new QTemporaryDir();
        m_root = m_dir->path() + "/www";
        m_templates = m_dir->path() + "/templates";
        QDir().mkpath(m_root + "/sub/folder");
        QDir().mkpath(m_root + "/listme");
        QDir().mkpath(m_templates);
        write(m_root + "/small.txt", "hello small file\n");
        write(m_root + "/sub/index.html", "<p>sub index</p>");
        write(m_root + "/x.special", "special");
        // A name with a blank, an ampersand and angle brackets, for the listing test's escaping.
        write(m_root + "/listme/a b&<c>.txt", "x");
        // A template with three tags; the handler test expects <#now> to become the-time, <#WHO>
        // to become <b> and <#gone> to become nothing.
        write(m_templates + "/page.html", "<html><#now> by <#WHO>.<#gone></html>");
        m_big.resize(3 * 1024 * 1024 + 17);
        // A fixed seed gives the same content on each run.
        QRandomGenerator gen(42);
        for (char& c : m_big) {
            c = static_cast<char>(gen.generate());
        }
        write(m_root + "/big.bin", m_big);
        // A sparse 4 GiB file with a marker in its last bytes.
        QFile sparse(m_root + "/huge.bin");
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // resize extends the file without writing the bytes, so the 4 GiB take little disk where
        // the filesystem keeps files sparse.
        ASSERT_TRUE(sparse.resize(k4GiB));
        ASSERT_TRUE(sparse.seek(k4GiB - kTailMarker.size()));
        sparse.write(kTailMarker);
    }
    static void TearDownTestSuite() {
        delete m_dir;
        m_dir = nullptr;
    }
    // An ASSERT inside a void helper ends only the helper, not the test that called it.
    static void write(const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // idle is the keep-alive time in seconds and maxRequests the request limit of one connection;
    // the bandwidth limit is off and directory listing is on unless a test changes them.
    HttpServerSettings settings(int idle = 10, int maxRequests = 100) const {
        HttpServerSettings s;
        s.docRoot = m_root;
        s.templateDir = m_templates;
        s.keepAliveTimeSec = idle;
        s.maxRequestsKeepAlive = maxRequests;
        s.bandwidthLimit = 0;
        s.allowDirList = true;
        return s;
    }
    QString url(quint16 port, const QString& path) const {
        return QString("http://127.0.0.1:%1%2").arg(port).arg(path);
    }

    static QTemporaryDir* m_dir;
    static QString m_root;
    static QString m_templates;
    static QByteArray m_big;
};

QTemporaryDir* HttpServerTest::m_dir = nullptr;
QString HttpServerTest::m_root;
QString HttpServerTest::m_templates;
QByteArray HttpServerTest::m_big;

TEST_F(HttpServerTest, ServesFilesWithTypeDateAndServerLine) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    RawClient c(port);
    c.send("GET /small.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    const QByteArray a = c.readAnswer();
    EXPECT_EQ(answerStatus(a), 200);
    EXPECT_EQ(answerBody(a), "hello small file\n");
    EXPECT_EQ(headerValue(a, "Content-Type"), "text/plain");
    EXPECT_EQ(headerValue(a, "Server"), "ICS-HttpServer-8.08");
    EXPECT_EQ(headerValue(a, "Accept-Ranges"), "bytes");
    EXPECT_TRUE(headerValue(a, "Last-Modified").endsWith(" GMT"));
    // max=99 because the limit of 100 already counts this first request.
    EXPECT_EQ(headerValue(a, "Keep-Alive"), "timeout=10, max=99");

    // Two requests in one send. The HEAD answer is read with readAnswer(true), since its
    // Content-Length describes a body that does not follow.
    c.send("GET /big.bin HTTP/1.1\r\n\r\nHEAD /big.bin HTTP/1.1\r\n\r\n");
    const QByteArray big = c.readAnswer();
    EXPECT_EQ(answerBody(big), m_big);
    const QByteArray head = c.readAnswer(true);
    EXPECT_EQ(headerValue(head, "Content-Length").toLongLong(), m_big.size());
    EXPECT_EQ(answerBody(head), "");

    c.send("GET /x.special HTTP/1.1\r\n\r\n");  // the handler may change the type
    EXPECT_EQ(headerValue(c.readAnswer(), "Content-Type"), "application/x-special");

    // Both /sub without its slash and /sub/ give the folder's index.html.
    c.send("GET /sub HTTP/1.1\r\n\r\nGET /sub/ HTTP/1.1\r\n\r\n");  // a folder's default document
    EXPECT_EQ(answerBody(c.readAnswer()), "<p>sub index</p>");
    EXPECT_EQ(answerBody(c.readAnswer()), "<p>sub index</p>");
}

TEST_F(HttpServerTest, ChangedFileIsSentAfresh) {
    ServerThread server(settings());
    RawClient c(server.startServer());
    // The file is written after the server has started, so the first request is the server's first
    // sight of it.
    write(m_root + "/changing.txt", "first version");
    c.send("GET /changing.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerBody(c.readAnswer()), "first version");
    write(m_root + "/changing.txt", "other version");  // same size: only the times differ
    c.send("GET /changing.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerBody(c.readAnswer()), "other version");
    QFile::remove(m_root + "/changing.txt");
    c.send("GET /changing.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerStatus(c.readAnswer()), 404);
}

TEST_F(HttpServerTest, RangesWithCurl) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    // curl -r with one range prints the plain 100 bytes from offset 100.
    CurlResult r = curl({"-r", "100-199", url(port, "/big.bin")});
    EXPECT_EQ(r.out, m_big.mid(100, 100));

    // Two ranges give a 206 multipart answer; -i puts the head into the output so its headers can
    // be read.
    r = curl({"-i", "-r", "0-9,20-29", url(port, "/big.bin")});
    EXPECT_TRUE(r.out.startsWith("HTTP/1.1 206 Partial Content"));
    const QByteArray type = headerValue(r.out, "Content-Type");
    ASSERT_TRUE(type.startsWith("multipart/byteranges; boundary="));
    const QByteArray body = answerBody(r.out);
    EXPECT_EQ(headerValue(r.out, "Content-Length").toLongLong(), body.size());
    // The boundary is everything after the first '=' of the Content-Type.
    const QByteArray boundary = type.mid(type.indexOf('=') + 1);
    EXPECT_TRUE(body.contains("Content-Range: bytes 0-9/" + QByteArray::number(m_big.size())));
    // Each part's bytes follow its blank line and are followed by CRLF and the boundary; after the
    // last part the boundary carries the closing --.
    EXPECT_TRUE(body.contains("\r\n\r\n" + m_big.mid(0, 10) + "\r\n--" + boundary + "\r\n"));
    EXPECT_TRUE(body.contains("\r\n\r\n" + m_big.mid(20, 10) + "\r\n--" + boundary + "--\r\n"));

    r = curl({"-i", "-r", "99999999-", url(port, "/big.bin")});
    EXPECT_TRUE(r.out.startsWith("HTTP/1.1 416"));
    EXPECT_EQ(headerValue(r.out, "Content-Range"), "bytes */" + QByteArray::number(m_big.size()));
}

TEST_F(HttpServerTest, IfModifiedSinceGives304) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    CurlResult first = curl({"-i", url(port, "/small.txt")});
    const QByteArray lastModified = headerValue(first.out, "Last-Modified");
    ASSERT_FALSE(lastModified.isEmpty());
    CurlResult same =
        curl({"-i", "-H", "If-Modified-Since: " + lastModified, url(port, "/small.txt")});
    EXPECT_TRUE(same.out.startsWith("HTTP/1.1 304 Not Modified")) << same.out.constData();
    EXPECT_EQ(answerBody(same.out), "");
    CurlResult older = curl(
        {"-i", "-H", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT", url(port, "/small.txt")});
    EXPECT_TRUE(older.out.startsWith("HTTP/1.1 200 OK"));
}

TEST_F(HttpServerTest, CurlReusesTheConnection) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    // Two URLs in one curl run; curl's verbose output on stderr says when it reuses the
    // connection, which needs the first answer to leave it open.
    CurlResult r = curl({"-v", "-o", "/dev/null", "-o", "/dev/null", url(port, "/small.txt"),
                         url(port, "/big.bin")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("Re-using existing connection")) << r.err.constData();
}

TEST_F(HttpServerTest, PipelinedRequestsAnsweredInOrder) {
    ServerThread server(settings());
    RawClient c(server.startServer());
    // Four requests in one send, one of them with a 4-byte body, so the server must cut off that
    // body before it reads the next head; the answers must come back in the order sent.
    c.send(
        "GET /small.txt HTTP/1.1\r\n\r\nGET /answer?1 HTTP/1.1\r\n\r\n"
        "POST /upload HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd"
        "GET /answer?2 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerBody(c.readAnswer()), "hello small file\n");
    const QByteArray second = c.readAnswer();
    EXPECT_EQ(answerBody(second), "answered 1");
    EXPECT_EQ(headerValue(second, "X-Test"), "yes");
    EXPECT_EQ(answerBody(c.readAnswer()), "received 4");
    EXPECT_EQ(answerBody(c.readAnswer()), "answered 2");
}

TEST_F(HttpServerTest, HeadSentOneByteAtATime) {
    ServerThread server(settings());
    RawClient c(server.startServer());
    // Each byte is sent and then awaited until the server has read it, so the head arrives in as
    // many reads as it has bytes.
    for (char ch : QByteArray("GET /answer?slow HTTP/1.1\r\nHost: a\r\nX-Y: z\r\n\r\n")) {
        c.send(QByteArray(1, ch));
        ASSERT_TRUE(waitForPeerToRead(c.fd()));  // each byte a read of its own
    }
    EXPECT_EQ(answerBody(c.readAnswer()), "answered slow");
}

TEST_F(HttpServerTest, ClientVanishingMidAnswerLeavesServerServing) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    {
        RawClient c(port);
        // The huge file is far larger than the 1000 bytes read, so the server is still sending
        // when the client resets.
        c.send("GET /huge.bin HTTP/1.1\r\n\r\n");
        EXPECT_EQ(c.readBytes(1000).size(), 1000);
        c.resetAbruptly();
    }
    // A new client must still be served after the reset.
    RawClient next(port);
    next.send("GET /small.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerBody(next.readAnswer()), "hello small file\n");
}

TEST_F(HttpServerTest, OverLongHeadsAreRefusedAndClosed) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    // The requests are a 70000-byte header, a target of 10000 bytes, 101 header lines, a chunked
    // body, a POST without a length and version 3.0, expected to give 431, 400, 431, 411, 400 and
    // 505 in turn.
    struct {
        QByteArray request;
        int status;
    } cases[] = {
        {"GET / HTTP/1.1\r\nX-Big: " + QByteArray(70000, 'a') + "\r\n\r\n", 431},
        {"GET /" + QByteArray(10000, 'a') + " HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n" + QByteArray("X: y\r\n").repeated(101) + "\r\n", 431},
        {"POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 411},
        {"POST /upload HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/3.0\r\n\r\n", 505},
    };
    for (const auto& t : cases) {
        RawClient c(port);
        c.send(t.request);
        const QByteArray a = c.readAnswer();
        EXPECT_EQ(answerStatus(a), t.status) << t.request.left(40).constData();
        if (a.startsWith("HTTP/1.1")) {  // HTTP/1.0 says nothing when it closes
            EXPECT_EQ(headerValue(a, "Connection"), "Close");
        }
        // Every refusal ends with the server closing the connection.
        EXPECT_TRUE(c.waitClosed());
    }
}

TEST_F(HttpServerTest, IdleConnectionClosedAfterIdleTimeout) {
    // Idle time of 1 second, with 15 seconds allowed for the close.
    ServerThread server(settings(1));
    RawClient c(server.startServer());
    c.send("GET /small.txt HTTP/1.1\r\n\r\n");
    // The timeout in the Keep-Alive header follows the setting.
    EXPECT_EQ(headerValue(c.readAnswer(), "Keep-Alive"), "timeout=1, max=99");
    EXPECT_TRUE(c.waitClosed(15000));
}

// Two hundred heads that trickle in a byte at a time are closed at the head deadline, however
// steadily they move, while other clients are served at once; a head that completes in time is
// answered.
TEST_F(HttpServerTest, SlowHeadsAreClosedAtTheHeadDeadline) {
    HttpServerSettings s = settings(60);
    // A whole head must arrive within 800 ms.
    s.headDeadlineMs = 800;
    s.maxConnectionsPerAddress = 1000;  // every client comes from 127.0.0.1 here
    ServerThread server(s);
    const quint16 port = server.startServer();
    std::vector<std::unique_ptr<RawClient>> slow;
    // Two hundred half heads, none of them ended, held open at once.
    for (int i = 0; i < 200; ++i) {
        slow.push_back(std::make_unique<RawClient>(port));
        slow.back()->send("GET /small.txt HTTP/1.1\r\n");
    }
    RawClient steady(port);
    // steady begins the same way but will finish in time.
    steady.send("GET /small.txt HTTP/1.1\r\n");
    // The pauses are the clients' pace, not a wait: the heads keep moving, well inside the
    // deadline for the steady one.
    constexpr auto kTrickleEvery = 100ms;
    // Four rounds of 100 ms: each slow head gains one byte a round and never ends, while steady
    // gains a whole header line a round and ends after about 400 ms, inside the 800 ms.
    for (int round = 0; round < 4; ++round) {
        std::this_thread::sleep_for(kTrickleEvery);
        for (auto& c : slow) {
            c->send("X");
        }
        steady.send("X-A: b\r\n");
    }
    steady.send("\r\n");
    EXPECT_EQ(answerBody(steady.readAnswer()), "hello small file\n");  // in time
    // A client connecting while 200 slow heads are open must be answered within one second.
    RawClient normal(port);
    normal.send("GET /small.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerStatus(normal.readAnswer(false, 1000)), 200);
    // Keeps trickling into every head the server has not closed yet, past the deadline.
    EXPECT_TRUE(waitUntil(
        [&slow] {
            bool open = false;
            for (auto& c : slow) {
                // waitClosed(0) checks without waiting; each head still open is fed another byte
                // so that it keeps moving.
                if (!c->waitClosed(0)) {
                    c->send("X");
                    open = true;
                }
            }
            return !open;
        },
        "every trickling head to be closed at the head deadline", 4s, kTrickleEvery));
}

// Beyond the cap for one address, and beyond the total, a new connection is closed at once;
// another address is still served, and the notice comes once however many are refused.
TEST_F(HttpServerTest, ConnectionCapsCloseNewConnectionsAtOnce) {
    HttpServerSettings s = settings(60);
    // At most 3 connections per address and 5 in all.
    s.maxConnectionsPerAddress = 3;
    s.maxConnections = 5;
    ServerThread server(s);
    const quint16 port = server.startServer();
    constexpr quint32 kFirst = 0x7F000001;  // 127.0.0.1
    std::vector<std::unique_ptr<RawClient>> held;
    // Three connections from one address reach that address's cap; each is answered before the
    // next is made, so the server holds all three.
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>(port, kFirst));
        held.back()->send("GET /small.txt HTTP/1.1\r\n\r\n");
        ASSERT_EQ(answerStatus(held.back()->readAnswer()), 200);
    }
    // Three more from the same address are each closed with nothing sent back.
    for (int i = 0; i < 3; ++i) {
        RawClient over(port, kFirst);
        over.send("GET /small.txt HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(over.waitClosed(5000));
        EXPECT_TRUE(over.readAnswer(false, 100).isEmpty());
    }
    // Two other addresses bring the total to five, the overall cap.
    RawClient other(port, kFirst + 1);  // 127.0.0.2
    other.send("GET /small.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerStatus(other.readAnswer()), 200);
    RawClient third(port, kFirst + 2);
    third.send("GET /small.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerStatus(third.readAnswer()), 200);
    RawClient overTotal(port, kFirst + 3);  // the sixth connection in all
    EXPECT_TRUE(overTotal.waitClosed(5000));
    held.clear();  // room again
    ASSERT_TRUE(waitUntil([&server] { return server.clientCount() <= 2; },
                          "the server to see the three held connections closed"));
    RawClient again(port, kFirst);
    again.send("GET /small.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerStatus(again.readAnswer()), 200);
    QMutexLocker lock(&server.log.mutex);
    ASSERT_EQ(server.log.notices.size(), 1) << server.log.notices.join('\n').toStdString();
    EXPECT_TRUE(server.log.notices[0].contains("127.0.0.1")) << server.log.notices[0].toStdString();
}

// In the last part of the table an address holding several connections is refused while a
// new address gets a slot; in a full table the oldest connection that never sent a byte makes
// room for a new one, and with none left the new one is closed.
TEST_F(HttpServerTest, FullTableKeepsRoomForNewAddresses) {
    HttpServerSettings s = settings(60);
    s.maxConnections = 16;  // the last two slots are the reserve
    ServerThread server(s);
    const quint16 port = server.startServer();
    constexpr quint32 kFirst = 0x7F000002;  // 127.0.0.2
    std::vector<std::unique_ptr<RawClient>> busy;
    // Fourteen connections from one address, each answered, so that address holds 14 of the 16
    // slots.
    for (int i = 0; i < 14; ++i) {
        busy.push_back(std::make_unique<RawClient>(port, kFirst));
        busy.back()->send("GET /small.txt HTTP/1.1\r\n\r\n");
        ASSERT_EQ(answerStatus(busy.back()->readAnswer()), 200);
    }
    // A fifteenth from the same address would take a reserve slot, so it is closed.
    RawClient refused(port, kFirst);
    EXPECT_TRUE(refused.waitClosed(5000)) << "14 of 16 held: an address with many waits";
    // Two silent connections from new addresses bring the table to 16.
    RawClient silent(port, kFirst + 1);   // the oldest that sends nothing
    RawClient silent2(port, kFirst + 2);  // the table is full with it
    // With the table full, newcomer gets in because silent, the oldest connection that has sent
    // nothing, is closed.
    RawClient newcomer(port, kFirst + 3);
    newcomer.send("GET /small.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerStatus(newcomer.readAnswer()), 200);
    EXPECT_TRUE(silent.waitClosed(5000)) << "it made room";
    // another takes the place of silent2, the only silent connection left; silent2's late request
    // then gets no answer.
    RawClient another(port, kFirst + 4);
    another.send("GET /small.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerStatus(another.readAnswer()), 200);
    silent2.send("GET /small.txt HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(silent2.readAnswer(false, 2000).isEmpty()) << "it made room for `another`";
    RawClient over(port, kFirst + 5);  // every connection has sent something now
    EXPECT_TRUE(over.waitClosed(5000));
    for (auto& c : busy) {  // the busy ones were never touched
        c->send("GET /small.txt HTTP/1.1\r\n\r\n");
        EXPECT_EQ(answerStatus(c->readAnswer()), 200);
    }
}

// A body that trickles in below the minimum rate is closed once its grace period is over; one
// that keeps the rate completes.
TEST_F(HttpServerTest, SlowBodyIsClosedAfterItsGrace) {
    HttpServerSettings s = settings(60);
    // At least 2000 bytes a second once the 600 ms grace is over.
    s.minBodyBytesPerSec = 2000;
    s.bodyGraceMs = 600;
    ServerThread server(s);
    const quint16 port = server.startServer();
    RawClient slow(port);
    slow.send("POST /upload HTTP/1.1\r\nContent-Length: 100000\r\n\r\n");
    // At most 100 rounds, about 5 seconds, and the loop stops at the first close.
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {  // 10 bytes every 50 ms: 200 bytes a second
        slow.send(QByteArray(10, 'b'));
        closed = slow.waitClosed(50);
    }
    EXPECT_TRUE(closed);
    RawClient steady(port);
    steady.send("POST /upload HTTP/1.1\r\nContent-Length: 6000\r\n\r\n");
    // 500 bytes every 100 ms: 5000 bytes a second, past the grace. The pauses are the rate
    // under test, not a wait.
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(100ms);
        steady.send(QByteArray(500, 'c'));
    }
    // 6000 bytes at 5000 a second take about 1.2 seconds, past the grace, and still complete.
    EXPECT_EQ(answerBody(steady.readAnswer()), "received 6000");
    QMutexLocker lock(&server.log.mutex);
    // Only steady's body counts as completed; the slow one never does.
    EXPECT_EQ(server.log.bodiesCompleted, 1);
}

// With every descriptor taken, connections wait in the backlog and accept() fails: the server
// backs off instead of spinning on the same pending connection, and accepts again once
// descriptors are free.
TEST_F(HttpServerTest, AcceptBacksOffWhenDescriptorsRunOut) {
#ifdef KORVALE_SANITIZED
    // The sanitizer's runtime holds descriptors of its own and slows every answer, so a budget
    // of 100 descriptors says nothing about the server there; the plain build runs this test.
    GTEST_SKIP() << "descriptor budget not meaningful under the sanitizers";
#endif
    // A separate server program, run under prlimit so that its descriptor limit is 100, soft and
    // hard.
    const QString program = QCoreApplication::applicationDirPath() + "/httpserver_fileserve";
    QProcess server;
    constexpr int kDescriptors = 100;
    server.start("prlimit", {QString("--nofile=%1:%1").arg(kDescriptors), program, "--root", m_root,
                             "--keepalive", "60", "--reserve", "0"});
    // The program's first line is listening followed by the port, which is read from after the 10
    // characters of "listening ".
    ASSERT_TRUE(server.waitForReadyRead(10000));
    const QByteArray ready = server.readLine().trimmed();
    ASSERT_TRUE(ready.startsWith("listening ")) << ready.toStdString();
    const quint16 port = static_cast<quint16>(ready.mid(10).toUInt());
    std::vector<std::unique_ptr<RawClient>> clients;
    // Each from its own address (127.0.0.2 on), so that no cap of the table refuses them
    // before the descriptors run out.
    for (int i = 0; i < 150; ++i) {
        // 150 clients against 100 descriptors, each from its own address.
        clients.push_back(std::make_unique<RawClient>(port, 0x7F000002 + i));
        ASSERT_TRUE(clients.back()->ok());
        clients.back()->send("GET /small.txt HTTP/1.1\r\n\r\n");
    }
    // Reads the process's CPU time from /proc/<pid>/stat, splitting after the last ')' so that a
    // name with blanks cannot shift the fields, and turns clock ticks into seconds with
    // sysconf(_SC_CLK_TCK); gives -1 when the file cannot be opened.
    const auto cpuSeconds = [&server] {
        QFile stat(QString("/proc/%1/stat").arg(server.processId()));
        if (!stat.open(QIODevice::ReadOnly)) {
            return -1.0;
        }
        const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        return (fields[11].toDouble() + fields[12].toDouble()) / ::sysconf(_SC_CLK_TCK);
    };
    const QString descriptors = QString("/proc/%1/fd").arg(server.processId());
    // Waits until the process's fd folder lists at least 100 entries, so the limit is reached
    // before the window starts.
    ASSERT_TRUE(waitUntil(
        [&descriptors] {
            return QDir(descriptors)
                       .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                       .size() >= kDescriptors;
        },
        "the server to take every descriptor it may have"));
    // The window is the measurement: what a server spinning on accept() would burn shows in
    // two seconds as well as in more (under 30 percent of a core here).
    constexpr auto kWindow = 2s;
    const double before = cpuSeconds();
    std::this_thread::sleep_for(kWindow);
    const double spent = cpuSeconds() - before;
    // Less than 0.6 CPU seconds in the 2-second window.
    EXPECT_LT(spent, 0.3 * std::chrono::duration<double>(kWindow).count())
        << "CPU seconds in 2 s with descriptors exhausted";
    // Answered, though perhaps with 404: opening the file needs a descriptor too.
    EXPECT_GT(answerStatus(clients.front()->readAnswer()), 0);
    // The last client, still in the backlog, gets nothing within 200 ms.
    EXPECT_TRUE(clients.back()->readAnswer(false, 200).isEmpty());  // still waiting
    std::printf("server CPU with descriptors exhausted: %.2f s in 2 s\n", spent);
    // Closing the first 80 clients frees their descriptors; the last client must then be accepted
    // and answered within 15 seconds.
    clients.erase(clients.begin(), clients.begin() + 80);
    EXPECT_EQ(answerStatus(clients.back()->readAnswer(false, 15000)), 200);
    server.kill();
    server.waitForFinished();
}

TEST_F(HttpServerTest, StalledRequestClosedAfterTransferTimeout) {
    HttpServerSettings s = settings(60);
    // One second without progress closes a request, in its head and in its body alike.
    s.transferTimeoutSec = 1;
    ServerThread server(s);
    const quint16 port = server.startServer();
    RawClient head(port);
    head.send("GET /small.txt HTTP/1.1\r\nHo");  // half a head, then nothing
    EXPECT_TRUE(head.waitClosed(15000));
    RawClient body(port);
    body.send("POST /upload HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");  // 3 of 10 bytes
    EXPECT_TRUE(body.waitClosed(15000));
    QMutexLocker lock(&server.log.mutex);
    // The 3 of 10 bytes never complete a body, so no body handler ran.
    EXPECT_EQ(server.log.bodiesCompleted, 0);
}

TEST_F(HttpServerTest, RequestLimitCountsDownAndClosesOnTheLast) {
    // A limit of 3 requests per connection.
    ServerThread server(settings(10, 3));
    RawClient c(server.startServer());
    // The Keep-Alive header counts the requests left: max=2 after the first, max=1 after the
    // second, and none on the third.
    const char* expected[] = {"timeout=10, max=2", "timeout=10, max=1", ""};
    for (const char* keepAlive : expected) {
        c.send("GET /small.txt HTTP/1.1\r\n\r\n");
        const QByteArray a = c.readAnswer();
        EXPECT_EQ(headerValue(a, "Keep-Alive"), keepAlive);
        // *keepAlive is false for the empty string, so the third answer must carry Close.
        EXPECT_EQ(headerValue(a, "Connection"), *keepAlive ? "Keep-Alive" : "Close");
    }
    EXPECT_TRUE(c.waitClosed());
}

TEST_F(HttpServerTest, Http10ClosesUnlessAskedToKeepAlive) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    RawClient plain(port);
    plain.send("GET /small.txt HTTP/1.0\r\n\r\n");
    const QByteArray a = plain.readAnswer();
    EXPECT_TRUE(a.startsWith("HTTP/1.0 200 OK"));
    // An HTTP/1.0 answer without a Connection header, followed by the close.
    EXPECT_EQ(headerValue(a, "Connection"), "");
    EXPECT_TRUE(plain.waitClosed());

    RawClient kept(port);
    // Connection: keep-alive, in lower case, keeps an HTTP/1.0 connection open for a second
    // request.
    kept.send("GET /small.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(headerValue(kept.readAnswer(), "Connection"), "Keep-Alive");
    kept.send("GET /small.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(answerStatus(kept.readAnswer()), 200);
}

TEST_F(HttpServerTest, BodyInManySmallPacketsCompletesOnce) {
    ServerThread server(settings());
    RawClient c(server.startServer());
    QByteArray body;
    // 20000 bytes of a repeating alphabet, so a piece out of place shows in lastBody.
    for (int i = 0; i < 20000; ++i) {
        body.append(static_cast<char>('a' + i % 26));
    }
    // The head goes with the first 50 body bytes, and the rest follows in 100-byte pieces, each
    // read on its own.
    c.send("POST /upload HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body.left(50));
    for (qsizetype pos = 50; pos < body.size(); pos += 100) {
        c.send(body.mid(pos, 100));
        ASSERT_TRUE(waitForPeerToRead(c.fd()));  // each piece a read of its own
    }
    EXPECT_EQ(answerBody(c.readAnswer()), "received 20000");
    QMutexLocker lock(&server.log.mutex);
    // bodiesCompleted is 1: the body handler ran once, not once per piece.
    EXPECT_EQ(server.log.bodiesCompleted, 1);
    EXPECT_EQ(server.log.lastBody, body);
}

// Bodies that are all in at once have their handlers run one per turn of the server's loop, so
// a small request that came with them is answered before the second, not after the last.
TEST_F(HttpServerTest, SmallRequestsAreAnsweredBetweenTheHandlersOfBodies) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    // blocker will hold the server inside the /block handler.
    RawClient blocker(port);
    std::vector<std::unique_ptr<RawClient>> posters;
    for (int i = 0; i < 5; ++i) {
        posters.push_back(std::make_unique<RawClient>(port));
    }
    RawClient small(port);  // connected last
    ASSERT_TRUE(small.ok());
    // All seven connections must be accepted before the server is held, so each request below
    // meets an open connection.
    ASSERT_TRUE(waitUntil([&server] { return server.clientCount() == 7; },
                          "the server to accept all seven connections before it is held"));
    blocker.send("GET /block HTTP/1.1\r\n\r\n");
    // blockEntered is released once the handler has started; up to 10 seconds.
    ASSERT_TRUE(server.log.blockEntered.tryAcquire(1, 10000)) << "the server is held";
    // While the server is held, the five bodies and the small request all come in.
    for (const auto& poster : posters) {
        poster->send("POST /slowpost HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody");
        EXPECT_TRUE(waitForPeerToReceive(poster->fd()));
    }
    small.send("GET /mark HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(waitForPeerToReceive(small.fd()));
    // Releasing the handler lets the server take the pending bodies and the mark request.
    server.log.blockRelease.release();
    EXPECT_EQ(answerBody(blocker.readAnswer()), "blocked");
    EXPECT_EQ(answerBody(small.readAnswer()), "marked");
    for (const auto& poster : posters) {
        EXPECT_EQ(answerBody(poster->readAnswer()), "posted");
    }
    QMutexLocker lock(&server.log.mutex);
    // Seven events: block, mark and five posts.
    ASSERT_EQ(server.log.events.size(), 7);
    EXPECT_EQ(server.log.events.first(), "block");
    // mark at index 2 or lower means at most one post handler ran before it.
    EXPECT_LE(server.log.events.indexOf("mark"), 2) << server.log.events.join(' ').toStdString();
}

// A body too large for memory is received into a temporary file in the body folder, whatever
// pieces it comes in, and the file goes once the answer is out.
TEST_F(HttpServerTest, LargeBodyInPiecesOfEverySizeArrivesIntact) {
    QTemporaryDir bodies;
    HttpServerSettings s = settings();
    s.bodyFolder = bodies.path();
    ServerThread server(s);
    RawClient c(server.startServer());
    // 64 MiB of pseudo-random bytes from a linear congruential step, using the top byte of each
    // state.
    QByteArray body(64 * 1024 * 1024, Qt::Uninitialized);
    quint32 x = 12345;
    for (char& b : body) {
        x = x * 1103515245 + 12345;
        b = static_cast<char>(x >> 24);
    }
    c.send("PUT /upload HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n");
    qsizetype pos = 0;
    // Piece sizes follow piece*2+1, wrapped at 64 KiB, plus 1: 1, 4, 10, 22, 46 and on, so pieces
    // of many sizes up to 65536 bytes are sent.
    for (qsizetype piece = 1; pos < body.size(); piece = (piece * 2 + 1) % (64 * 1024) + 1) {
        const qsizetype n = std::min(piece, body.size() - pos);
        c.send(body.mid(pos, n));
        pos += n;
    }
    // 67108864 is the 64 MiB body; up to 60 seconds for the answer.
    EXPECT_EQ(answerBody(c.readAnswer(false, 60000)), "received 67108864");
    QMutexLocker lock(&server.log.mutex);
    EXPECT_TRUE(server.log.lastBodyInFile);
    // The body went into a file in the configured folder, and its content matched.
    EXPECT_TRUE(server.log.lastBodyFile.startsWith(bodies.path()));
    EXPECT_TRUE(server.log.lastBody == body);
    // The folder must be empty once the answer is out.
    EXPECT_TRUE(waitUntil([&bodies] { return QDir(bodies.path()).isEmpty(); },
                          "the body file to go once the answer is out"));
}

TEST_F(HttpServerTest, ExpectContinue) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    RawClient accepted(port);
    accepted.send("POST /upload HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    // The interim answer is 25 bytes: the status line and the blank line after it.
    EXPECT_EQ(accepted.readBytes(25), "HTTP/1.1 100 Continue\r\n\r\n");
    accepted.send("12345");
    EXPECT_EQ(answerBody(accepted.readAnswer()), "received 5");

    // Refused: the body may never come, so the answer closes the connection.
    RawClient refused(port);
    // No body follows the head, so the server must answer without reading the 9 bytes.
    refused.send("POST /elsewhere HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n");
    const QByteArray answer = refused.readAnswer();
    EXPECT_EQ(answerStatus(answer), 404);
    EXPECT_EQ(headerValue(answer, "Connection"), "Close");
    EXPECT_TRUE(refused.waitClosed());

    const CurlResult viaCurl =
        curl({"--data-binary", "@" + m_root + "/big.bin", "-H",
              "Content-Type: application/octet-stream", url(port, "/upload")});
    EXPECT_EQ(viaCurl.out, "received " + QByteArray::number(m_big.size()));
}

TEST_F(HttpServerTest, RefusedBodyIsDiscardedAndConnectionStaysUsable) {
    ServerThread server(settings());
    RawClient c(server.startServer());
    const QByteArray body(100000, 'z');
    // The refused 100000-byte body is followed by two more requests in the same send; the server
    // must skip exactly the body to find them.
    c.send("POST /elsewhere HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + body +
           "PUT /../../x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
           "GET /small.txt HTTP/1.1\r\n\r\n");
    const QByteArray refused = c.readAnswer();
    EXPECT_EQ(answerStatus(refused), 404);
    // The connection stays open after the refusal, since the whole body was read.
    EXPECT_EQ(headerValue(refused, "Connection"), "Keep-Alive");
    EXPECT_EQ(answerStatus(c.readAnswer()), 403);  // outside the root
    EXPECT_EQ(answerBody(c.readAnswer()), "hello small file\n");
}

TEST_F(HttpServerTest, ExceptionGives500AndCloses) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    // Three handlers that fail: a runtime_error, a failure logged with kind Exception and an empty
    // message, and a logic_error from a POST body handler.
    struct {
        const char* request;
        const char* kind;
        const char* message;
    } cases[] = {
        {"GET /throw HTTP/1.1\r\n\r\n", "runtime_error", "boom"},
        {"GET /throwother HTTP/1.1\r\n\r\n", "Exception", ""},
        {"POST /throwpost HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", "logic_error", "post failed"},
    };
    for (const auto& t : cases) {
        RawClient c(port);
        c.send(t.request);
        const QByteArray a = c.readAnswer();
        // Each failure gives 500 with Connection: Close, and then the close.
        EXPECT_TRUE(a.startsWith("HTTP/1.1 500 Internal Server Error")) << t.request;
        EXPECT_EQ(headerValue(a, "Connection"), "Close");
        EXPECT_TRUE(c.waitClosed());
        QMutexLocker lock(&server.log.mutex);
        EXPECT_EQ(server.log.failedKind, t.kind);
        EXPECT_EQ(server.log.failedMessage, t.message);
    }
    // The server keeps serving after the failures.
    RawClient after(port);
    after.send("GET /small.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerStatus(after.readAnswer()), 200);
}

TEST_F(HttpServerTest, FourGiBFileRangeNearTheEnd) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    RawClient c(port);
    // 4294967296 - 11 - 5 = 4294967280, so the answer is five zero bytes and then the 11-byte
    // marker.
    const qint64 first = k4GiB - kTailMarker.size() - 5;
    c.send("GET /huge.bin HTTP/1.1\r\nRange: bytes=" + QByteArray::number(first) + "-\r\n\r\n");
    const QByteArray a = c.readAnswer();
    EXPECT_EQ(answerStatus(a), 206);
    EXPECT_EQ(headerValue(a, "Content-Range"), "bytes " + QByteArray::number(first) + "-" +
                                                   QByteArray::number(k4GiB - 1) + "/" +
                                                   QByteArray::number(k4GiB));
    EXPECT_EQ(answerBody(a), QByteArray(5, '\0') + kTailMarker);

    c.send("HEAD /huge.bin HTTP/1.1\r\n\r\n");
    // HEAD reports the full 4294967296-byte length.
    EXPECT_EQ(headerValue(c.readAnswer(true), "Content-Length").toLongLong(), k4GiB);
}

TEST_F(HttpServerTest, OptionsTraceAndDelete) {
    ServerThread server(settings());
    RawClient c(server.startServer());
    c.send("OPTIONS * HTTP/1.1\r\n\r\n");
    const QByteArray options = c.readAnswer();
    EXPECT_EQ(answerStatus(options), 200);
    // Every method the server supports, in this order.
    EXPECT_EQ(headerValue(options, "Allow"), "HEAD, GET, POST, OPTIONS, PUT, DELETE, TRACE, PATCH");
    EXPECT_EQ(headerValue(options, "Content-Length"), "0");
    EXPECT_TRUE(headerValue(options, "Date").endsWith(" GMT"));

    // The query and a Referer carry session ids: they are not echoed.
    c.send("TRACE /t?q=1 HTTP/1.1\r\nHost: h\r\nReferer: /p?sid=S\r\nX-A: b: c\r\n\r\n");
    const QByteArray trace = c.readAnswer();
    EXPECT_EQ(headerValue(trace, "Content-Type"), "message/http");
    // The echoed head has the query dropped from the target and no Referer line; the other header
    // lines pass unchanged.
    EXPECT_EQ(answerBody(trace), "TRACE /t HTTP/1.1\r\nHost: h\r\nX-A: b: c\r\n\r\n");

    c.send("DELETE /small.txt HTTP/1.1\r\n\r\n");
    // DELETE is answered 403, and the file is left in place.
    EXPECT_EQ(answerStatus(c.readAnswer()), 403);
    EXPECT_TRUE(QFile::exists(m_root + "/small.txt"));
}

TEST_F(HttpServerTest, MethodsSwitchedOffGet501AndLeaveTheAllowLine) {
    HttpServerSettings s = settings();
    s.allowPut = false;
    s.allowTrace = false;
    ServerThread server(s);
    RawClient c(server.startServer());
    c.send("OPTIONS /x HTTP/1.1\r\n\r\n");
    // PUT and TRACE are left off the Allow line when switched off.
    EXPECT_EQ(headerValue(c.readAnswer(), "Allow"), "HEAD, GET, POST, OPTIONS, DELETE, PATCH");
    for (const QByteArray& request :
         {QByteArray("TRACE / HTTP/1.1\r\n\r\n"),
          QByteArray("PUT /upload HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc")}) {
        c.send(request);
        // Each switched-off method is answered 501.
        EXPECT_EQ(answerStatus(c.readAnswer()), 501) << request.data();
    }
    // The refused body was skipped: the connection still reads requests in step.
    c.send("GET /small.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerBody(c.readAnswer()), "hello small file\n");
    QMutexLocker lock(&server.log.mutex);
    // No body handler ran for the refused PUT.
    EXPECT_EQ(server.log.bodiesCompleted, 0);
}

TEST_F(HttpServerTest, StandardPagesAndVerdicts) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    RawClient c(port);
    // The target holds escaped and raw angle brackets; the 404 page keeps %3C as sent and shows
    // the raw ones as &lt; and &gt;.
    c.send("GET /no%3Cscript%3E<b>.txt HTTP/1.1\r\n\r\n");
    const QByteArray missing = c.readAnswer();
    EXPECT_EQ(answerStatus(missing), 404);
    EXPECT_TRUE(answerBody(missing).contains("/no%3Cscript%3E&lt;b&gt;.txt"));
    EXPECT_FALSE(answerBody(missing).contains("<b>"));

    // A handler's forbidden verdict and a target leaving the root through encoded dots both give
    // 403.
    c.send("GET /forbidden HTTP/1.1\r\n\r\nGET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerStatus(c.readAnswer()), 403);
    EXPECT_EQ(answerStatus(c.readAnswer()), 403);

    c.send("GET /501 HTTP/1.1\r\n\r\n");  // a verdict that sends nothing ends the connection
    EXPECT_TRUE(c.waitClosed());
}

TEST_F(HttpServerTest, HandlerAnswers) {
    ServerThread server(settings());
    RawClient c(server.startServer());
    c.send("GET /page HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerBody(c.readAnswer()), "<html>the-time by <b>.</html>");
    c.send("GET /missingpage HTTP/1.1\r\n\r\n");
    const QByteArray missing = c.readAnswer();
    EXPECT_EQ(answerStatus(missing), 200);
    // A template that cannot be opened still gives 200, with an error page naming the file.
    EXPECT_TRUE(answerBody(missing).startsWith("<HTML><BODY>\r\nUnable to open '"));
    EXPECT_TRUE(answerBody(missing).contains("nosuch.html'<BR>\r\nFileError: "));
    c.send("GET /stream HTTP/1.1\r\n\r\n");
    const QByteArray stream = c.readAnswer();
    EXPECT_EQ(headerValue(stream, "Content-Type"), "text/plain");
    // 300000 bytes from a streaming handler.
    EXPECT_EQ(answerBody(stream), QByteArray(300000, 's'));
    // The 202 from /later must come before the answer to the request pipelined behind it.
    c.send("GET /later HTTP/1.1\r\n\r\nGET /answer?after HTTP/1.1\r\n\r\n");
    const QByteArray later = c.readAnswer();
    EXPECT_TRUE(later.startsWith("HTTP/1.1 202 Accepted"));
    EXPECT_EQ(answerBody(later), "later");
    EXPECT_EQ(answerBody(c.readAnswer()), "answered after");
    c.send("HEAD /answer HTTP/1.1\r\n\r\n");
    const QByteArray head = c.readAnswer(true);
    // HEAD gives Content-Length 9 and no body.
    EXPECT_EQ(headerValue(head, "Content-Length"), "9");
    EXPECT_EQ(answerBody(head), "");
}

TEST_F(HttpServerTest, StopDisconnectsClientsAndStartListensAgain) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    RawClient c(port);
    c.send("GET /small.txt HTTP/1.1\r\n\r\n");
    ASSERT_EQ(answerStatus(c.readAnswer()), 200);
    bool listening = true;
    int count = -1;
    // The lambda gets the server; its results are read after onServer returns.
    server.onServer([&](HttpServer& s) {
        s.stop();
        listening = s.isListening();
        count = s.clientCount();
    });
    EXPECT_FALSE(listening);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(c.waitClosed());
    // Nothing listens on the port after stop.
    EXPECT_FALSE(RawClient(port).ok());

    bool started = false;
    server.onServer([&](HttpServer& s) {
        // The port is set explicitly, so the server starts again on the one the client knows.
        HttpServerSettings again = s.settings();
        again.port = QString::number(port);
        s.setSettings(again);
        started = s.start();
    });
    ASSERT_TRUE(started);
    RawClient after(port);
    after.send("GET /small.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answerStatus(after.readAnswer()), 200);
    QMutexLocker lock(&server.log.mutex);
    // One disconnect: the client closed by stop.
    EXPECT_EQ(server.log.disconnects, 1);
}

TEST_F(HttpServerTest, DirectoryListingEscapesNames) {
    ServerThread server(settings());
    RawClient c(server.startServer());
    c.send("GET /listme/ HTTP/1.1\r\n\r\n");
    const QByteArray body = answerBody(c.readAnswer());
    // Either case of href is accepted; the link has the name percent-encoded, while the text has
    // it HTML-escaped.
    EXPECT_TRUE(body.contains("href=\"/listme/a%20b%26%3Cc%3E.txt\"") ||
                body.contains("HREF=\"/listme/a%20b%26%3Cc%3E.txt\""))
        << body.constData();
    EXPECT_TRUE(body.contains(">a b&amp;&lt;c&gt;.txt<"));
}

// Paused and resumed by the bandwidth limit, both ways, the bytes still arrive whole. How
// fast is left to the throttle's own test, which controls the clock.
TEST_F(HttpServerTest, BandwidthLimitedTransfersComplete) {
    HttpServerSettings s = settings();
    // With a limit set, a 600000-byte range and a 500000-byte upload must still arrive whole.
    s.bandwidthLimit = 400000;
    ServerThread server(s);
    RawClient c(server.startServer());
    c.send("GET /big.bin HTTP/1.1\r\nRange: bytes=0-599999\r\n\r\n");
    EXPECT_EQ(answerBody(c.readAnswer()), m_big.left(600000));
    const QByteArray body = m_big.mid(7, 500000);
    c.send("POST /upload HTTP/1.1\r\nContent-Length: 500000\r\n\r\n" + body);
    EXPECT_EQ(answerBody(c.readAnswer()), "received 500000");
    QMutexLocker lock(&server.log.mutex);
    EXPECT_EQ(server.log.lastBody, body);
    EXPECT_EQ(server.log.bodiesCompleted, 1);
}

TEST_F(HttpServerTest, ClientCountAndAddressInUse) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    {
        RawClient a(port);
        RawClient b(port);
        a.send("GET /small.txt HTTP/1.1\r\n\r\n");
        b.send("GET /small.txt HTTP/1.1\r\n\r\n");
        a.readAnswer();
        b.readAnswer();
        // Both clients are connected at once, so the count is 2.
        EXPECT_EQ(server.clientCount(), 2);
    }
    // The count falls to 0 after both clients leave the block.
    EXPECT_TRUE(waitUntil([&server] { return server.clientCount() == 0; },
                          "the server to see both clients gone"));

    // A second server on the port the first one holds must fail with addressInUse.
    HttpServer second;
    HttpServerSettings s = settings();
    s.port = QString::number(port);
    second.setSettings(s);
    HttpServer::StartError error;
    EXPECT_FALSE(second.start(&error));
    EXPECT_TRUE(error.addressInUse);
    EXPECT_FALSE(second.isListening());

    // A service name that cannot be resolved fails with a message but without addressInUse.
    s.port = "no-such-service-xyz";
    second.setSettings(s);
    HttpServer::StartError unknown;
    EXPECT_FALSE(second.start(&unknown));
    EXPECT_FALSE(unknown.addressInUse);
    EXPECT_FALSE(unknown.message.isEmpty());
    QMutexLocker lock(&server.log.mutex);
    // The log is the first server's: the two clients above connected and disconnected once each.
    EXPECT_EQ(server.log.connects, 2);
    EXPECT_EQ(server.log.disconnects, 2);
}

}  // namespace

int main(int argc, char** argv) {
    // The Qt application object exists for the whole run, before any test starts.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// A PUT or PATCH that does not say how long its body is gets no answer: the connection closes.
// A POST without a length is answered 400 before the close.
TEST_F(HttpServerTest, BodyMethodsWithoutLengthClose) {
    ServerThread server(settings());
    const quint16 port = server.startServer();
    // Each method on a connection of its own, since each one is closed.
    for (const QByteArray method : {"PUT", "PATCH"}) {
        RawClient c(port);
        c.send(method + " /upload HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(c.waitClosed()) << method.constData();
        EXPECT_EQ(c.readBytes(1, 0), QByteArray()) << method.constData();  // nothing came
    }
    RawClient post(port);
    post.send("POST /upload HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answerStatus(post.readAnswer()), 400);
    EXPECT_TRUE(post.waitClosed());
}
