// The demonstration pages behind Basic, Digest and NTLM, with curl as the client, and the
// other methods' answers byte for byte, against the real program.
#include "korvaleprocess.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString kConfig = QStringLiteral("Config");

// Reads one answer (head and Content-Length body) or what came before the time ran out.
QByteArray readAnswer(QTcpSocket& s, int timeoutMs = 10000) {
    // Gathers data in 100 ms waits until the head's blank line has arrived, then keeps reading
    // until the whole Content-Length body is in. The head is lowercased so the header name matches
    // in any letter case. A head with no Content-Length counts as a body of 0 bytes. Bytes that
    // arrive after the first answer are cut off and lost. When the deadline passes, the partial
    // buffer is returned, so callers see a short or empty answer rather than a hang.
    QByteArray buffer;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end >= 0) {
            const QByteArray head = buffer.left(end).toLower();
            const qsizetype at = head.indexOf("content-length: ");
            // The 16 is the length of "content-length: ". When this header is the last line of the
            // head, there is no '\r' after it, so indexOf gives -1 and the length argument turns
            // negative; mid then takes the rest of the head. For a head "...content-length: 12",
            // length is 12 and the answer ends at end + 4 + 12.
            const qint64 length =
                at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
            if (buffer.size() >= end + 4 + length) {
                return buffer.left(end + 4 + length);
            }
        }
        // The loop stops early only when no data came within 100 ms and the socket is no longer
        // connected; an idle but open connection keeps waiting until the deadline.
        if (!s.waitForReadyRead(100) && s.state() != QAbstractSocket::ConnectedState) {
            break;
        }
        buffer += s.readAll();
    }
    return buffer;
}

// Searches only the head, up to the blank line, and compares names without regard to letter case.
// The first matching line wins, and the value is trimmed so the '\r' that split('\n') leaves
// behind is dropped. Without a blank line, left(-1) gives the whole buffer. An absent header
// yields an empty array.
QByteArray headerValue(const QByteArray& answer, const QByteArray& name) {
    for (const QByteArray& line : answer.left(answer.indexOf("\r\n\r\n")).split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':')) {
            return line.mid(name.size() + 1).trimmed();
        }
    }
    return {};
}

QByteArray md5Hex(const QByteArray& text) {
    // The digest is turned into lowercase hex, the form Digest authentication hashes and compares.
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// Name, size and time of every file under `folder`.
QStringList snapshot(const QString& folder) {
    // Each entry joins the path, size and modification time in milliseconds, so a created,
    // removed, resized or rewritten entry changes the list. Folders and hidden entries are
    // included too. Sorting makes two snapshots comparable whatever order the iterator walks.
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        entries << info.filePath() + QLatin1Char(' ') + QString::number(info.size()) +
                       QLatin1Char(' ') + QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    entries.sort();
    return entries;
}

}  // namespace

// Each test gets its own freshly started server. The two Config values are set before start() so
// they hold from the first request, and a failed start ends the test in SetUp.
class DemoPages : public ::testing::Test {
protected:
    void SetUp() override {
        k.useFreePort();
        k.setIni(kConfig, QStringLiteral("DisplayHeader"), QStringLiteral("1"));
        k.setIni(kConfig, QStringLiteral("BandwidthLimit"), QStringLiteral("0"));
        ASSERT_TRUE(k.start());
    }
    void TearDown() override { k.stop(); }

    bool connect(QTcpSocket& s) {
        s.connectToHost(QHostAddress::LocalHost, k.port());
        // Waits up to 3 s; the tests ASSERT on the result, so a server that is not listening stops
        // the test there.
        return s.waitForConnected(3000);
    }
    // The status curl saw, and the body.
    std::pair<int, QByteArray> fetch(const QStringList& args) {
        // curl's -w writes the status code after the body, on its own line. Cutting at the last
        // newline splits the two apart: an output "abc\n200" gives cut 3, status 200 and body
        // "abc".
        const KorvaleProcess::Result r =
            k.curl(args + QStringList{QStringLiteral("-w"), QStringLiteral("\n%{http_code}")});
        const qsizetype cut = r.out.lastIndexOf('\n');
        return {r.out.mid(cut + 1).toInt(), r.out.left(cut)};
    }
    QString site(const QString& relative) {
        // Maps a URL path without its leading slash to the served file, so a 200 body can be
        // compared with the file on disk.
        return k.path(QStringLiteral("WebServData/wwwRoot/") + relative);
    }

