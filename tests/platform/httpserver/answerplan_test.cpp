/*
 * Tests the HTTP server's planning step, which works without sockets. From a parsed request and
 * settings, the planning functions choose how a document is answered and build an AnswerPlan:
 * status, content type and length, extra header lines, inline bytes or file and stream parts, and
 * flags such as fileWithHead and cacheFile. composePlanHead then turns a plan into the response
 * head. File cases use real files written into temporary directories and stat'ed, and a fixed Date
 * string is passed in so every header can be compared exactly.
 */
#include "platform/httpserver/answerplan.h"

#include "platform/httpserver/httplimits.h"
#include "platform/httpserver/smallfilecache.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace korvale::httpserver;

namespace {

// Fixed Date value passed to the planners, so that the Date lines can be compared exactly.
constexpr QByteArrayView kDate = "Mon, 14 Dec 2026 12:00:00 GMT";

// The method is set both as request-line text and as its parsed kind; callers pass the two in
// matching pairs.
RequestHead headFor(const char* method, HttpMethod kind, QByteArray path = "/f") {
    RequestHead head;
    head.method = method;
    head.methodKind = kind;
    head.path = std::move(path);
    head.version = "HTTP/1.1";
    return head;
}

// A request for a real file of `size` bytes written at test time.
struct FileFixture {
    // Keeps the file alive for as long as the fixture.
    QTemporaryDir dir;
    Request request;

