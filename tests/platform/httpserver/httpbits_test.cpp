#include "platform/httpserver/answerhead.h"
#include "platform/httpserver/bandwidththrottle.h"
#include "platform/httpserver/body.h"
#include "platform/httpserver/httpdate.h"
#include "platform/httpserver/httplimits.h"
#include "platform/httpserver/statuspages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

using namespace korvale::httpserver;

namespace {

struct KeepAliveCase {
    const char* version;
    bool staysOpen;
    bool asked;
    int idle;
    int remaining;
    const char* lines;
};

const KeepAliveCase kKeepAlive[] = {
    {"HTTP/1.1", true, true, 10, 99,
     "Connection: Keep-Alive\r\nKeep-Alive: timeout=10, max=99\r\n"},
    {"HTTP/1.1", false, true, 10, 0, "Connection: Close\r\n"},
    {"HTTP/1.1", false, false, 10, 5, "Connection: Close\r\n"},
    {"HTTP/1.1", true, true, 0, 100, "Connection: Keep-Alive\r\n"},
    {"HTTP/1.0", true, true, 5, 3, "Connection: Keep-Alive\r\nKeep-Alive: timeout=5, max=3\r\n"},
    {"HTTP/1.0", false, false, 5, 3, ""},
    {"HTTP/1.0", false, true, 5, 0, ""},
};

TEST(AnswerHead, KeepAliveLines) {
    for (const KeepAliveCase& c : kKeepAlive) {
        EXPECT_EQ(keepAliveLines(c.version, KeepAlive{c.staysOpen, c.asked, c.idle, c.remaining}),
                  QByteArray(c.lines))
            << c.version << " " << c.staysOpen << c.asked << c.idle;
    }
}

TEST(AnswerHead, LinesInOrder) {
    EXPECT_EQ(composeAnswerHead("HTTP/1.1", "200 OK", "text/html", KeepAlive{false, true, 10, 0}, 5,
                                "X-A: 1\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: Close\r\n"
              "Content-Length: 5\r\nServer: ICS-HttpServer-8.08\r\nX-A: 1\r\n\r\n");
    // The status line names our version: 1.1 to any 1.x client but a 1.0 one.
    EXPECT_TRUE(composeAnswerHead("HTTP/1.9", "200 OK", {}, KeepAlive{}, 0, {})
                    .startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(composeAnswerHead("HTTP/1.0", "200 OK", {}, KeepAlive{}, 0, {})
                    .startsWith("HTTP/1.0 200 OK\r\n"));
    // The largest numbers fit the room set aside for them.
    const QByteArray big = composeAnswerHead("HTTP/1.1", "206 Partial Content", {},
                                             KeepAlive{true, true, 2147483647, 2147483647},
                                             9223372036854775807LL, {}, 100);
    EXPECT_TRUE(big.contains("Keep-Alive: timeout=2147483647, max=2147483647\r\n"));
    EXPECT_TRUE(big.contains("Content-Length: 9223372036854775807\r\n"));
    EXPECT_GE(big.capacity(), big.size() + 100);
}

TEST(HttpDate, FormatsAndReadsAllThreeForms) {
    EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(formatHttpDate(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
    for (const char* text :
         {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
          "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 GMT; length=3"}) {
        qint64 secs = 0;
        EXPECT_TRUE(parseHttpDate(text, secs)) << text;
        EXPECT_EQ(secs, 784111777) << text;
    }
    qint64 secs = 0;
    for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994", "Sun, 32 Nov 1994 08:49:37 GMT",
                            "Sun, 06 Nov 1994 25:49:37 GMT"}) {
        EXPECT_FALSE(parseHttpDate(bad, secs)) << bad;
    }
}

TEST(StatusPages, NameStatusAndEscapePath) {
    const QByteArray page = standardPage(404, "/<script>alert(\"x\")</script>&");
    EXPECT_TRUE(page.contains("404 Not Found"));
    EXPECT_TRUE(page.contains("/&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;"));
    EXPECT_FALSE(page.contains("<script>"));
    EXPECT_TRUE(standardPage(401, "/p").contains("401 Access Denied"));
    EXPECT_TRUE(standardPage(403, "/p").contains("/p"));
    EXPECT_FALSE(standardPage(400, "/secretpath").contains("/secretpath"));
    const QByteArray refusal = statusPage("507 Insufficient Storage", "full <now> & then");
    EXPECT_TRUE(refusal.contains("<H1>507 Insufficient Storage</H1>"));
    EXPECT_TRUE(refusal.contains("<P>full &lt;now&gt; &amp; then</P>"));
    for (const QByteArray& page : {refusal, standardPage(404, "/p")}) {
        EXPECT_TRUE(page.contains("<link rel=\"stylesheet\" href=\"/demo.css\">"));
        EXPECT_TRUE(page.contains("<A HREF=\"/\">Back to the start page</A>"));
    }
}

// The accounting with a clock the test moves by hand.
TEST(BandwidthThrottle, AllowancePerIntervalAndCappedRemainder) {
    BandwidthThrottle t(1000, 1000);  // 1000 bytes per 1000 ms
    qint64 now = 5000;
    EXPECT_EQ(t.allowance(now), 1000);
    t.consume(600, now);
    EXPECT_EQ(t.allowance(now + 999), 400);
    t.consume(400, now + 999);
    EXPECT_EQ(t.allowance(now + 999), 0);
    EXPECT_EQ(t.nextIntervalAt(), now + 1000);
    EXPECT_EQ(t.allowance(now + 1000), 1000);  // the next interval subtracts one allowance

    // A transfer that passed the allowance by far carries at most one allowance over.
    t.consume(5000, now + 1000);
    EXPECT_EQ(t.allowance(now + 1500), 0);
    EXPECT_EQ(t.allowance(now + 2000), 0);  // 5000 - 1000 capped at 1000: a full interval waits
    EXPECT_EQ(t.count(), 1000);
    EXPECT_EQ(t.allowance(now + 3000), 1000);

    // Long idle: back to a full allowance, and the interval follows the clock.
    EXPECT_EQ(t.allowance(now + 100000), 1000);
    EXPECT_EQ(t.nextIntervalAt(), now + 101000);
}

TEST(BandwidthThrottle, MovesAtMostTheLimitOverManyIntervals) {
    BandwidthThrottle t(250000, 1000);
    qint64 moved = 0;
    for (qint64 ms = 0; ms < 10000; ms += 7) {  // a sender that asks every 7 ms
        const qint64 n = std::min<qint64>(t.allowance(ms), 64 * 1024);
        t.consume(n, ms);
        moved += n;
    }
    EXPECT_LE(moved, 10 * 250000);
    EXPECT_GE(moved, 9 * 250000);
}

TEST(BandwidthThrottle, ZeroMeansNoLimit) {
    BandwidthThrottle t(0);
    t.consume(1LL << 40, 0);
    EXPECT_EQ(t.allowance(0), BandwidthThrottle::kUnlimited);
}

}  // namespace

// Bodies above the usual memory limit stay in memory only while the shared room lasts; the
// room comes back when a body goes. Each server's bodies share their own room.
TEST(BodyTest, LargeBodiesShareOneRoomInMemory) {
    const QTemporaryDir folder;
    const auto memory = std::make_shared<BodyMemory>();
    const auto otherServers = std::make_shared<BodyMemory>();
    memory->setLargeBodyRoom(2000);
    otherServers->setLargeBodyRoom(2000);
    {
        Body small(100, 500, folder.path(), memory, 2000);
        Body first(1500, 500, folder.path(), memory, 2000);
        Body second(1500, 500, folder.path(), memory, 2000);    // the room holds one of them
        Body tooLarge(2500, 500, folder.path(), memory, 4000);  // more than the room has at all
        Body elsewhere(1500, 500, folder.path(), otherServers, 2000);
        Body unshared(1500, 500, folder.path(), nullptr, 2000);  // no room without one
        EXPECT_EQ(memory->largeBodyRoomInUse(), 1500);
        EXPECT_EQ(otherServers->largeBodyRoomInUse(), 1500);
        const QByteArray bytes(1500, 'x');
        for (Body* body : {&small, &first, &second, &tooLarge, &elsewhere, &unshared}) {
            ASSERT_TRUE(body->append(bytes.first(std::min<qint64>(1500, body->expectedLength()))));
        }
        EXPECT_FALSE(small.inFile());
        EXPECT_FALSE(first.inFile());
        EXPECT_TRUE(second.inFile());
        EXPECT_TRUE(tooLarge.inFile());
        EXPECT_FALSE(elsewhere.inFile());
        EXPECT_TRUE(unshared.inFile());
        EXPECT_EQ(first.bytes(), bytes);
        EXPECT_EQ(second.bytes(), bytes);
        EXPECT_GE(first.spareCapacity(), Body::kReadAheadPadding);
    }
    EXPECT_EQ(memory->largeBodyRoomInUse(), 0);
    EXPECT_EQ(otherServers->largeBodyRoomInUse(), 0);
    Body again(1500, 500, folder.path(), memory, 2000);
    ASSERT_TRUE(again.append("x"));
    EXPECT_FALSE(again.inFile());
}

// The memory of a body that is gone serves the next one of about its size (it has been written
// to already, so the next body costs no page faults), and none of its bytes show through. It is
// kept for the bodies that share that memory only.
TEST(BodyTest, MemoryOfABodyThatIsGoneServesTheNextOne) {
    const QTemporaryDir folder;
    const auto memory = std::make_shared<BodyMemory>();
    const auto otherServers = std::make_shared<BodyMemory>();
    constexpr qint64 kSize = 300 * 1024;
    const char* firstMemory = nullptr;
    {
        Body first(kSize, limits::kBodyInMemoryBytes, folder.path(), memory);
        ASSERT_TRUE(first.append(QByteArray(kSize, 'a')));
        firstMemory = first.bytes().data();
    }
    Body elsewhere(kSize - 1000, limits::kBodyInMemoryBytes, folder.path(), otherServers);
    ASSERT_TRUE(elsewhere.append("e"));
    EXPECT_NE(elsewhere.bytes().data(), firstMemory);
    Body next(kSize - 1000, limits::kBodyInMemoryBytes, folder.path(), memory);
    EXPECT_TRUE(next.bytes().isEmpty());
    ASSERT_TRUE(next.append("bc"));
    EXPECT_EQ(next.bytes(), "bc");
    EXPECT_EQ(next.bytes().data(), firstMemory);
    EXPECT_GE(next.spareCapacity(), Body::kReadAheadPadding);

    // A body too large for that memory gets its own.
    Body larger(2 * kSize, limits::kBodyInMemoryBytes, folder.path(), memory);
    ASSERT_TRUE(larger.append(QByteArray(2 * kSize, 'd')));
    EXPECT_NE(larger.bytes().data(), firstMemory);
    EXPECT_EQ(larger.bytes(), QByteArray(2 * kSize, 'd'));
}

// A body received into a file is moved into place: over a file of that name (whose old version
// is then removed, leaving nothing beside it), under a new name, and never over a folder.
TEST(BodyTest, AFileBodyTakesThePlaceOfAnOlderFile) {
    const QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("clip.bin"));
    const auto received = [&folder](const QByteArray& bytes) {
        auto body = std::make_unique<Body>(bytes.size(), 4, folder.path());
        EXPECT_TRUE(body->append(bytes));
        EXPECT_TRUE(body->inFile());
        return body;
    };
    const auto filesThere = [&folder] {
        QThreadPool::globalInstance()->waitForDone();
        return QDir(folder.path())
            .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    { ASSERT_TRUE(received("the first version")->saveAs(target)); }
    EXPECT_EQ(filesThere(), QStringList{QStringLiteral("clip.bin")});
    // Another name of the old version, which keeps it.
    ASSERT_EQ(::link(QFile::encodeName(target).constData(),
                     QFile::encodeName(folder.filePath(QStringLiteral("kept.bin"))).constData()),
              0);
    { ASSERT_TRUE(received("the second")->saveAs(target)); }
    EXPECT_EQ(filesThere(), (QStringList{QStringLiteral("clip.bin"), QStringLiteral("kept.bin")}));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "the second");
    QFile old(folder.filePath(QStringLiteral("kept.bin")));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "the first version");
    QFile::remove(folder.filePath(QStringLiteral("kept.bin")));

    const QString subfolder = folder.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkdir(subfolder));
    {
        auto body = received("not over a folder");
        EXPECT_FALSE(body->saveAs(subfolder));
        EXPECT_FALSE(body->errorString().isEmpty());
    }
    EXPECT_TRUE(QFileInfo(subfolder).isDir());
    EXPECT_EQ(filesThere(), (QStringList{QStringLiteral("clip.bin"), QStringLiteral("sub")}));
}
