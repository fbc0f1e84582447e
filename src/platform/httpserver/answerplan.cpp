/*
 * Turns a handler's answer, or a resolved document, into an AnswerPlan: status, content type,
 * extra header lines, Content-Length, and then either bytes in memory, file parts or a stream.
 * planBytesAnswer is the common base for the text, template, status-page, redirect, listing and
 * trace plans; headOnly keeps the length but drops the bytes. chooseDocumentAnswer decides which
 * plan a method gets for a document, and methodAllowed gates the optional methods. composePlanHead
 * then builds the head from a finished plan, reserving room for the bytes and for a small file
 * sent along with the head.
 */
#include "platform/httpserver/answerplan.h"

#include "platform/httpserver/dirlisting.h"
#include "platform/httpserver/document.h"
#include "platform/httpserver/httplimits.h"
#include "platform/httpserver/smallfilecache.h"
#include "platform/httpserver/statuspages.h"
#include "platform/httpserver/templatefiller.h"
#include "platform/text/html.h"
#include "platform/text/paths.h"

#include <QFile>

#include <algorithm>
#include <utility>

namespace korvale::httpserver {

namespace {

const QByteArray kDefaultStatus = QByteArrayLiteral("200 OK");
const QByteArray kDefaultContentType = QByteArrayLiteral("text/html");
const QByteArray kHtmlUtf8 = QByteArrayLiteral("text/html; charset=utf-8");
// The class name shown on the page for a template that cannot be opened.
const QByteArray kFileErrorKind = QByteArrayLiteral("FileError");
// Header lines a TRACE echo leaves out: credentials and session tokens are not sent back (a
// Referer carries them in the query of the page it names).
constexpr QByteArrayView kUnechoedHeaders[] = {"authorization", "proxy-authorization", "cookie",
                                               "referer"};

// The header name is the trimmed text before the first colon, so "Cookie : a=1" matches "cookie"
// and is left out. A line with no colon has an empty name, which matches nothing in the list, so
// it is echoed.
bool isEchoed(const QByteArray& line) {
    const QByteArrayView name =
        QByteArrayView(line).first(std::max<qsizetype>(line.indexOf(':'), 0));
    return std::none_of(std::begin(kUnechoedHeaders), std::end(kUnechoedHeaders),
                        [&](QByteArrayView secret) {
                            return name.trimmed().compare(secret, Qt::CaseInsensitive) == 0;
                        });
}

// A status line's text that refuses the request: 4xx or 5xx.
bool isRefusal(const QByteArray& status) {
    // Only the first character counts: "404 Not Found" and "503 Service Unavailable" refuse, while
    // an empty status does not.
    return status.startsWith('4') || status.startsWith('5');
}

// The host a client named without its port ("[::1]" keeps its brackets); empty when it is
// missing or holds anything a host name or address cannot.
QByteArray hostWithoutPort(QByteArrayView host) {
    host = host.trimmed();
    qsizetype end = host.size();
    if (host.startsWith('[')) {
        end = host.indexOf(']') + 1;
    } else if (const qsizetype colon = host.indexOf(':'); colon >= 0) {
        end = colon;
    }
    const QByteArrayView name = host.first(std::max<qsizetype>(end, 0));
    // Any character outside letters, digits, dots, hyphens, colons and brackets (a slash, an @ or
    // a blank) empties the result, so the caller falls back to its own host.
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
    return plain ? name.toByteArray() : QByteArray();
}

}  // namespace

// Only a plan marked fileWithHead whose single part is a FilePart counts; a cached plan, or one
// with several parts, gives null.
const FilePart* filePartWithHead(const AnswerPlan& plan) {
    return plan.fileWithHead && plan.parts.size() == 1 ? std::get_if<FilePart>(&plan.parts.front())
                                                       : nullptr;
}

QByteArray composePlanHead(const AnswerPlan& plan, QByteArrayView version,
                           const KeepAlive& keepAlive, QByteArrayView transportLines,
                           QByteArrayView policyLines) {
    const FilePart* withHead = filePartWithHead(plan);
    // Neither the keep-alive promise nor its limits: HTTP/1.0 hears nothing, HTTP/1.1 only
    // that the connection closes.
    const KeepAlive closeOnly{keepAlive.staysOpen && version != "HTTP/1.0", false, 0, 0};
    // Reserves room for the plan's bytes plus the small file's length. For example, a 300-byte
    // file read after the head is appended without a second allocation.
    return composeAnswerHead(
        version, plan.status, plan.contentType, plan.onlyCloseLine ? closeOnly : keepAlive,
        plan.contentLength, plan.extraHeader, plan.bytes.size() + (withHead ? withHead->length : 0),
        transportLines, policyLines);
}

// An empty status becomes 200 OK and an empty type becomes text/html. The length is taken from the
// body even when headOnly is set, so a HEAD answer reports the same Content-Length that GET would.
AnswerPlan planBytesAnswer(const QByteArray& status, const QByteArray& contentType,
                           const QByteArray& extraHeader, const QByteArray& body, bool headOnly) {
    AnswerPlan plan;
    plan.status = status.isEmpty() ? kDefaultStatus : status;
    plan.contentType = contentType.isEmpty() ? kDefaultContentType : contentType;
    plan.extraHeader = extraHeader;
    plan.contentLength = body.size();
    if (!headOnly) {
        plan.bytes = body;
    }
    return plan;
}

AnswerPlan planStatusPage(int status, QByteArrayView path, bool headOnly) {
    return planBytesAnswer(statusText(status), kDefaultContentType, QByteArray(),
                           standardPage(status, path), headOnly);
}

// A plain-text refusal sent to a client whose Accept mentions text/html is wrapped in the status
// page as UTF-8 HTML. For example, "403 Forbidden" with text/plain becomes an HTML page; any other
// answer passes through as it is.
AnswerPlan planTextAnswer(const TextAnswer& answer, QByteArrayView accept, bool headOnly) {
    if (isRefusal(answer.status) && answer.contentType.startsWith("text/plain") &&
        accept.contains("text/html")) {
        return planBytesAnswer(answer.status, kHtmlUtf8, answer.header,
                               statusPage(answer.status, answer.body), headOnly);
    }
    return planBytesAnswer(answer.status, answer.contentType, answer.header, answer.body, headOnly);
}

AnswerPlan planTemplateAnswer(const TemplateAnswer& answer, const QString& templateDir,
                              bool headOnly) {
    // The template name is taken as it is when no template folder is set.
    const QString file =
        templateDir.isEmpty() ? answer.templateFile : joinPath(templateDir, answer.templateFile);
    QFile input(file);
    QByteArray bytes;
    if (input.open(QIODevice::ReadOnly)) {
        bytes = fillTemplate(input.readAll(), answer.tags);
    } else {
        // The error page names the file and the error text, both HTML-escaped, and it still goes
        // out under the answer's own status.
        bytes = "<HTML><BODY>\r\nUnable to open '" + htmlEscape(file.toUtf8()) + "'<BR>\r\n" +
                kFileErrorKind + ": " + htmlEscape(input.errorString().toUtf8()) +
                "\r\n</BODY></HTML>\r\n";
    }
    return planBytesAnswer(answer.status, kDefaultContentType, answer.header, bytes, headOnly);
}

AnswerPlan planStreamAnswer(StreamAnswer answer, bool headOnly) {
    std::shared_ptr<QIODevice> stream = std::move(answer.stream);
    // A null stream gives an empty body, and a sequential stream is read whole into memory,
    // because its size cannot be known ahead.
    if (!stream || stream->isSequential()) {
        const QByteArray bytes = stream ? stream->readAll() : QByteArray();
        return planBytesAnswer(answer.status, answer.contentType, answer.header, bytes, headOnly);
    }
    AnswerPlan plan =
        planBytesAnswer(answer.status, answer.contentType, answer.header, QByteArray(), true);
    // The length is what remains from the current position: a size of 1000 at position 200 gives
    // 800, and a negative result is held at 0.
    plan.contentLength = std::max<qint64>(stream->size() - stream->pos(), 0);
    if (!headOnly && plan.contentLength > 0) {
        plan.parts.push_back(StreamPart{plan.contentLength});
    }
    // The plan keeps the stream even for HEAD or an empty body, when it has no StreamPart.
    plan.stream = std::move(stream);
    return plan;
}

QByteArray httpsLocation(const RequestHead& head, const QString& httpsPort,
                         const QByteArray& fallbackHost) {
    QByteArray host = hostWithoutPort(head.host);
    if (host.isEmpty()) {
        host = fallbackHost;
    }
    const QByteArray port = httpsPort.trimmed().toLatin1();
    QByteArray location = "https://" + host;
    if (port != "443" && port != "https") {
        location += ':' + port;
    }
    location += head.path.startsWith('/') ? head.path : '/' + head.path;
    if (!head.params.isEmpty()) {
        location += '?' + head.params;
    }
    return location;
}

AnswerPlan planHttpsRedirect(const RequestHead& head, const QString& httpsPort,
                             const QByteArray& fallbackHost, bool headOnly) {
    const QByteArray location = httpsLocation(head, httpsPort, fallbackHost);
    // A 308 tells the client to repeat the same method and body at the new location.
    return planBytesAnswer("308 Permanent Redirect", "text/plain; charset=utf-8",
                           "Location: " + location + "\r\n",
                           "This site is served over HTTPS: " + location + "\n", headOnly);
}

// Only these five methods can be switched off; GET, HEAD, POST and any other method are always
// allowed.
bool methodAllowed(HttpMethod method, const HttpServerSettings& settings) {
    switch (method) {
        case HttpMethod::Options:
            return settings.allowOptions;
        case HttpMethod::Put:
            return settings.allowPut;
        case HttpMethod::Delete:
            return settings.allowDelete;
        case HttpMethod::Trace:
            return settings.allowTrace;
        case HttpMethod::Patch:
            return settings.allowPatch;
        default:
            return true;
    }
}

// For GET and HEAD, a refused document gives Forbidden, a folder gives Listing when listing is on,
// and a regular file gives File. Anything else (a folder with listing off, a device, a pipe) gives
// NotFound. OPTIONS and TRACE answer for any document, DELETE is always Forbidden, and the other
// methods give Forbidden or NotFound.
DocumentAnswer chooseDocumentAnswer(HttpMethod method, const Document& document,
                                    bool allowDirList) {
    const bool refused = document.kind == Document::Kind::Refused;
    switch (method) {
        case HttpMethod::Get:
        case HttpMethod::Head:
            if (refused) {
                return DocumentAnswer::Forbidden;
            }
            if (document.isFolder() && allowDirList) {
                return DocumentAnswer::Listing;
            }
            return document.isFile() && S_ISREG(document.status.st_mode) ? DocumentAnswer::File
                                                                         : DocumentAnswer::NotFound;
        case HttpMethod::Options:
            return DocumentAnswer::Options;
        case HttpMethod::Trace:
            return DocumentAnswer::Trace;
        case HttpMethod::Delete:
            return DocumentAnswer::Forbidden;
        default:
            return refused ? DocumentAnswer::Forbidden : DocumentAnswer::NotFound;
    }
}

AnswerPlan planDocumentFile(const Request& request, const QByteArray& contentType,
                            QByteArrayView date, const SmallFileCache& cache) {
    const Document& document = request.document;
    // planFileAnswer derives the status, type, headers, length and body parts from the request
    // head and the file's size and modification time; the code below treats any status other than
    // 200 differently.
    FileAnswerPlan file = planFileAnswer(request.head, document.status.st_size,
                                         document.status.st_mtim.tv_sec, contentType);
    AnswerPlan plan;
    plan.status = statusText(file.status);
    plan.contentType = std::move(file.contentType);
    // A file answer says when it was made, as HTTP asks of a server with a clock: pages read
    // the server's time from it.
    plan.extraHeader = std::move(file.extraHeader);
    plan.extraHeader.append("Date: ").append(date).append("\r\n");
    plan.contentLength = file.contentLength;
    // HEAD drops the body parts but keeps the length, so fileWithHead stays false for it.
    if (request.method() == HttpMethod::Head) {
        file.body.clear();
    }
    const FilePart* onlyPart =
        file.body.size() == 1 ? std::get_if<FilePart>(&file.body.front()) : nullptr;
    // A body of one file part no larger than kSmallFileBytes goes out with the head. Only a full
    // 200 answer of that kind is looked up in the cache and marked cacheFile.
    plan.fileWithHead = onlyPart && onlyPart->length <= limits::kSmallFileBytes;
    plan.cacheFile = plan.fileWithHead && file.status == 200;
    if (plan.cacheFile) {
        // A null array means the file is not held. A hit serves the bytes from memory and clears
        // both flags, so the plan has no parts and no file to open.
        if (QByteArray held = cache.find(document.fileName, document.status); !held.isNull()) {
            plan.bytes = std::move(held);
            plan.fileWithHead = false;
            plan.cacheFile = false;
            return plan;
        }
    }
    plan.parts = std::move(file.body);
    plan.file = document.fileName;
    return plan;
}

AnswerPlan planDirListing(const Request& request, bool headOnly) {
    return planBytesAnswer(kDefaultStatus, kHtmlUtf8, QByteArray(),
                           buildDirListing(request.document.fileName, request.head.path), headOnly);
}

// The Allow line always begins with HEAD, GET and POST and adds each enabled method in a fixed
// order: with only PUT and TRACE on, it reads "Allow: HEAD, GET, POST, PUT, TRACE". onlyCloseLine
// limits the connection lines as composePlanHead describes.
AnswerPlan planOptionsAnswer(const HttpServerSettings& settings, QByteArrayView date) {
    AnswerPlan plan;
    plan.status = kDefaultStatus;
    plan.onlyCloseLine = true;
    plan.extraHeader = "Allow: HEAD, GET, POST";
    const std::pair<HttpMethod, QByteArrayView> optionalMethods[] = {
        {HttpMethod::Options, ", OPTIONS"},
        {HttpMethod::Put, ", PUT"},
        {HttpMethod::Delete, ", DELETE"},
        {HttpMethod::Trace, ", TRACE"},
        {HttpMethod::Patch, ", PATCH"}};
    for (const auto& [method, word] : optionalMethods) {
        if (methodAllowed(method, settings)) {
            plan.extraHeader.append(word);
        }
    }
    plan.extraHeader.append("\r\nDate: ").append(date).append("\r\n");
    return plan;
}

// The echo holds the request line, each header line that isEchoed keeps, and a closing blank line,
// sent as message/http.
AnswerPlan planTraceAnswer(const RequestHead& head, bool headOnly) {
    // The query is left out: session ids travel in it.
    QByteArray body = head.method + ' ' + head.path + ' ' + head.version + "\r\n";
    for (const QByteArray& line : head.headerLines) {
        if (isEchoed(line)) {
            body += line + "\r\n";
        }
    }
    body += "\r\n";
    return planBytesAnswer(kDefaultStatus, QByteArrayLiteral("message/http"), QByteArray(), body,
                           headOnly);
}

}  // namespace korvale::httpserver