    KorvaleProcess k;
};

TEST_F(DemoPages, EachPageWithRightAndWrongCredentials) {
    struct Case {
        const char* path;
        const char* scheme;
        const char* credentials;  // empty: none
        int status;
    };
    // Rows cover right, wrong and absent credentials, the wrong scheme for a page, letter case in
    // user name and path, and encoded or dotted paths that must still reach the protected page.
    // The NTLM rows accept a user name in any case and with a domain prefix. The DemoAuthAll rows
    // show that its Basic and Digest passwords differ.
    const Case cases[] = {
        {"/DemoBasicAuth.html", "--basic", "test:frond", 200},
        {"/DemoBasicAuth.html", "--basic", "test:pomelo", 401},
        {"/DemoBasicAuth.html", "--basic", "Test:frond", 401},
        {"/DemoBasicAuth.html", "--basic", "", 401},
        {"/DemoBasicAuth.html", "--digest", "test:frond", 401},
        // Letter case is ignored in the path; the file system then has no such file.
        {"/demodigestauth.html", "--digest", "test:pomelo", 404},
        {"/demodigestauth.html", "--digest", "", 401},
        {"/DemoDigestAuth.html", "--digest", "test:frond", 401},
        {"/DemoDigestAuth.html", "--digest", "Test:pomelo", 401},
        {"/DemoDigestAuth.html", "--basic", "test:pomelo", 401},
        {"/DemoNtlmAuth.html", "--ntlm", "test:frond", 200},
        {"/DemoNtlmAuth.html", "--ntlm", "TEST:frond", 200},
        {"/DemoNtlmAuth.html", "--ntlm", "Elsewhere\\test:frond", 200},
        {"/DemoNtlmAuth.html", "--ntlm", "test:pomelo", 401},
        {"/DemoNtlmAuth.html", "--ntlm", "other:frond", 401},
        {"/DemoNtlmAuth.html", "--basic", "test:frond", 401},
        {"/DemoAuthAll.html", "--basic", "test:frond", 200},
        {"/DemoAuthAll.html", "--basic", "test:pomelo", 401},
        {"/DemoAuthAll.html", "--digest", "test:pomelo", 200},
        {"/DemoAuthAll.html", "--digest", "test:frond", 401},
        {"/DemoAuthAll.html", "--ntlm", "test:frond", 200},
        // curl prefers Digest among the offered schemes.
        {"/DemoAuthAll.html", "--anyauth", "test:pomelo", 200},
        {"/DemoAuthAll.html", "--anyauth", "test:frond", 401},
        {"/%44emoBasicAuth.html", "--basic", "", 401},
        {"/x/../DemoBasicAuth.html", "--basic", "", 401},
        {"/index.html", "--basic", "", 200},
    };
    for (const Case& c : cases) {
        // --path-as-is keeps curl from collapsing "/x/../", so the server sees the dotted path
        // exactly as it is written.
        QStringList args{QString::fromLatin1(c.scheme), QStringLiteral("--path-as-is")};
        // An empty credentials string means the row sends no -u at all.
        if (*c.credentials) {
            args << QStringLiteral("-u") << QString::fromLatin1(c.credentials);
        }
        args << QStringLiteral("URL") + QString::fromLatin1(c.path);
        const auto [status, body] = fetch(args);
        EXPECT_EQ(status, c.status) << c.path << " " << c.scheme << " " << c.credentials;
        // Only a 200 on a /Demo page is checked against the file; mid(1) drops the leading slash
        // before the path is looked up under the site folder.
        if (status == 200 && QByteArray(c.path).startsWith("/Demo")) {
            EXPECT_EQ(body, KorvaleProcess::readFile(site(QString::fromLatin1(c.path).mid(1))));
        }
    }
}