    // Writes size bytes of 'x' and builds a GET or HEAD request for the file. document.status is
    // filled by stat, so the size, mode and time the planner sees are the file's real ones.
    FileFixture(qint64 size, HttpMethod kind = HttpMethod::Get) {
        const QString name = dir.filePath(QStringLiteral("f.bin"));
        QFile file(name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        file.close();
        request.head = headFor(kind == HttpMethod::Head ? "HEAD" : "GET", kind);
        request.document.kind = Document::Kind::File;
        request.document.fileName = name;
        EXPECT_EQ(::stat(QFile::encodeName(name).constData(), &request.document.status), 0);
    }
};

// Returns the file part only when it is the plan's single part, otherwise null, so callers can
// read its length after a null check.
const FilePart* onlyFilePart(const AnswerPlan& plan) {
    return plan.parts.size() == 1 ? std::get_if<FilePart>(&plan.parts.front()) : nullptr;
}

// Only kind and st_mode are set, which is all chooseDocumentAnswer is given to decide on here.
Document documentOf(Document::Kind kind, mode_t mode) {
    Document d;
    d.kind = kind;
    d.status.st_mode = mode;
    return d;
}

// A file is served only when st_mode says it is regular, and a folder is listed only when listing
// is allowed. Refused paths get Forbidden and missing ones NotFound. OPTIONS and TRACE are
// answered whatever the document, DELETE and PUT get Forbidden, and POST to a file gets NotFound.
TEST(AnswerPlan, DocumentAnswerByMethodAndDocument) {
    using K = Document::Kind;
    using D = DocumentAnswer;
    struct Case {
        HttpMethod method;
        Document document;
        bool allowDirList;
        DocumentAnswer expected;
        const char* label;
    };
    const Case cases[] = {
        {HttpMethod::Get, documentOf(K::File, S_IFREG), false, D::File, "regular file"},
        {HttpMethod::Head, documentOf(K::File, S_IFREG), false, D::File, "HEAD of a file"},
        {HttpMethod::Get, documentOf(K::File, S_IFIFO), false, D::NotFound, "a pipe is no file"},
        {HttpMethod::Get, documentOf(K::Folder, S_IFDIR), true, D::Listing, "folder, listing on"},
        {HttpMethod::Get, documentOf(K::Folder, S_IFDIR), false, D::NotFound, "listing refused"},
        {HttpMethod::Get, documentOf(K::Refused, 0), true, D::Forbidden, "refused path"},
        {HttpMethod::Get, documentOf(K::Missing, 0), true, D::NotFound, "missing"},
        {HttpMethod::Options, documentOf(K::Refused, 0), false, D::Options, "OPTIONS"},
        {HttpMethod::Trace, documentOf(K::Missing, 0), false, D::Trace, "TRACE"},
        {HttpMethod::Delete, documentOf(K::File, S_IFREG), false, D::Forbidden, "DELETE"},
        {HttpMethod::Post, documentOf(K::File, S_IFREG), false, D::NotFound, "POST to a file"},
        {HttpMethod::Put, documentOf(K::Refused, 0), false, D::Forbidden, "PUT, refused path"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseDocumentAnswer(c.method, c.document, c.allowDirList), c.expected)
            << c.label;
    }
}

TEST(AnswerPlan, DocumentFileShapes) {
    const qint64 small = 100;
    // One byte above kSmallFileBytes, so the file counts as large.
    const qint64 large = limits::kSmallFileBytes + 1;
    struct Case {
        const char* label;
        qint64 size;
        HttpMethod method;
        QByteArray range;
        QByteArray status;
        qint64 contentLength;
        bool withHead;  // read into the head's write
        bool cached;    // kept in the small-file cache afterwards
        qint64 fileBytes;
    };
    // The range bytes=10-19 is inclusive, so 19 - 10 + 1 = 10 bytes. Only the small whole file is
    // read with the head and marked for caching. HEAD plans no file bytes.
    const Case cases[] = {
        {"small whole file", small, HttpMethod::Get, {}, "200 OK", small, true, true, small},
        {"small range", small, HttpMethod::Get, "bytes=10-19", "206 Partial Content", 10, true,
         false, 10},
        {"large file in blocks", large, HttpMethod::Get, {}, "200 OK", large, false, false, large},
        {"HEAD sends no body", small, HttpMethod::Head, {}, "200 OK", small, false, false, 0},
    };
    // Shared by all cases; each fixture's file is in a new temporary directory, so no earlier
    // case's file matches a later one.
    SmallFileCache cache;
    for (const Case& c : cases) {
        FileFixture f(c.size, c.method);
        f.request.head.range = c.range;
        const AnswerPlan plan = planDocumentFile(f.request, "application/x-test", kDate, cache);
        EXPECT_EQ(plan.status, c.status) << c.label;
        EXPECT_EQ(plan.contentLength, c.contentLength) << c.label;
        EXPECT_EQ(plan.fileWithHead, c.withHead) << c.label;
        EXPECT_EQ(plan.cacheFile, c.cached) << c.label;
        // Each plan's extra header ends with the Date line.
        EXPECT_TRUE(plan.extraHeader.endsWith("Date: " + kDate.toByteArray() + "\r\n")) << c.label;
        const FilePart* part = onlyFilePart(plan);
        // 0 when there is no single file part, which is what the HEAD case expects.
        EXPECT_EQ(part ? part->length : 0, c.fileBytes) << c.label;
        if (c.fileBytes > 0) {
            EXPECT_EQ(plan.file, f.request.document.fileName) << c.label;
        }
    }
}

TEST(AnswerPlan, UnsatisfiableRangeSendsItsPageButNotToHead) {
    for (const HttpMethod method : {HttpMethod::Get, HttpMethod::Head}) {
        FileFixture f(50, method);
        f.request.head.range = "bytes=500-";
        const AnswerPlan plan = planDocumentFile(f.request, "text/plain", kDate, SmallFileCache());
        EXPECT_EQ(plan.status, "416 Requested range not satisfiable");
        EXPECT_TRUE(plan.extraHeader.contains("Content-Range: bytes */50\r\n"));
        EXPECT_GT(plan.contentLength, 0);
        const bool bodySent = !plan.parts.empty();
        EXPECT_EQ(bodySent, method == HttpMethod::Get);
    }
}

// The cache entry holds 'h' bytes while the file holds 'x', so matching bytes prove the answer
// came from the cache: inline, with no file part and no new caching.
TEST(AnswerPlan, HeldSmallFileComesFromTheCacheUntilItChanges) {
    FileFixture f(64);
    SmallFileCache cache;
    const QByteArray held(64, 'h');
    cache.insert(f.request.document.fileName, f.request.document.status, held);
    const AnswerPlan hit = planDocumentFile(f.request, "text/plain", kDate, cache);
    EXPECT_EQ(hit.bytes, held);
    EXPECT_TRUE(hit.parts.empty());
    EXPECT_FALSE(hit.fileWithHead);
    EXPECT_FALSE(hit.cacheFile);
    EXPECT_EQ(hit.contentLength, 64);

    // The same name with another size is read from the file again.
    FileFixture changed(65);
    // The second request uses the first file's name but keeps its own stat of 65 bytes, so only
    // the status differs from the cache entry, which is enough for a miss.
    changed.request.document.fileName = f.request.document.fileName;
    const AnswerPlan miss = planDocumentFile(changed.request, "text/plain", kDate, cache);
    EXPECT_TRUE(miss.bytes.isEmpty());
    EXPECT_TRUE(miss.cacheFile);
    ASSERT_NE(onlyFilePart(miss), nullptr);
    EXPECT_EQ(onlyFilePart(miss)->length, 65);
}

// An If-Modified-Since value later than the file's modification time gives 304 with no content
// type, content length -1 and no body.
TEST(AnswerPlan, NotModifiedHasNoTypeNoLengthNoBody) {
    FileFixture f(10);
    f.request.head.ifModifiedSince = "Thu, 31 Dec 2099 23:59:59 GMT";
    const AnswerPlan plan = planDocumentFile(f.request, "text/plain", kDate, SmallFileCache());
    EXPECT_EQ(plan.status, "304 Not Modified");
    EXPECT_TRUE(plan.contentType.isEmpty());
    EXPECT_EQ(plan.contentLength, -1);
    EXPECT_TRUE(plan.parts.empty());
    EXPECT_TRUE(plan.bytes.isEmpty());
}

HttpServerSettings settingsAllowing(bool options, bool put, bool del, bool trace, bool patch) {
    HttpServerSettings s;
    s.allowOptions = options;
    s.allowPut = put;
    s.allowDelete = del;
    s.allowTrace = trace;
    s.allowPatch = patch;
    return s;
}

// In each case Allow starts with HEAD, GET, POST and adds the enabled methods in the fixed order
// OPTIONS, PUT, DELETE, TRACE, PATCH, followed by the Date line.
TEST(AnswerPlan, OptionsNamesTheMethodsTaken) {
    struct Case {
        const char* label;
        bool options, put, del, trace, patch;
        const char* allow;
    };
    const Case cases[] = {
        {"all", true, true, true, true, true,
         "Allow: HEAD, GET, POST, OPTIONS, PUT, DELETE, TRACE, PATCH\r\n"},
        {"none", false, false, false, false, false, "Allow: HEAD, GET, POST\r\n"},
        {"some", true, false, true, false, true,
         "Allow: HEAD, GET, POST, OPTIONS, DELETE, PATCH\r\n"},
    };
    for (const Case& c : cases) {
        const AnswerPlan plan =
            planOptionsAnswer(settingsAllowing(c.options, c.put, c.del, c.trace, c.patch), kDate);
        EXPECT_EQ(plan.extraHeader, c.allow + ("Date: " + kDate.toByteArray() + "\r\n")) << c.label;
        EXPECT_EQ(plan.status, "200 OK");
        EXPECT_TRUE(plan.contentType.isEmpty());
        EXPECT_EQ(plan.contentLength, 0);
        EXPECT_TRUE(plan.onlyCloseLine);
        EXPECT_TRUE(plan.bytes.isEmpty());
    }
}

// For the OPTIONS plan the head carries no Keep-Alive lines. Connection: Close appears only for
// HTTP/1.1 when the connection will not stay open. A transport line goes after the Server line and
// before Allow.
TEST(AnswerPlan, OptionsHeadSaysOnlyThatTheConnectionCloses) {
    const AnswerPlan plan =
        planOptionsAnswer(settingsAllowing(false, false, false, false, false), "D");
    const QByteArray tail = "Content-Length: 0\r\nServer: ICS-HttpServer-8.08\r\n";
    const QByteArray allow = "Allow: HEAD, GET, POST\r\nDate: D\r\n\r\n";
    struct Case {
        const char* version;
        bool staysOpen;
        QByteArrayView transport;
        QByteArray head;
    };
    const Case cases[] = {
        {"HTTP/1.1", true, {}, "HTTP/1.1 200 OK\r\n" + tail + allow},
        {"HTTP/1.1", false, {}, "HTTP/1.1 200 OK\r\nConnection: Close\r\n" + tail + allow},
        {"HTTP/1.0", true, {}, "HTTP/1.0 200 OK\r\n" + tail + allow},
        {"HTTP/1.0", false, {}, "HTTP/1.0 200 OK\r\n" + tail + allow},
        {"HTTP/1.1", true, kStrictTransportLine,
         "HTTP/1.1 200 OK\r\n" + tail + kStrictTransportLine.toByteArray() + allow},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            composePlanHead(plan, c.version, KeepAlive{c.staysOpen, true, 10, 5}, c.transport),
            c.head)
            << c.version << " " << c.staysOpen;
    }
    // Any other answer keeps the usual connection lines.
    const AnswerPlan bytes = planBytesAnswer({}, {}, {}, "abc", false);
    const QByteArray head = composePlanHead(bytes, "HTTP/1.1", KeepAlive{true, true, 10, 5}, {});
    EXPECT_TRUE(head.contains("Connection: Keep-Alive\r\nKeep-Alive: timeout=10, max=5\r\n"));
    // Room for the 3-byte body is already reserved, so it can be appended to the head without
    // reallocating.
    EXPECT_GE(head.capacity(), head.size() + 3);  // the body joins the head's write
}

// The echo holds the request line without its query, so sid=S is dropped. Cookie, Authorization,
// Proxy-Authorization and Referer are left out, even in lower case or with blanks around the name.
// A value containing a colon stays whole.
TEST(AnswerPlan, TraceEchoesWithoutQueryOrSecrets) {
    RequestHead head = headFor("TRACE", HttpMethod::Trace, "/t");
    head.params = "sid=S";
    head.headerLines = {"Host: h",
                        "Cookie: sid=S",
                        "authorization: Basic eA==",
                        "Proxy-Authorization: x",
                        " Referer : /p?sid=S",
                        "X-A: b: c"};
    const QByteArray echo = "TRACE /t HTTP/1.1\r\nHost: h\r\nX-A: b: c\r\n\r\n";
    const AnswerPlan plan = planTraceAnswer(head, false);
    EXPECT_EQ(plan.bytes, echo);
    EXPECT_EQ(plan.contentType, "message/http");
    EXPECT_EQ(plan.contentLength, echo.size());
    // For HEAD the length stays that of the echo, but no bytes are sent.
    const AnswerPlan headOnly = planTraceAnswer(head, true);
    EXPECT_TRUE(headOnly.bytes.isEmpty());
    EXPECT_EQ(headOnly.contentLength, echo.size());
}

// A template's <#name> tag is replaced by its value. A template that cannot be opened gives an
// HTML error page naming the escaped path, and the answer's own status is kept.
TEST(AnswerPlan, TemplateFilledOrItsErrorPage) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("t.html")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<p><#name></p>");
    file.close();
    TemplateAnswer answer{"201 Created", "X-B: 1\r\n", QStringLiteral("t.html"), {{"name", "Bo"}}};
    const AnswerPlan filled = planTemplateAnswer(answer, dir.path(), false);
    EXPECT_EQ(filled.bytes, "<p>Bo</p>");
    EXPECT_EQ(filled.status, "201 Created");
    EXPECT_EQ(filled.contentType, "text/html");
    EXPECT_EQ(filled.extraHeader, "X-B: 1\r\n");

