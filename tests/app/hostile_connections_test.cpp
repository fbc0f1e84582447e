// Hostile clients against the real program that hold connections, challenges and guesses:
// silent connections from a few addresses, a flood of Digest challenges, guessing on the
// demonstration pages, and what TRACE echoes. Distinct client addresses are loopback
// addresses 127.0.0.2 and on, bound by the client sockets.
#include "korvaleprocess.h"
#include "support/waits.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

const QString kConfig = QStringLiteral("Config");
// The connections one address may hold at once with the default settings.
constexpr int kPerAddress = 64;

// "127.0.0.<n>".
QString loopback(int n) {
    return QStringLiteral("127.0.0.%1").arg(n);
}

// A blocking TCP client bound to a loopback address, with timeouts.
class Client {
public:
    Client(quint16 port, int source) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000000u | static_cast<quint32>(source));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Client() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const { return m_fd >= 0; }
    void send(const QByteArray& bytes) {
        if (m_fd >= 0) {
            (void)::send(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
        }
    }
    // One answer (head and Content-Length body); what came when the time ran out or the
    // server closed.
    QByteArray readAnswer(int timeoutMs = 10000) {
        QDeadlineTimer deadline(timeoutMs);
        while (true) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                const QByteArray head = m_buffer.left(end).toLower();
                const qsizetype at = head.indexOf("content-length: ");
                const qint64 length =
                    at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
                if (m_buffer.size() >= end + 4 + length) {
                    const QByteArray answer = m_buffer.left(end + 4 + length);
                    m_buffer.remove(0, answer.size());
                    return answer;
                }
            }
            if (!fill(deadline)) {
                return std::exchange(m_buffer, {});
            }
        }
    }
    // Whether the server closed the connection (within the time).
    bool closed(int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        while (fill(deadline)) {
        }
        return m_eof;
    }

private:
    // Reads what comes before the deadline; false at the deadline or the end.
    bool fill(const QDeadlineTimer& deadline) {
        if (m_fd < 0 || m_eof) {
            return false;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0) {
            return false;
        }
        char chunk[16384];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            m_eof = true;
            return false;
        }
        m_buffer.append(chunk, got);
        return true;
    }

    int m_fd = -1;
    QByteArray m_buffer;
    bool m_eof = false;
};

const QByteArray kGetIndex = "GET /index.html HTTP/1.1\r\nHost: t\r\n\r\n";

bool answered(Client& c) {
    c.send(kGetIndex);
    return c.readAnswer().startsWith("HTTP/1.1 200 OK");
}

// The program with idle connections kept a minute, so silent ones stay for the test.
void prepare(KorvaleProcess& k) {
    k.useFreePort();
    k.setIni(kConfig, QStringLiteral("KeepAliveTimeSec"), QStringLiteral("60"));
    k.setIni(kConfig, QStringLiteral("BandwidthLimit"), QStringLiteral("0"));
}

// Starts the program with a connection table of `size` (the test seam).
bool startWithTable(KorvaleProcess& k, int size) {
    qputenv("KORVALE_MAX_CONNECTIONS", QByteArray::number(size));
    const bool started = k.start();
    qunsetenv("KORVALE_MAX_CONNECTIONS");
    return started;
}

QByteArray md5Hex(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

}  // namespace

// With the real table, a hundred silent connections from one address: those beyond the
// per-address cap are closed at once, those within it stay and are answered, and another
// address is served meanwhile.
TEST(HostileConnections, IdleConnectionsFromOneAddressAreCapped) {
    KorvaleProcess k;
    prepare(k);
    ASSERT_TRUE(k.start());
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<Client>(k.port(), 2));
        ASSERT_TRUE(idle.back()->ok()) << i;
    }
    Client other(k.port(), 3);
    EXPECT_TRUE(answered(other));
    // The kept ones are the first 64, in the order they came; the others are closed at once.
    const QDeadlineTimer deadline(5000);
    int closed = 0;
    for (int i = 0; i < 100; ++i) {
        if (idle[i]->closed(i < kPerAddress ? 0 : static_cast<int>(deadline.remainingTime()))) {
            ++closed;
        }
    }
    EXPECT_EQ(closed, 100 - kPerAddress);
    for (int i = 0; i < kPerAddress; ++i) {
        EXPECT_TRUE(answered(*idle[i])) << i;
    }
    EXPECT_TRUE(k.waitForLine(QStringLiteral("Connection limit reached (64 from 127.0.0.2)")));
    k.stop();
}