TEST_F(DemoPages, DisplayLinesAndNoSecrets) {
    EXPECT_EQ(fetch({"--basic", "-u", "test:frond", "URL/DemoAuthAll.html"}).first, 200);
    EXPECT_EQ(fetch({"--basic", "-u", "test:pomelo", "URL/DemoAuthAll.html"}).first, 401);
    EXPECT_EQ(fetch({"--digest", "-u", "test:pomelo", "URL/DemoDigestAuth.html"}).first, 200);
    EXPECT_EQ(fetch({"--ntlm", "-u", "SomeDomain\\test:frond", "URL/DemoNtlmAuth.html"}).first,
              401);
    // The second wait's result is ignored: it just gives the reason line up to 2 s to arrive
    // before the lines are taken, and the check further down decides.
    ASSERT_TRUE(k.waitForLine(QStringLiteral("authentication failed for /DemoNtlmAuth.html")));
    k.waitForLine(QStringLiteral("NTLM logon refused"), 2000);
    const QStringList lines = k.lines();
    const QRegularExpression okLine(QStringLiteral(
        R"(^\[\d\d:\d\d:\d\d 127\.0\.0\.1\] authentication OK for /DemoAuthAll\.html$)"));
    EXPECT_EQ(lines.filter(okLine).size(), 1) << lines.join('\n').toStdString();
    // Both Basic requests to DemoAuthAll, the right one and the wrong one, each ask for a password
    // for the Basic scheme only, so the count is exactly 2.
    EXPECT_EQ(lines
                  .filter(QStringLiteral(
                      R"(AuthGetPassword for "/DemoAuthAll.html" AuthType is "atBasic")"))
                  .size(),
              2)
        << "narrowed to the scheme used";
    EXPECT_EQ(lines.filter(QStringLiteral("] authentication failed for /DemoAuthAll.html")).size(),
              1);
    EXPECT_TRUE(lines.contains(
        QStringLiteral(R"(AuthGetPassword for "/DemoDigestAuth.html" AuthType is "atDigest")")));
    // The NTLM failure line is followed by the reason.
    const auto failedLine = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.endsWith(QStringLiteral("] authentication failed for /DemoNtlmAuth.html"));
    });
    // -1 stands for no failure line, so the ASSERTs stop the test before lines[failed + 1] could
    // read past the list.
    const qsizetype failed = failedLine == lines.end() ? -1 : failedLine - lines.begin();
    ASSERT_GE(failed, 0);
    ASSERT_LT(failed + 1, lines.size());
    EXPECT_EQ(lines[failed + 1], QStringLiteral("NTLM logon refused for this user or domain"));
    // The header dump is on, yet no password and no credential reaches the display.
    const QString all = lines.join('\n');
    EXPECT_TRUE(all.contains(QStringLiteral("Authorization: ********")));
    // With header display on, none of these four strings from the requests may appear anywhere in
    // the joined output.
    for (const char* secret : {"frond", "pomelo", "dGVzdDpmcm9uZA", "dGVzdDpwb21lbG8"}) {
        EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret;
    }
}

TEST_F(DemoPages, RefusedGetIsNeitherCountedNorLoggedButHeadIs) {
    // No credentials, so both the GET and the HEAD that follows are refused.
    EXPECT_EQ(fetch({"URL/DemoBasicAuth.html"}).first, 401);
    EXPECT_EQ(fetch({"-I", "URL/DemoBasicAuth.html"}).first, 401);
    ASSERT_TRUE(k.waitForLine(QStringLiteral("HEAD /DemoBasicAuth.html")));
    EXPECT_EQ(fetch({"-u", "test:frond", "URL/DemoBasicAuth.html"}).first, 200);
    ASSERT_TRUE(k.waitForLine(QStringLiteral("] authentication OK")));
    const QStringList lines = k.lines();
    // The refused GET left no line; HEAD counted 1, the accepted GET 2.
    EXPECT_EQ(lines.filter(QStringLiteral("GET /DemoBasicAuth.html")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("] 1: HTTP/1.1 HEAD /DemoBasicAuth.html")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("] 2: HTTP/1.1 GET /DemoBasicAuth.html")).size(), 1);
}