    answer.templateFile = QStringLiteral("a<b>.html");
    const AnswerPlan missing = planTemplateAnswer(answer, dir.path(), false);
    // The name's < and > are shown HTML-escaped in the page.
    const QByteArray shownPath = QFile::encodeName(dir.path()) + "/a&lt;b&gt;.html";
    EXPECT_TRUE(missing.bytes.startsWith("<HTML><BODY>\r\nUnable to open '" + shownPath +
                                         "'<BR>\r\nFileError: "))
        << missing.bytes.data();
    EXPECT_TRUE(missing.bytes.endsWith("\r\n</BODY></HTML>\r\n"));
    EXPECT_EQ(missing.status, "201 Created");

    // For HEAD the length is that of the error page, with no bytes.
    const AnswerPlan headOnly = planTemplateAnswer(answer, dir.path(), true);
    EXPECT_TRUE(headOnly.bytes.isEmpty());
    EXPECT_EQ(headOnly.contentLength, missing.bytes.size());
}

TEST(AnswerPlan, PlainRefusalBecomesAPageForBrowsers) {
    struct Case {
        const char* label;
        TextAnswer answer;
        QByteArray accept;
        bool page;
    };
    const Case cases[] = {
        {"refusal to a browser",
         {"403 Forbidden", "text/plain", {}, "no <way>"},
         "text/html,*/*",
         true},
        {"refusal to a script", {"403 Forbidden", "text/plain", {}, "no <way>"}, "*/*", false},
        {"success stays text", {"200 OK", "text/plain", {}, "no <way>"}, "text/html", false},
        {"JSON refusal stays", {"500 Oops", "application/json", {}, "{}"}, "text/html", false},
    };
    for (const Case& c : cases) {
        const AnswerPlan plan = planTextAnswer(c.answer, c.accept, false);
        EXPECT_EQ(plan.status, c.answer.status) << c.label;
        if (c.page) {
            EXPECT_EQ(plan.contentType, "text/html; charset=utf-8") << c.label;
            EXPECT_TRUE(plan.bytes.contains("no &lt;way&gt;")) << c.label;
        } else {
            EXPECT_EQ(plan.contentType, c.answer.contentType) << c.label;
            EXPECT_EQ(plan.bytes, c.answer.body) << c.label;
        }
    }
    // An empty status and type become 200 OK and text/html; for HEAD the length stays 1 but no
    // bytes are sent.
    const AnswerPlan defaults = planTextAnswer(TextAnswer{{}, {}, {}, "x"}, {}, true);
    EXPECT_EQ(defaults.status, "200 OK");
    EXPECT_EQ(defaults.contentType, "text/html");
    EXPECT_EQ(defaults.contentLength, 1);
    EXPECT_TRUE(defaults.bytes.isEmpty());
}

