/*
 * Parses the head of an HTTP/1.x request from a receive buffer into a RequestHead, or reports that
 * more data is needed, or which status to answer. parseRequestHead skips leading blank lines and
 * finds the blank line that ends the head, applying size limits along the way. It then checks the
 * request line, collects the header lines, lets readHeaderFields fill the fields the server uses,
 * and applies the method and body rules. The optional scanFrom keeps the point where the search
 * for the head's end resumes on a growing buffer, and it is reset to 0 once a head is complete.
 */
#include "platform/httpserver/requestparser.h"

#include "platform/httpserver/httplimits.h"

#include <algorithm>
#include <iterator>

namespace korvale::httpserver {

namespace {

constexpr int kBadRequest = 400;
constexpr int kLengthRequired = 411;
// An Error with this status means the connection is closed without any response.
constexpr int kCloseWithoutAnswer = 0;
constexpr int kHeaderFieldsTooLarge = 431;
constexpr int kNotImplemented = 501;
constexpr int kVersionNotSupported = 505;

// Used when the request line has no version, or a malformed one, so an error answer still has a
// version.
const QByteArray kDefaultVersion = QByteArrayLiteral("HTTP/1.0");

// The token characters of HTTP field and method names.
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

// Control characters other than tab have no place in a head.
bool hasControlChar(QByteArrayView line) {
    return std::any_of(line.begin(), line.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // DEL counts as a control character. Bytes at or above 0x80 pass.
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// Index just past the blank line that ends the head, or -1.
qsizetype findHeadEnd(QByteArrayView data, qsizetype from) {
    for (qsizetype i = data.indexOf('\n', from); i >= 0; i = data.indexOf('\n', i + 1)) {
        if (i + 1 < data.size() && data[i + 1] == '\n') {
            return i + 2;
        }
        if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') {
            return i + 3;
        }
    }
    return -1;
}

QByteArrayView chopCr(QByteArrayView line) {
    return line.endsWith('\r') ? line.chopped(1) : line;
}

// Elements are split on commas, trimmed and compared whole, ignoring case. Example: "keep-alive,
// Upgrade" contains "Keep-Alive".
bool containsToken(QByteArrayView list, QByteArrayView token) {
    qsizetype start = 0;
    while (start <= list.size()) {
        qsizetype comma = list.indexOf(',', start);
        if (comma < 0) {
            comma = list.size();
        }
        if (list.sliced(start, comma - start).trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
        start = comma + 1;
    }
    return false;
}

// Digits only, at most the 32-bit signed maximum.
bool parseContentLength(QByteArrayView value, qint64& out) {
    // Ten digits at most fit in 64 bits, so n cannot overflow before the limit check. Leading
    // zeros are allowed.
    if (value.isEmpty() || value.size() > 10) {
        return false;
    }
    qint64 n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + (c - '0');
    }
    if (n > limits::kMaxContentLength) {
        return false;
    }
    out = n;
    return true;
}

// "HTTP/" digit "." digit; returns the status to answer, 0 when fine.
int checkVersion(QByteArrayView v) {
    // The caller has already upper-cased the version. Example: "HTTP/1.1" and "HTTP/1.0" pass,
    // "HTTP/2.0" gives 505, and "HTTP/1.10" gives 400 because of its length.
    if (v.size() != 8 || !v.startsWith("HTTP/") || v[6] != '.' || v[5] < '0' || v[5] > '9' ||
        v[7] < '0' || v[7] > '9') {
        return kBadRequest;
    }
    return v[5] == '1' ? 0 : kVersionNotSupported;
}

// The query is everything after the first '?', kept undecoded.
void splitTarget(QByteArrayView target, RequestHead& head) {
    const qsizetype q = target.indexOf('?');
    QByteArrayView path = q < 0 ? target : target.first(q);
    head.params = q < 0 ? QByteArray() : target.sliced(q + 1).toByteArray();
    if (!path.startsWith('/') && path.contains("://")) {
        // Absolute form: keep the part from the third '/'.
        qsizetype slash = -1;
        for (int n = 0; n < 3; ++n) {
            slash = path.indexOf('/', slash + 1);
            if (slash < 0) {
                break;
            }
        }
        path = slash < 0 ? QByteArrayView("/") : path.sliced(slash);
    }
    head.path = path.toByteArray();
}

// Views into the request line, valid only as long as the receive buffer.
struct RequestLine {
    QByteArrayView words[3];
    int count = 0;
};

// Runs of blanks separate words. A fourth word fails, and so does a line with fewer than two. Two
// words means there is no version.
bool splitRequestLine(QByteArrayView line, RequestLine& out) {
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        if (i == line.size()) {
            break;
        }
        qsizetype end = line.indexOf(' ', i);
        if (end < 0) {
            end = line.size();
        }
        if (out.count == 3) {
            return false;
        }
        out.words[out.count++] = line.sliced(i, end - i);
        i = end;
    }
    return out.count >= 2;
}

// `consumed` tells the caller how many bytes the error covers.
ParseResult fail(int status, qsizetype consumed) {
    return ParseResult{ParseStatus::Error, status, consumed};
}

// Fills the header fields the server itself needs; 0 or the status to answer.
int readHeaderFields(RequestHead& head, bool& chunked, bool& otherCoding) {
    unsigned seen = 0;
    for (const QByteArray& line : head.headerLines) {
        const qsizetype colon = line.indexOf(':');
        // A colon at index 0 means an empty field name.
        if (colon <= 0) {
            return kBadRequest;  // no field name, or no colon at all
        }
        const QByteArrayView name(line.constData(), colon);
        if (!std::all_of(name.begin(), name.end(), isTokenChar)) {
            return kBadRequest;  // e.g. a blank before the colon
        }
        const QByteArrayView value = QByteArrayView(line).sliced(colon + 1).trimmed();
        auto is = [&](const char* n) { return name.compare(n, Qt::CaseInsensitive) == 0; };
        if (is("content-length")) {
            qint64 n = 0;
            if (!parseContentLength(value, n) ||
                (head.hasContentLength && n != head.contentLength)) {
                return kBadRequest;
            }
            head.hasContentLength = true;
            head.contentLength = n;
            continue;
        }
        if (is("transfer-encoding")) {
            (containsToken(value, "chunked") ? chunked : otherCoding) = true;
            continue;
        }
        // The first line of each name counts.
        const struct {
            const char* name;
            QByteArray* field;
        } kFields[] = {{"host", &head.host},
                       {"referer", &head.referer},
                       {"content-type", &head.contentType},
                       {"connection", &head.connection},
                       {"range", &head.range},
                       {"if-modified-since", &head.ifModifiedSince},
                       {"authorization", &head.authorization}};
        for (unsigned i = 0; i < std::size(kFields); ++i) {
            if (is(kFields[i].name)) {
                if (!(seen & (1u << i))) {
                    *kFields[i].field = value.toByteArray();
                    seen |= 1u << i;
                }
                break;
            }
        }
    }
    return 0;
}

}  // namespace

// The comparison is exact and case-sensitive, so the caller upper-cases the word first.
HttpMethod methodFromWord(QByteArrayView w) {
    static const struct {
        const char* word;
        HttpMethod kind;
    } kMethods[] = {
        {"GET", HttpMethod::Get},         {"POST", HttpMethod::Post},
        {"HEAD", HttpMethod::Head},       {"OPTIONS", HttpMethod::Options},
        {"PUT", HttpMethod::Put},         {"DELETE", HttpMethod::Delete},
        {"TRACE", HttpMethod::Trace},     {"PATCH", HttpMethod::Patch},
        {"CONNECT", HttpMethod::Connect},
    };
    for (const auto& m : kMethods) {
        if (w == m.word) {
            return m.kind;
        }
    }
    return HttpMethod::None;
}

ParseResult parseRequestHead(QByteArrayView data, RequestHead& head, qsizetype* scanFrom) {
    // A fresh head, so no field of an earlier parse survives.
    head = RequestHead();
    head.version = kDefaultVersion;

    qsizetype start = 0;
    // Blank lines before the request line are skipped. On an error their bytes count as consumed.
    while (start < data.size() && (data[start] == '\r' || data[start] == '\n')) {
        ++start;
    }
    if (start > limits::kMaxHeadBytes) {
        return fail(kBadRequest, start);
    }
    // Only blank lines so far: the same default result as when waiting for more data.
    if (start == data.size()) {
        return {};
    }

    const qsizetype from = std::max(start, scanFrom ? *scanFrom : 0);
    const qsizetype end = findHeadEnd(data, from);
    if (end < 0) {
        // Backing up to size - 2 keeps a terminator that straddles two reads findable: a buffer
        // ending in "\n\r" resumes at that '\n'.
        if (scanFrom) {
            *scanFrom = std::max(start, data.size() - 2);
        }
        const qsizetype firstNl = data.indexOf('\n', start);
        const qsizetype lineLen = (firstNl < 0 ? data.size() : firstNl) - start;
        // An over-long request line is refused as soon as it is seen, without waiting for the end
        // of the head.
        if (lineLen > limits::kMaxRequestLineBytes) {
            return fail(kBadRequest, data.size());
        }
        if (data.size() - start > limits::kMaxHeadBytes) {
            return fail(kHeaderFieldsTooLarge, data.size());
        }
        return {};
    }
    if (end - start > limits::kMaxHeadBytes) {
        return fail(kHeaderFieldsTooLarge, end);
    }

    // Lines of the head without the final blank line.
    QByteArrayView rest = data.sliced(start, end - start);
    // Example: "Host: x\r\n\r\n" loses "\n", "\r", "\n", "\r" and leaves "Host: x". A bare "\n\n"
    // loses just its two newlines.
    for (int terminator = 0; terminator < 2; ++terminator) {  // the blank line, then the last
        rest = rest.chopped(1);                               // line's own end
        if (rest.endsWith('\r')) {
            rest.chop(1);
        }
    }
    // `nl` marks the end of the request line, where the walk over the header lines begins.
    qsizetype nl = rest.indexOf('\n');
    const QByteArrayView requestLine = chopCr(nl < 0 ? rest : rest.first(nl));
    if (requestLine.size() > limits::kMaxRequestLineBytes) {
        return fail(kBadRequest, end);
    }
    RequestLine words;
    // Tabs are refused here, although hasControlChar lets them pass.
    if (hasControlChar(requestLine) || requestLine.contains('\t') ||
        !splitRequestLine(requestLine, words)) {
        return fail(kBadRequest, end);
    }
    if (words.count == 3) {
        // Trimmed and upper-cased, so "http/1.1" is accepted.
        head.version = words.words[2].trimmed().toByteArray().toUpper();
    }
    // A two-word line skips the version check and keeps HTTP/1.0.
    if (const int status = words.count == 3 ? checkVersion(head.version) : 0) {
        if (status == kBadRequest) {
            // A malformed version is not echoed back. With 505 the client's version is kept.
            head.version = kDefaultVersion;
        }
        return fail(status, end);
    }
    const QByteArrayView methodWord = words.words[0];
    if (!std::all_of(methodWord.begin(), methodWord.end(), isTokenChar)) {
        return fail(kBadRequest, end);
    }
    // Upper-cased, so "get" is treated as GET.
    head.method = methodWord.toByteArray().toUpper();
    head.methodKind = methodFromWord(head.method);
    splitTarget(words.words[1], head);

    while (nl >= 0) {
        const qsizetype next = rest.indexOf('\n', nl + 1);
        const QByteArrayView line =
            chopCr(rest.sliced(nl + 1, (next < 0 ? rest.size() : next) - nl - 1));
        nl = next;
        // The count is checked before appending, so exactly kMaxHeaderLines lines are allowed.
        if (head.headerLines.size() == limits::kMaxHeaderLines) {
            return fail(kHeaderFieldsTooLarge, end);
        }
        // A leading blank or tab is an obsolete folded continuation, and it is refused.
        if (line.isEmpty() || line[0] == ' ' || line[0] == '\t' || hasControlChar(line)) {
            return fail(kBadRequest, end);  // folded or broken header line
        }
        head.headerLines.append(line.toByteArray());
    }

    bool chunked = false;
    bool otherCoding = false;
    if (const int status = readHeaderFields(head, chunked, otherCoding)) {
        return fail(status, end);
    }
    // Chunked gives 411 and takes precedence. Any other coding gives 501.
    if (chunked || otherCoding) {
        return fail(chunked ? kLengthRequired : kNotImplemented, end);
    }
    // Unknown methods and CONNECT are not served.
    if (head.methodKind == HttpMethod::None || head.methodKind == HttpMethod::Connect) {
        return fail(kNotImplemented, end);
    }
    const bool bodyMethod = head.methodKind == HttpMethod::Post ||
                            head.methodKind == HttpMethod::Put ||
                            head.methodKind == HttpMethod::Patch;
    if (bodyMethod && !head.hasContentLength) {
        // A PUT or PATCH that does not say how long its body is gets no answer at all.
        return fail(head.methodKind == HttpMethod::Post ? kBadRequest : kCloseWithoutAnswer, end);
    }
    // HTTP/1.0 opts in with "keep-alive", and HTTP/1.1 opts out with "close".
    head.keepAliveAsked = head.version == "HTTP/1.0" ? containsToken(head.connection, "keep-alive")
                                                     : !containsToken(head.connection, "close");
    // The next request in the buffer is scanned from its own start.
    if (scanFrom) {
        *scanFrom = 0;
    }
    // `consumed` covers the head only, and any body follows it.
    return ParseResult{ParseStatus::Complete, 0, end};
}

}  // namespace korvale::httpserver
