// Request bodies over raw connections: how they are cut, counted, refused and answered.
#include "apptestsupport.h"
#include "korvaleprocess.h"
#include "support/waits.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// A login form body for guest. ZeroByteCutsTheTextBody relies on it being exactly 32 bytes.
const QByteArray kLoginBody = "username=guest&password=tinsoyer";

// A negative `length` announces the body's own size. Any other value is sent as Content-Length
// while only `body` follows, so a request can claim more than it sends. `extra` must be whole
// CRLF-ended header lines.
QByteArray post(const QByteArray& path, const QByteArray& body, qint64 length = -1,
                const QByteArray& extra = {}) {
    return "POST " + path + " HTTP/1.1\r\nHost: t\r\nUser-Agent: raw\r\n" + extra +
           "Content-Length: " + QByteArray::number(length < 0 ? body.size() : length) + "\r\n\r\n" +
           body;
}

// Reads answers until `count` complete ones (by Content-Length) have arrived or time runs out.
QList<QByteArray> readAnswers(QTcpSocket& s, int count, int timeoutMs = 5000) {
    // A read may end inside an answer or hold several, so bytes wait here until an answer is
    // complete.
    QByteArray buffer;
    QList<QByteArray> answers;
    QDeadlineTimer deadline(timeoutMs);
    while (answers.size() < count && !deadline.hasExpired()) {
        // Polls in 50 ms steps so the deadline is checked often; readAll takes whatever has
        // arrived.
        s.waitForReadyRead(50);
        buffer += s.readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                break;
            }
            const QByteArray head = buffer.left(end);
            // Lower-casing the head finds the header in any letter case; 16 is the length of
            // "content-length: ". An answer without the header counts as having no body.
            const qsizetype at = head.toLower().indexOf("content-length: ");
            const qint64 length =
                at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
            // For example, a head ending at offset 100 with Content-Length 20 needs 124 bytes;
            // with fewer, the rest is awaited.
            if (buffer.size() < end + 4 + length) {
                break;
            }
            answers.append(buffer.left(end + 4 + length));
            buffer.remove(0, end + 4 + length);
        }
    }
    // Holds fewer than `count` answers if time ran out, so callers assert the size.
    return answers;
}

}  // namespace

class Intake : public ::testing::Test {
protected:
    void SetUp() override {
        k.useFreePort();
        ASSERT_TRUE(k.start());
    }
    void TearDown() override { k.stop(); }

    bool connect(QTcpSocket& s) {
        s.connectToHost(QHostAddress::LocalHost, k.port());
        return s.waitForConnected(3000);
    }

    KorvaleProcess k;
};