TEST_F(DemoPages, ReplayedDigestRequestIsRefused) {
    QTcpSocket s;
    ASSERT_TRUE(connect(s));
    s.write("GET /DemoDigestAuth.html HTTP/1.1\r\nHost: t\r\n\r\n");
    const QByteArray challenge = readAnswer(s);
    ASSERT_TRUE(challenge.startsWith("HTTP/1.1 401 ")) << challenge.toStdString();
    const QByteArray offer = headerValue(challenge, "WWW-Authenticate");
    EXPECT_TRUE(offer.startsWith("Digest realm=\"DemoDigestAuth\", qop=\"auth\"")) << offer.data();
    // The 7 skips the text nonce=" so the nonce runs up to the next double quote.
    const qsizetype at = offer.indexOf("nonce=\"") + 7;
    const QByteArray nonce = offer.mid(at, offer.indexOf('"', at) - at);
    // The response is MD5(HA1:nonce:nc:cnonce:qop:HA2), where HA1 hashes user:realm:password and
    // HA2 hashes method:uri. The password here is the one the Digest rows of the table accept.
    const QByteArray ha1 = md5Hex("test:DemoDigestAuth:pomelo");
    const QByteArray ha2 = md5Hex("GET:/DemoDigestAuth.html");
    const QByteArray response = md5Hex(ha1 + ':' + nonce + ":00000001:abc:auth:" + ha2);
    const QByteArray request =
        "GET /DemoDigestAuth.html HTTP/1.1\r\nHost: t\r\nAuthorization: Digest username=\"test\", "
        "realm=\"DemoDigestAuth\", nonce=\"" +
        nonce +
        "\", uri=\"/DemoDigestAuth.html\", qop=auth, nc=00000001, cnonce=\"abc\", "
        "response=\"" +
        response + "\"\r\n\r\n";
    s.write(request);
    // The first use of this nonce and nonce count is accepted.
    EXPECT_TRUE(readAnswer(s).startsWith("HTTP/1.1 200 OK"));
    // The very same request again, on another connection as an eavesdropper would send it.
    QTcpSocket replay;
    ASSERT_TRUE(connect(replay));
    replay.write(request);
    const QByteArray refused = readAnswer(replay);
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 401 ")) << refused.toStdString();
}

TEST_F(DemoPages, MalformedAuthorizationGets401AndTheServerStaysUp) {
    // The explicit lengths are needed because the literals hold NUL bytes; without them QByteArray
    // would stop at the first one. The oversized value is 12 prefix bytes plus 9000 filler bytes,
    // and the truncated one is 16 bytes.
    const QByteArray oversized = QByteArray("NTLMSSP\0\x03\0\0\0", 12) + QByteArray(9000, 'x');
    const QByteArray truncated = QByteArray("NTLMSSP\0\x03\0\0\0\x18\0\x18\0", 16);
    const QByteArray values[] = {
        "Basic !!!notbase64",
        "Basic " + QByteArray(60 * 1024, 'A'),
        "NTLM " + truncated.toBase64(),
        "NTLM " + oversized.toBase64(),
        "NTLM " + QByteArray("NTLMSSP\0\x01\0\0\0", 12).toBase64(),
        "NTLM ****",
        "Digest username=\"test\", realm=\"DemoAuthAll\"",
        "Digest username=\"test\", username=\"x\", realm=\"DemoAuthAll\", nonce=\"n\", uri=\"/\", "
        "qop=auth, nc=00000001, cnonce=\"c\", response=\"r\"",
        "Digest username=\"" + QByteArray(60 * 1024, 'u') + "\"",
        "Digest " + QByteArray(60 * 1024, ','),
    };
    for (const QByteArray& value : values) {
        QTcpSocket s;
        ASSERT_TRUE(connect(s));
        s.write("GET /DemoAuthAll.html HTTP/1.1\r\nHost: t\r\nAuthorization: " + value +
                "\r\n\r\n");
        const QByteArray answer = readAnswer(s);
        // Either refusal passes. The point is that each malformed value gets an answer on its own
        // connection instead of a dropped or stalled one.
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 401 ") || answer.startsWith("HTTP/1.1 400 "))
            << value.left(60).toStdString() << "\n"
            << answer.left(200).toStdString();
    }
    // A proper request after all the malformed ones shows that the server is still running and
    // still authenticating.
    EXPECT_EQ(fetch({"-u", "test:frond", "URL/DemoAuthAll.html"}).first, 200);
}