// A table full of connections that never sent a byte, from a few addresses: a new client is
// served, and the oldest silent connection made room for it.
TEST(HostileConnections, FullTableOfSilentConnectionsServesANewClient) {
    KorvaleProcess k;
    prepare(k);
    ASSERT_TRUE(startWithTable(k, 16));
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 16; ++i) {
        silent.push_back(std::make_unique<Client>(k.port(), 2 + i % 4));
        ASSERT_TRUE(silent.back()->ok()) << i;
    }
    Client newcomer(k.port(), 9);
    EXPECT_TRUE(answered(newcomer));
    EXPECT_TRUE(silent[0]->closed(5000)) << "the oldest silent connection made room";
    EXPECT_TRUE(answered(*silent[1]));
    EXPECT_TRUE(k.waitForLine(QStringLiteral("connections that sent nothing are closed")));
    k.stop();
}

// Near a full table, an address that holds many connections is refused, and a new address is
// still served.
TEST(HostileConnections, NearlyFullTableIsKeptForNewAddresses) {
    KorvaleProcess k;
    prepare(k);
    ASSERT_TRUE(startWithTable(k, 16));
    std::vector<std::unique_ptr<Client>> busy;
    for (int i = 0; i < 14; ++i) {
        busy.push_back(std::make_unique<Client>(k.port(), 2));
        ASSERT_TRUE(answered(*busy.back())) << i;
    }
    Client more(k.port(), 2);
    more.send(kGetIndex);
    EXPECT_TRUE(more.readAnswer(5000).isEmpty());
    EXPECT_TRUE(more.closed(5000));
    Client newcomer(k.port(), 3);
    EXPECT_TRUE(answered(newcomer));
    EXPECT_TRUE(k.waitForLine(
        QStringLiteral("Connection limit nearly reached (14 in all, 14 from 127.0.0.2)")));
    k.stop();
}

// Ten thousand anonymous Digest challenges from one address leave the nonce another address
// holds alone: its authenticated request still gets the page.
TEST(HostileConnections, DigestChallengeFloodKeepsOtherAddressesNonces) {
    KorvaleProcess k;
    prepare(k);
    ASSERT_TRUE(k.start());
    const QByteArray page = "/DemoDigestAuth.html";
    Client asker(k.port(), 3);
    asker.send("GET " + page + " HTTP/1.1\r\nHost: t\r\n\r\n");
    const QByteArray challenge = asker.readAnswer();
    ASSERT_TRUE(challenge.startsWith("HTTP/1.1 401 ")) << challenge.toStdString();
    const qsizetype at = challenge.indexOf("nonce=\"") + 7;
    ASSERT_GE(at, 7);
    const QByteArray nonce = challenge.mid(at, challenge.indexOf('"', at) - at);

    constexpr int kFlood = 10000;
    const KorvaleProcess::Result flood =
        k.curl({QStringLiteral("--max-time"), QStringLiteral("120"), QStringLiteral("--interface"),
                loopback(2), QStringLiteral("-w"), QStringLiteral("\ncode=%{http_code}\n"),
                QStringLiteral("URL/DemoDigestAuth.html?n=[1-%1]").arg(kFlood)});
    ASSERT_EQ(flood.out.count("code=401"), kFlood);

    const QByteArray ha1 = md5Hex("test:DemoDigestAuth:pomelo");
    const QByteArray ha2 = md5Hex("GET:" + page);
    const QByteArray response = md5Hex(ha1 + ':' + nonce + ":00000001:c0ffee:auth:" + ha2);
    Client later(k.port(), 3);
    later.send("GET " + page +
               " HTTP/1.1\r\nHost: t\r\nAuthorization: Digest username=\"test\", "
               "realm=\"DemoDigestAuth\", nonce=\"" +
               nonce + "\", uri=\"" + page +
               "\", qop=auth, nc=00000001, cnonce=\"c0ffee\", response=\"" + response +
               "\"\r\n\r\n");
    const QByteArray answer = later.readAnswer();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK")) << answer.left(300).toStdString();
    k.stop();
}