TEST_F(Intake, BodyInSmallPacketsReachesItsRouteOnce) {
    QTcpSocket s;
    ASSERT_TRUE(connect(s));
    const QByteArray request = post("/login.kvl", kLoginBody);
    // Turns off Nagle's algorithm so each 3-byte piece leaves as its own segment rather than
    // merged with the next.
    s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    for (qsizetype i = 0; i < request.size(); i += 3) {
        s.write(request.mid(i, 3));
        s.waitForBytesWritten(1000);
        // Each piece a read of its own.
        ASSERT_TRUE(waitForPeerToRead(static_cast<int>(s.socketDescriptor())));
    }
    const QList<QByteArray> answers = readAnswers(s, 1);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_TRUE(answers.first().startsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(answers.first().contains("Welcome, guest"));
    // The body was handled once: no second answer within 200 ms, and a single POST line in the
    // display log.
    EXPECT_FALSE(s.waitForReadyRead(200)) << "a second answer came";
    ASSERT_TRUE(k.waitForLine(QStringLiteral("POST /login.kvl")));
    EXPECT_EQ(k.lines().filter(QStringLiteral("POST /login.kvl")).size(), 1);
}

TEST_F(Intake, TwoPostsOnOneKeepAliveConnection) {
    QTcpSocket s;
    ASSERT_TRUE(connect(s));
    // The second body is shorter than the first: it must not see the first one's tail.
    s.write(post("/login.kvl", kLoginBody + "&padding=xxxxxxxxxxxxxxxxxxxx") +
            post("/login.kvl", "username=guest&password=wrong"));
    // Both requests go out in one write, pipelined on the same connection.
    const QList<QByteArray> answers = readAnswers(s, 2);
    ASSERT_EQ(answers.size(), 2);
    EXPECT_TRUE(answers.at(0).contains("Welcome, guest"));
    EXPECT_TRUE(answers.at(1).contains("Can not be found, or wrong password"));
    EXPECT_TRUE(answers.at(1).contains("Username: guest</H2>"));
}

TEST_F(Intake, SizeLimitsAndRoutes) {
    struct Case {
        QByteArray request;
        const char* statusLine;
    };
    // Each case uses a fresh connection, so a refused request cannot affect the next. Routes match
    // regardless of letter case and query. 1073741825 is one byte over the logged limit: the login
    // route answers 413, the upload route 403.
    const Case cases[] = {
        {post("/login.kvl", ""), "HTTP/1.1 403"},
        {post("/LOGIN.KVL?x=1", kLoginBody), "HTTP/1.1 200"},
        {post("/fileupload.kvl", "", 1073741825), "HTTP/1.1 403"},
        {post("/login.kvl", "", 1073741825), "HTTP/1.1 413"},
        {post("/nowhere.kvl", "abc"), "HTTP/1.1 404"},
        {post("/cgi-bin/FileUpload", "abc"), "HTTP/1.1 404"},
        {post("/cgi-bin/FileUpload/x.jpg", "abc", -1, "Content-Type: text/plain\r\n"),
         "HTTP/1.1 403"},
        {"PUT /x HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n0123456789", "HTTP/1.1 200"},
        {"PUT /x HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 403"},
        {"DELETE /anything HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 200"},
    };
    for (const Case& c : cases) {
        QTcpSocket s;
        ASSERT_TRUE(connect(s));
        s.write(c.request);
        const QList<QByteArray> answers = readAnswers(s, 1);
        ASSERT_EQ(answers.size(), 1) << c.request.toStdString();
        EXPECT_TRUE(answers.first().startsWith(c.statusLine)) << c.request.toStdString() << "\n"
                                                              << answers.first().toStdString();
        // "10\r\n" tells the ten-byte PUT apart from the empty one, whose header ends in "0\r\n".
        if (c.request.startsWith("PUT /x") && c.request.contains("10\r\n")) {
            EXPECT_TRUE(answers.first().contains("<P>Size = 10</P>"));
            EXPECT_TRUE(answers.first().contains("ICS WebServer PUT Demo"));
        }
        if (c.request.startsWith("DELETE")) {
            EXPECT_TRUE(answers.first().contains("<P>Command: /anything</P>"));
        }
    }
    EXPECT_TRUE(k.waitForLine(QStringLiteral("Upload size exceeded limit (1073741824)")));
    // Only one of the two over-limit requests makes the program log the limit.
    EXPECT_EQ(k.lines().filter(QStringLiteral("Upload size exceeded")).size(), 1);
}

TEST_F(Intake, BodyOfExactlyTheLimitIsAccepted) {
    QTcpSocket s;
    ASSERT_TRUE(connect(s));
    // Announces exactly the logged limit but sends only a short opening.
    s.write(post("/fileupload.kvl", "{\"username\":\"guest\"", 1073741824));
    s.waitForBytesWritten(1000);
    // Accepted: the server waits for the rest of the body instead of refusing it.
    EXPECT_FALSE(s.waitForReadyRead(500)) << s.readAll().toStdString();
    EXPECT_EQ(s.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(k.waitForLine(QStringLiteral("POST /fileupload.kvl")));
    // A body announced at exactly the limit does not count as over it.
    EXPECT_TRUE(k.lines().filter(QStringLiteral("Upload size exceeded")).isEmpty());
}

namespace {

// Bytes in the files the process holds open in `folder`: bodies are received into unnamed
// temporary files there, which only the process can see.
qint64 openFileBytes(qint64 pid, const QString& folder) {
    qint64 total = 0;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        const QFileInfo link(fds.filePath(fd));
        // The slash keeps a sibling folder whose name merely starts with the base folder's from
        // matching.
        if (link.symLinkTarget().startsWith(folder + QLatin1Char('/'))) {
            total += link.size();
        }
    }
    return total;
}

}  // namespace

// Large bodies go to temporary files as they come; what a client only announces costs nothing.
TEST_F(Intake, AnnouncedAndPartlySentBodiesCostNoMemory) {
    // The new setting and the environment variable take effect only with a fresh start.
    k.stop();
    k.setIni(QStringLiteral("Config"), QStringLiteral("BandwidthLimit"), QStringLiteral("0"));
    // Every client here comes from 127.0.0.1.
    qputenv("KORVALE_MAX_CONNECTIONS_PER_ADDRESS", "1000");
    const bool started = k.start();
    // Removed right after the start so processes started later do not inherit it.
    qunsetenv("KORVALE_MAX_CONNECTIONS_PER_ADDRESS");
    ASSERT_TRUE(started);
    // All 320 sockets announce 1 GiB. The 20 senders deliver 16 MiB each in 1 MiB chunks, and the
    // 300 idle ones send only the head.
    constexpr qint64 kAnnounced = 1073741824;
    constexpr qint64 kSent = 16 * 1024 * 1024;
    constexpr int kSenders = 20;
    constexpr int kIdle = 300;
    const QByteArray head =
        "PUT /big.bin HTTP/1.1\r\nHost: t\r\nContent-Length: " + QByteArray::number(kAnnounced) +
        "\r\n\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < kSenders + kIdle; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        ASSERT_TRUE(connect(*s)) << i;
        s->write(head);
        s->waitForBytesWritten(1000);
        sockets.push_back(std::move(s));
    }
    const QByteArray chunk(1024 * 1024, 'b');
    // One deadline for all sending, so a stalled server fails the checks below rather than
    // blocking forever.
    QDeadlineTimer sending(120000);
    for (qint64 sent = 0; sent < kSent; sent += chunk.size()) {
        for (int i = 0; i < kSenders; ++i) {
            sockets[i]->write(chunk);
        }
        // Each socket's share out of this process before the next: a wait that finds the
        // server's window full (it takes turns among the senders) simply waits again.
        for (int i = 0; i < kSenders; ++i) {
            while (sockets[i]->bytesToWrite() > 0 && !sending.hasExpired()) {
                sockets[i]->waitForBytesWritten(1000);
            }
        }
    }
    // /proc link targets are canonical paths, so the base folder is compared in that form too.
    const QString base = QFileInfo(k.base()).canonicalFilePath();
    // A body's last few KiB may wait in its file's write buffer while more is announced.
    constexpr qint64 kBufferedAtMost = kSenders * 64 * 1024;
    EXPECT_TRUE(waitUntil(
        [&] { return openFileBytes(k.processId(), base) >= kSenders * kSent - kBufferedAtMost; },
        "the bodies sent so far to be in their files", std::chrono::seconds(60),
        std::chrono::milliseconds(50)));
    const qint64 inFiles = openFileBytes(k.processId(), base);
    EXPECT_GE(inFiles, kSenders * kSent - kBufferedAtMost);
    EXPECT_LE(inFiles, kSenders * kSent);
    const qint64 peak = peakResidentKiB(k.processId());
    ASSERT_GT(peak, 0);
    std::printf("peak resident memory: %lld KiB\n", static_cast<long long>(peak));
#ifndef KORVALE_SANITIZED
    // 100 MiB resident against 320 MiB received shows the bodies are not all kept in memory.
    // Sanitized builds skip this bound.
    EXPECT_LT(peak, 100 * 1024) << "peak resident memory " << peak << " KiB";
#endif

    // Clients that leave mid-body leave no temporary file behind.
    sockets.clear();
    // Destroying the sockets closes every connection while its body is unfinished.
    EXPECT_TRUE(waitUntil([&] { return openFileBytes(k.processId(), base) == 0; },
                          "the files of the bodies left unfinished to be closed",
                          std::chrono::seconds(10), std::chrono::milliseconds(50)));
    // Only Korvale.ini remains, so no body's file was left behind under a name.
    EXPECT_EQ(QDir(base).entryList(QDir::Files), QStringList{QStringLiteral("Korvale.ini")});
}

TEST_F(Intake, ZeroByteCutsTheTextBody) {
    QTcpSocket s;
    ASSERT_TRUE(connect(s));
    // The length 44 makes the NUL after the 32-byte login body go out too. The text after it,
    // naming another user, is ignored, and guest is logged in.
    s.write(post("/login.kvl", QByteArray("username=guest&password=tinsoyer\0&username=x", 44)));
    const QList<QByteArray> answers = readAnswers(s, 1);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_TRUE(answers.first().contains("Welcome, guest"));
}