TEST_F(DemoPages, PutOfExactlyTheLimitIsAcceptedAndOneMoreRefused) {
    // The limit is 1024 * 1024 * 1024 bytes, sent below as 1024 chunks of 1 MiB.
    constexpr qint64 kLimit = 1073741824;
    QTcpSocket s;
    ASSERT_TRUE(connect(s));
    s.write("PUT /big.bin HTTP/1.1\r\nHost: t\r\nContent-Length: " + QByteArray::number(kLimit) +
            "\r\n\r\n");
    const QByteArray chunk(1024 * 1024, 'p');
    for (qint64 sent = 0; sent < kLimit; sent += chunk.size()) {
        s.write(chunk);
        // Holds the client's unsent queue to about 4 MiB so the test does not buffer the whole
        // gigabyte. The wait gives up after 10 s without progress, and the state check below
        // catches a dropped connection.
        while (s.bytesToWrite() > 4 * chunk.size() && s.waitForBytesWritten(10000)) {
        }
        ASSERT_EQ(s.state(), QAbstractSocket::ConnectedState) << sent;
    }
    while (s.bytesToWrite() > 0 && s.waitForBytesWritten(10000)) {
    }
    // The answer gets a 60 s deadline, since the server may still be working through the last
    // data.
    const QByteArray answer = readAnswer(s, 60000);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK")) << answer.left(200).toStdString();
    EXPECT_TRUE(answer.contains("<TITLE>ICS WebServer PUT Demo</TITLE>"));
    EXPECT_TRUE(answer.contains("<P>Size = 1073741824</P>"));
    // The demo reports the size but writes no file under the site folder.
    EXPECT_FALSE(QFileInfo::exists(site(QStringLiteral("big.bin"))));

    QTcpSocket more;
    ASSERT_TRUE(connect(more));
    // One byte over the limit is refused from the Content-Length alone, so no body is ever sent.
    more.write("PATCH /big.bin HTTP/1.1\r\nHost: t\r\nContent-Length: " +
               QByteArray::number(kLimit + 1) + "\r\n\r\n");
    EXPECT_TRUE(readAnswer(more).startsWith("HTTP/1.1 403 "));
    EXPECT_TRUE(k.waitForLine(QStringLiteral("Upload size exceeded limit (1073741824)")));
    EXPECT_EQ(k.lines().filter(QStringLiteral("Upload size exceeded")).size(), 1);
    EXPECT_EQ(k.lines().filter(QStringLiteral("HTTP/1.1 PATCH /big.bin")).size(), 1);
}

TEST_F(DemoPages, OptionsAndTraceByteForByte) {
    QTcpSocket s;
    ASSERT_TRUE(connect(s));
    s.write("OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n");
    const QByteArray options = readAnswer(s);
    // Date changes from run to run, so it is taken from the answer and placed into the expected
    // bytes. This keeps the comparison byte for byte for everything else.
    const QByteArray date = headerValue(options, "Date");
    EXPECT_EQ(options,
              "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nServer: ICS-HttpServer-8.08\r\n"
              "Allow: HEAD, GET, POST, OPTIONS, PUT, DELETE, TRACE, PATCH\r\nDate: " +
                  date + "\r\n\r\n");
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral(R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|)"
                                   R"(Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT$)"))
                    .match(QString::fromLatin1(date))
                    .hasMatch())
        << date.data();
    // Skipping 5 characters drops the "Mon, " part; the next 20 are "dd MMM yyyy HH:mm:ss"
    // (2+1+3+1+4+1+8).
    const QDateTime sent = QDateTime::fromString(QString::fromLatin1(date.mid(5, 20)),
                                                 QStringLiteral("dd MMM yyyy HH:mm:ss"));
    EXPECT_TRUE(sent.isValid());

    s.write(
        "TRACE /echo/me?q=1&r=2 HTTP/1.1\r\nHost: t\r\nX-Note:  two  blanks \r\n"
        "Cookie: sid=secret\r\nAuthorization: Basic dGVzdDpmcm9uZA==\r\n\r\n");
    // The echo keeps the path without its query and keeps the extra header with its inner blanks.
    // It leaves out the Cookie and Authorization lines.
    const QByteArray echo = "TRACE /echo/me HTTP/1.1\r\nHost: t\r\nX-Note:  two  blanks \r\n\r\n";
    EXPECT_EQ(readAnswer(s),
              "HTTP/1.1 200 OK\r\nContent-Type: message/http\r\n"
              "Connection: Keep-Alive\r\nKeep-Alive: timeout=10, max=98\r\n"
              "Content-Length: " +
                  QByteArray::number(echo.size()) + "\r\nServer: ICS-HttpServer-8.08\r\n\r\n" +
                  echo);

    // A client that closes after the answer is told so.
    s.write("OPTIONS /x HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(
        readAnswer(s).startsWith("HTTP/1.1 200 OK\r\nConnection: Close\r\n"
                                 "Content-Length: 0\r\n"));
    ASSERT_TRUE(k.waitForLine(QStringLiteral("HTTP/1.1 TRACE /echo/me")));
    const QStringList lines = k.lines();
    // OPTIONS * is the first request counted in this run, so it is numbered 1.
    EXPECT_EQ(
        lines.filter(QRegularExpression(QStringLiteral(R"(\] 1: HTTP/1\.1 OPTIONS \*$)"))).size(),
        1);
    EXPECT_TRUE(lines.contains(QStringLiteral("HDR2) X-Note:  two  blanks ")));
}

