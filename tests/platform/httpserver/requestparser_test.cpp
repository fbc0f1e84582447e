/*
 * Tests parseRequestHead, which reads the request line and header lines of one request from a
 * buffer into a RequestHead and reports Complete, NeedMore or Error, with an HTTP status and the
 * number of bytes consumed. A parameterised table is parsed both whole and as a growing prefix one
 * byte longer each call, with a scan position carried between calls, and the two ways must agree
 * on status, code, consumed count and stored header lines. Further tests check the request-line
 * fields as handlers see them, that header lines are kept exactly, that pipelined heads are read
 * from an offset, and that the version survives an error.
 */
#include "platform/httpserver/requestparser.h"
#include "platform/httpserver/httplimits.h"

#include <gtest/gtest.h>

using namespace korvale::httpserver;

namespace {

// One table row: the expected status, the expected HTTP status (0 where the row expects none), a
// label that PrintTo shows for the row, and the raw bytes.
struct Case {
    ParseStatus status;
    int httpStatus;
    const char* label;
    QByteArray raw;
};

// Feeds `raw` one byte at a time as a growing buffer, as the connection does.
ParseResult feedByteByByte(const QByteArray& raw, RequestHead& head) {
    // scan is kept across calls and handed to each call by pointer, so the parser can carry its
    // position from one prefix to the next; the table test checks that the result matches a single
    // whole parse.
    qsizetype scan = 0;
    ParseResult result;
    // Prefix lengths run from 1 up to the full size, and the first result that is not NeedMore is
    // returned at once. For an empty raw the loop never runs and the default-constructed
    // ParseResult is returned.
    for (qsizetype n = 1; n <= raw.size(); ++n) {
        result = parseRequestHead(QByteArrayView(raw).first(n), head, &scan);
        if (result.status != ParseStatus::NeedMore) {
            return result;
        }
    }
    return result;
}

// One header line whose value alone is kMaxHeadBytes long, so the head is past that limit whatever
// the limit is; the row using it expects 431.
const QByteArray kLongHeader = "X-Long: " + QByteArray(limits::kMaxHeadBytes, 'a') + "\r\n";

// Builds n distinct lines X-H0: v, X-H1: v and so on, each ended by CRLF.
QByteArray manyHeaders(int n) {
    QByteArray lines;
    for (int i = 0; i < n; ++i) {
        lines += "X-H" + QByteArray::number(i) + ": v\r\n";
    }
    return lines;
}

// Content-Length 2147483647 is accepted and 2147483648 refused, so a length must fit a signed
// 32-bit int. PUT and PATCH without a length expect Error with status 0, unlike POST, which gets
// 400.
const Case kCases[] = {
    {ParseStatus::Complete, 0, "simple GET", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
    {ParseStatus::Complete, 0, "bare LF line ends", "GET / HTTP/1.1\nHost: a\n\n"},
    {ParseStatus::Complete, 0, "no version", "GET /x\r\n\r\n"},
    {ParseStatus::Complete, 0, "leading blank lines", "\r\n\r\nGET / HTTP/1.0\r\n\r\n"},
    {ParseStatus::Complete, 0, "POST with length", "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\n"},
    {ParseStatus::Complete, 0, "largest length",
     "PUT /p HTTP/1.1\r\nContent-Length: 2147483647\r\n\r\n"},
    {ParseStatus::Complete, 0, "lower-case method", "get / HTTP/1.1\r\n\r\n"},
    {ParseStatus::NeedMore, 0, "head not ended", "GET / HTTP/1.1\r\nHost: a\r\n"},
    {ParseStatus::NeedMore, 0, "empty", ""},
    {ParseStatus::Error, 400, "one word", "GET\r\n\r\n"},
    {ParseStatus::Error, 400, "four words", "GET / HTTP/1.1 x\r\n\r\n"},
    {ParseStatus::Error, 400, "bad version", "GET / HTTQ/1.1\r\n\r\n"},
    {ParseStatus::Error, 505, "version 2", "GET / HTTP/2.0\r\n\r\n"},
    {ParseStatus::Error, 400, "NUL in target", QByteArray("GET /a\0b HTTP/1.1\r\n\r\n", 22)},
    {ParseStatus::Error, 400, "folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n"},
    {ParseStatus::Error, 400, "blank before colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n"},
    {ParseStatus::Error, 400, "line without colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n"},
    {ParseStatus::Error, 400, "empty field name", "GET / HTTP/1.1\r\n: a\r\n\r\n"},
    {ParseStatus::Error, 400, "POST without length", "POST /p HTTP/1.1\r\n\r\n"},
    {ParseStatus::Error, 0, "PUT without length", "PUT /p HTTP/1.1\r\n\r\n"},
    {ParseStatus::Error, 0, "PATCH without length", "PATCH /p HTTP/1.1\r\n\r\n"},
    {ParseStatus::Error, 400, "PUT with text length",
     "PUT /p HTTP/1.1\r\nContent-Length: x\r\n\r\n"},
    {ParseStatus::Error, 400, "negative length", "POST /p HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
    {ParseStatus::Error, 400, "text length", "POST /p HTTP/1.1\r\nContent-Length: 12a\r\n\r\n"},
    {ParseStatus::Error, 400, "length over 32 bits",
     "POST /p HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n"},
    {ParseStatus::Error, 400, "two different lengths",
     "POST /p HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"},
    {ParseStatus::Error, 411, "chunked body",
     "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"},
    {ParseStatus::Error, 501, "other coding",
     "POST /p HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"},
    {ParseStatus::Error, 501, "unknown method", "BREW / HTTP/1.1\r\n\r\n"},
    {ParseStatus::Error, 501, "CONNECT", "CONNECT a:443 HTTP/1.1\r\n\r\n"},
    {ParseStatus::Error, 431, "head too large", "GET / HTTP/1.1\r\n" + kLongHeader + "\r\n"},
    {ParseStatus::Error, 431, "too many header lines",
     "GET / HTTP/1.1\r\n" + manyHeaders(limits::kMaxHeaderLines + 1) + "\r\n"},
    {ParseStatus::Complete, 0, "header lines at the limit",
     "GET / HTTP/1.1\r\n" + manyHeaders(limits::kMaxHeaderLines) + "\r\n"},
    {ParseStatus::Error, 400, "request line too long",
     "GET /" + QByteArray(limits::kMaxRequestLineBytes, 'a') + " HTTP/1.1\r\n\r\n"},
};

// Gives gtest the row's label to print instead of the raw bytes of the Case.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

class RequestParserTable : public ::testing::TestWithParam<Case> {};

TEST_P(RequestParserTable, WholeAndByteByByteAgree) {
    const Case& c = GetParam();
    RequestHead whole;
    // The whole buffer is parsed in one call first; the byte-by-byte result is then compared
    // against it.
    const ParseResult a = parseRequestHead(c.raw, whole);
    EXPECT_EQ(a.status, c.status) << c.label;
    EXPECT_EQ(a.httpStatus, c.httpStatus) << c.label;
    if (c.status == ParseStatus::Complete) {
        // On Complete the whole input is consumed, since no row has bytes after its blank line.
        EXPECT_EQ(a.consumed, c.raw.size()) << c.label;
    }
    RequestHead piecewise;
    // A fresh RequestHead, so nothing left over from the whole parse can make the header lines
    // match.
    const ParseResult b = feedByteByByte(c.raw, piecewise);
    EXPECT_EQ(b.status, c.status) << c.label;
    EXPECT_EQ(b.httpStatus, c.httpStatus) << c.label;
    if (c.status == ParseStatus::Complete) {
        EXPECT_EQ(b.consumed, a.consumed) << c.label;
        // Header lines must match too, so parsing in pieces must neither split nor repeat a line.
        EXPECT_EQ(piecewise.headerLines, whole.headerLines) << c.label;
    }
}

// Makes one test instance per row of kCases.
INSTANTIATE_TEST_SUITE_P(Heads, RequestParserTable, ::testing::ValuesIn(kCases));

// Request-line fields as the handlers see them.
struct FieldCase {
    QByteArray raw;
    QByteArray method, path, params, version;
    HttpMethod kind;
    bool keepAlive;
};

// The rows show an absolute URI reduced to its path (or / when it has none), HTTP/1.1 asking
// keep-alive unless Connection: close is sent, and HTTP/1.0 asking it only with Connection:
// Keep-Alive.
const FieldCase kFieldCases[] = {
    {"get /a/b?x=1&y=%20 http/1.1 \r\n\r\n", "GET", "/a/b", "x=1&y=%20", "HTTP/1.1",
     HttpMethod::Get, true},
    {"GET /a?b?c HTTP/1.0\r\n\r\n", "GET", "/a", "b?c", "HTTP/1.0", HttpMethod::Get, false},
    {"GET /only\r\n\r\n", "GET", "/only", "", "HTTP/1.0", HttpMethod::Get, false},
    {"GET http://host:80/dir/f.txt?q HTTP/1.1\r\n\r\n", "GET", "/dir/f.txt", "q", "HTTP/1.1",
     HttpMethod::Get, true},
    {"GET http://host HTTP/1.1\r\n\r\n", "GET", "/", "", "HTTP/1.1", HttpMethod::Get, true},
    {"HEAD / HTTP/1.1\r\nConnection: close\r\n\r\n", "HEAD", "/", "", "HTTP/1.1", HttpMethod::Head,
     false},
    {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "GET", "/", "", "HTTP/1.0",
     HttpMethod::Get, true},
    {"OPTIONS * HTTP/1.1\r\n\r\n", "OPTIONS", "*", "", "HTTP/1.1", HttpMethod::Options, true},
    {"DELETE /x HTTP/1.1\r\n\r\n", "DELETE", "/x", "", "HTTP/1.1", HttpMethod::Delete, true},
};

TEST(RequestParser, FillsRequestLineFields) {
    for (const FieldCase& c : kFieldCases) {
        RequestHead head;
        // ASSERT ends the test at a row that does not parse, since the fields of such a row would
        // be meaningless.
        ASSERT_EQ(parseRequestHead(c.raw, head).status, ParseStatus::Complete) << c.raw.data();
        EXPECT_EQ(head.method, c.method) << c.raw.data();
        EXPECT_EQ(head.path, c.path) << c.raw.data();
        EXPECT_EQ(head.params, c.params) << c.raw.data();
        EXPECT_EQ(head.version, c.version) << c.raw.data();
        EXPECT_EQ(head.methodKind, c.kind) << c.raw.data();
        EXPECT_EQ(head.keepAliveAsked, c.keepAlive) << c.raw.data();
    }
}

TEST(RequestParser, KeepsHeaderLinesExactly) {
    // Lines with odd spacing, no blank after a colon, a lower-case name and a repeated Host,
    // followed by three body bytes.
    const QByteArray raw =
        "POST /p HTTP/1.1\r\nHost: h:81\r\nX-Note:  a: b :c  \r\nOdd:line\r\n"
        "content-length: 3\r\nHost: second\r\nReferer: http://r/x\r\n\r\nabc";
    RequestHead head;
    const ParseResult r = parseRequestHead(raw, head);
    ASSERT_EQ(r.status, ParseStatus::Complete);
    EXPECT_EQ(r.consumed, raw.size() - 3);  // the body stays for the body reader
    // Lines are kept byte for byte in arrival order, inner and trailing blanks included; only the
    // line ends are dropped.
    const QList<QByteArray> expected = {"Host: h:81",   "X-Note:  a: b :c  ",
                                        "Odd:line",     "content-length: 3",
                                        "Host: second", "Referer: http://r/x"};
    EXPECT_EQ(head.headerLines, expected);
    EXPECT_EQ(head.host, "h:81");  // the first line of a name counts
    EXPECT_EQ(head.referer, "http://r/x");
    // The lookup ignores the case of the name and returns the value with outer blanks trimmed,
    // while inner blanks and colons stay.
    EXPECT_EQ(head.header("x-note"), "a: b :c");
    EXPECT_TRUE(head.hasContentLength);
    EXPECT_EQ(head.contentLength, 3);
}

TEST(RequestParser, PipelinedHeadsAreReadOneAfterAnother) {
    const QByteArray first = "GET /1 HTTP/1.1\r\n\r\n";
    const QByteArray second = "GET /2 HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray both = first + second;
    RequestHead head;
    ParseResult r = parseRequestHead(both, head);
    ASSERT_EQ(r.status, ParseStatus::Complete);
    // consumed stops at the end of the first head, so the caller can slice the buffer there and
    // parse the next head.
    EXPECT_EQ(r.consumed, first.size());
    EXPECT_EQ(head.path, "/1");
    // The same RequestHead is reused for the second head, and its path shows it was refilled.
    r = parseRequestHead(QByteArrayView(both).sliced(r.consumed), head);
    ASSERT_EQ(r.status, ParseStatus::Complete);
    EXPECT_EQ(head.path, "/2");
}

TEST(RequestParser, ErrorKeepsVersionForTheAnswer) {
    RequestHead head;
    // The POST has no length and fails, yet version is already filled, so the error answer can use
    // the client's version.
    ASSERT_EQ(parseRequestHead("POST / HTTP/1.1\r\n\r\n", head).status, ParseStatus::Error);
    EXPECT_EQ(head.version, "HTTP/1.1");
}

}  // namespace