// Guessing on the demonstration pages is slowed as at the login: after repeated failures for a
// name, or for any names from one address, even the right password is refused unchecked, one
// display line tells of it, and once the delay is over the right password gets in.
TEST(HostileConnections, DemoPagesSlowGuessing) {
    qputenv("KORVALE_LOGIN_BASE_DELAY_MS", "1000");
    KorvaleProcess k;
    prepare(k);
    const bool started = k.start();
    qunsetenv("KORVALE_LOGIN_BASE_DELAY_MS");
    ASSERT_TRUE(started);
    struct Case {
        const char* page;
        const char* scheme;  // curl's option
        const char* right;   // user:password
        bool otherNames;     // the wrong guesses name other users
        int source;          // client address 127.0.0.<source>
    };
    const Case cases[] = {
        {"/DemoBasicAuth.html", "--basic", "test:frond", false, 2},
        {"/DemoDigestAuth.html", "--digest", "test:pomelo", false, 3},
        {"/DemoNtlmAuth.html", "--ntlm", "test:frond", false, 4},
        {"/DemoAuthAll.html", "--basic", "test:frond", true, 5},
    };
    constexpr int kGuesses = 6;  // the login lets five failures go without a delay
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const QString address = loopback(c.source);
        const QString url = QStringLiteral("URL") + QLatin1String(c.page);
        const auto attempt = [&](const QString& credentials) {
            return QStringList{QLatin1String(c.scheme),
                               QStringLiteral("--interface"),
                               address,
                               QStringLiteral("-s"),
                               QStringLiteral("-o"),
                               QStringLiteral("/dev/null"),
                               QStringLiteral("-w"),
                               QStringLiteral("%{http_code}\n"),
                               QStringLiteral("-u"),
                               credentials,
                               url};
        };
        // The guesses and then the right password, one after the other in one curl run.
        QStringList args;
        for (int i = 0; i < kGuesses; ++i) {
            args << attempt(c.otherNames ? QStringLiteral("user%1:wrong").arg(i)
                                         : QStringLiteral("test:wrong%1").arg(i))
                 << QStringLiteral("--next");
        }
        args << attempt(QLatin1String(c.right));
        const QList<QByteArray> codes = k.curl(args).out.trimmed().split('\n');
        ASSERT_EQ(codes.size(), kGuesses + 1);
        for (const QByteArray& code : codes) {
            EXPECT_EQ(code, "401");
        }
        EXPECT_TRUE(k.waitForLine(QStringLiteral("\" from %1 refused for ").arg(address)))
            << k.lines().join('\n').toStdString();

        // The delay doubles a few times at most; a try every quarter second.
        EXPECT_TRUE(waitUntil(
            [&] { return k.curl(attempt(QLatin1String(c.right))).out.trimmed() == "200"; },
            "the right password to get in once the delay is over", std::chrono::seconds(30),
            std::chrono::milliseconds(250)));
    }
    k.stop();
}

// TRACE echoes the request line without its query and leaves out the Referer (both carry
// session ids) besides the credentials; every other header line comes back as it was sent.
TEST(HostileConnections, TraceEchoesNoQueryAndNoReferer) {
    KorvaleProcess k;
    prepare(k);
    ASSERT_TRUE(k.start());
    struct Case {
        QByteArray request;  // after the method and a blank
        QByteArray echo;     // the whole body expected
    };
    const Case cases[] = {
        {"/echo/me?sid=S1&x=2 HTTP/1.1\r\nHost: t\r\nX-Note:  two  blanks \r\n\r\n",
         "TRACE /echo/me HTTP/1.1\r\nHost: t\r\nX-Note:  two  blanks \r\n\r\n"},
        {"/echo/me HTTP/1.1\r\nHost: t\r\nReferer: http://t/g/?sid=S2\r\nX-After: kept\r\n"
         "rEfErEr:http://t/?sid=S3\r\n\r\n",
         "TRACE /echo/me HTTP/1.1\r\nHost: t\r\nX-After: kept\r\n\r\n"},
        {"/a%20b/ HTTP/1.1\r\nHost: t\r\nX-Referer: stays\r\nAccept: */*\r\n\r\n",
         "TRACE /a%20b/ HTTP/1.1\r\nHost: t\r\nX-Referer: stays\r\nAccept: */*\r\n\r\n"},
    };
    Client c(k.port(), 2);
    for (const Case& t : cases) {
        c.send("TRACE " + t.request);
        const QByteArray answer = c.readAnswer();
        ASSERT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\nContent-Type: message/http\r\n"))
            << answer.toStdString();
        EXPECT_EQ(answer.mid(answer.indexOf("\r\n\r\n") + 4), t.echo) << t.request.data();
    }
    k.stop();
}