TEST_F(DemoPages, DeleteNotesThePathAndTouchesNothing) {
    // Taken before any DELETE, so the comparison at the end shows that nothing under the base
    // folder was created, removed or changed.
    const QStringList before = snapshot(k.base());
    struct Case {
        const char* path;
        const char* status;
    };
    // Every unprotected path, including one that climbs above the site root, gets the demo's
    // "noted" page. The protected page still demands credentials first.
    const Case cases[] = {
        {"/index.html", "HTTP/1.1 200 OK"},       {"/logo256x256.jpg", "HTTP/1.1 200 OK"},
        {"/anything", "HTTP/1.1 200 OK"},         {"/../Korvale.ini", "HTTP/1.1 200 OK"},
        {"/DemoBasicAuth.html", "HTTP/1.1 401 "},
    };
    for (const Case& c : cases) {
        QTcpSocket s;
        ASSERT_TRUE(connect(s));
        s.write("DELETE " + QByteArray(c.path) + " HTTP/1.1\r\nHost: t\r\n\r\n");
        const QByteArray answer = readAnswer(s);
        EXPECT_TRUE(answer.startsWith(c.status)) << c.path << "\n" << answer.toStdString();
        if (answer.startsWith("HTTP/1.1 200")) {
            // The noted page repeats the request path exactly as it was sent.
            EXPECT_TRUE(answer.endsWith(
                "<HTML><HEAD><TITLE>ICS WebServer DELETE Demo</TITLE></HEAD>\r\n<BODY><H2>Your "
                "DELETE request has been noted:</H2>\r\n<P>Command: " +
                QByteArray(c.path) +
                "</P>\r\n<A HREF=\"/demo.html\">Back to demo menu</A><BR></BODY></HTML>"))
                << answer.toStdString();
        }
    }
    // Waiting for the last DELETE's line makes sure every request was handled before the second
    // snapshot is taken.
    EXPECT_TRUE(k.waitForLine(QStringLiteral("DELETE /../Korvale.ini")));
    EXPECT_EQ(snapshot(k.base()), before);
}

TEST_F(DemoPages, NtlmLogonCoversTheConnectionsNextRequests) {
    // Two URLs with two -o options fetch the page twice in one curl run. -v sends the exchange to
    // the error output, which the checks below count.
    const KorvaleProcess::Result r =
        k.curl({"-v", "--ntlm", "-u", "test:frond", "-o", "/dev/null", "-o", "/dev/null",
                "URL/DemoNtlmAuth.html", "URL/DemoNtlmAuth.html"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.count("< HTTP/1.1 200 OK"), 2) << r.err.toStdString();
    EXPECT_EQ(r.err.count("Re-using existing connection"), 2) << "one connection throughout";
    ASSERT_TRUE(k.waitForLine(QStringLiteral("2: HTTP/1.1 GET /DemoNtlmAuth.html")));
    // The two GETs produce only one successful logon line, so the second request rode on the first
    // one's logon.
    EXPECT_EQ(k.lines().filter(QStringLiteral("] authentication OK for /DemoNtlmAuth.html")).size(),
              1);
    // Another connection starts without the logon.
    EXPECT_EQ(fetch({"URL/DemoNtlmAuth.html"}).first, 401);
}