// A stream is sent from its current position: 10 bytes with the position at 3 leaves 7. For HEAD
// there are no parts, and an answer with no stream gives length 0 and 200 OK.
TEST(AnswerPlan, SeekableStreamGoesInBlocksFromWhereItStands) {
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData("0123456789");
    ASSERT_TRUE(buffer->open(QIODevice::ReadOnly));
    buffer->seek(3);
    const AnswerPlan plan = planStreamAnswer(StreamAnswer{buffer, {}, {}, "text/plain"}, false);
    EXPECT_EQ(plan.contentLength, 7);
    ASSERT_EQ(plan.parts.size(), 1U);
    EXPECT_EQ(std::get<StreamPart>(plan.parts.front()).length, 7);
    EXPECT_EQ(plan.stream, buffer);
    EXPECT_TRUE(planStreamAnswer(StreamAnswer{buffer, {}, {}, {}}, true).parts.empty());
    const AnswerPlan none = planStreamAnswer(StreamAnswer{}, false);
    EXPECT_EQ(none.contentLength, 0);
    EXPECT_EQ(none.status, "200 OK");
}

// The host's own port is replaced by the configured one, which is left out when it is 443 or not a
// number ("https"). Blanks around the port are trimmed. A host with characters such as / or <, or
// an empty one, falls back to the given address. A path without a leading slash gets one.
TEST(AnswerPlan, HttpsLocationKeepsTargetAndNamesPort) {
    struct Case {
        const char* host;
        const char* port;
        const char* path;
        const char* query;
        const char* location;
    };
    const Case cases[] = {
        {"example.org:8080", "8443", "/a/b", "q=1", "https://example.org:8443/a/b?q=1"},
        {"example.org", "443", "/", "", "https://example.org/"},
        {"[::1]:80", "https", "/x", "", "https://[::1]/x"},
        {"evil.org/<script>", "443", "/", "", "https://10.0.0.1/"},
        {"", " 8443 ", "x", "", "https://10.0.0.1:8443/x"},
    };
    for (const Case& c : cases) {
        RequestHead head = headFor("GET", HttpMethod::Get, c.path);
        head.host = c.host;
        head.params = c.query;
        EXPECT_EQ(httpsLocation(head, QString::fromLatin1(c.port), "10.0.0.1"), c.location)
            << c.host;
    }
    RequestHead head = headFor("GET", HttpMethod::Get, "/p");
    head.host = "h";
    // The redirect is 308 with a Location line and a one-line text body naming the same address.
    const AnswerPlan redirect = planHttpsRedirect(head, "443", "10.0.0.1", false);
    EXPECT_EQ(redirect.status, "308 Permanent Redirect");
    EXPECT_EQ(redirect.extraHeader, "Location: https://h/p\r\n");
    EXPECT_EQ(redirect.bytes, "This site is served over HTTPS: https://h/p\n");
}

}  // namespace
