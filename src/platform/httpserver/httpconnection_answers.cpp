#include "platform/httpserver/answerhead.h"
#include "platform/httpserver/contenttypes.h"
#include "platform/httpserver/dirlisting.h"
#include "platform/httpserver/document.h"
#include "platform/httpserver/httpconnection_p.h"
#include "platform/httpserver/httpdate.h"
#include "platform/httpserver/httplimits.h"
#include "platform/httpserver/httpserver_p.h"
#include "platform/httpserver/statuspages.h"
#include "platform/httpserver/templatefiller.h"
#include "platform/text/html.h"
#include "platform/text/paths.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <utility>

namespace korvale::httpserver {

namespace {

const QByteArray kDefaultStatus = QByteArrayLiteral("200 OK");
const QByteArray kDefaultContentType = QByteArrayLiteral("text/html");
// Header lines a TRACE echo leaves out: credentials and session tokens are not sent back (a
// Referer carries them in the query of the page it names).
constexpr QByteArrayView kUnechoedHeaders[] = {"authorization", "proxy-authorization", "cookie",
                                               "referer"};

bool isEchoed(const QByteArray& line) {
    const QByteArrayView name =
        QByteArrayView(line).first(std::max<qsizetype>(line.indexOf(':'), 0));
    return std::none_of(std::begin(kUnechoedHeaders), std::end(kUnechoedHeaders),
                        [&](QByteArrayView secret) {
                            return name.trimmed().compare(secret, Qt::CaseInsensitive) == 0;
                        });
}
// The class name shown on the page for a template that cannot be opened.
const QByteArray kFileErrorKind = QByteArrayLiteral("FileError");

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
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
    return plain ? name.toByteArray() : QByteArray();
}

// The address the client reached us on, as a URL host.
QByteArray localAddress(int descriptor) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return QByteArrayLiteral("localhost");
    }
    const QHostAddress address(reinterpret_cast<const sockaddr*>(&storage));
    return address.protocol() == QAbstractSocket::IPv6Protocol
               ? '[' + address.toString().toLatin1() + ']'
               : address.toString().toLatin1();
}

}  // namespace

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

void HttpConnection::Private::settleRefusedBody() {
    if (expectContinue && !continueSent && reader.skipping() > 0) {
        // A refused body the client may or may not send: only closing keeps us in step.
        closeAfter = true;
        reader.stopSkipping();
    }
}

QByteArray HttpConnection::Private::head(QByteArrayView status, QByteArrayView contentType,
                                         qint64 length, QByteArrayView extra, qsizetype bodyRoom) {
    settleRefusedBody();
    const KeepAlive keepAlive{!closeAfter, request.head.keepAliveAsked, settings.keepAliveTimeSec,
                              remaining};
    return composeAnswerHead(request.head.version, status, contentType, keepAlive, length, extra,
                             bodyRoom, transportLines());
}

bool HttpConnection::Private::canAnswer() const {
    return !answered && (state == State::HandleRequest || state == State::ReadBody ||
                         state == State::AwaitAnswer);
}

void HttpConnection::Private::startAnswer(QByteArray headBytes, std::vector<BodyPart> body,
                                          int fileFd, std::shared_ptr<QIODevice> stream) {
    answered = true;
    writer.start(std::move(headBytes), std::move(body), fileFd, std::move(stream));
    state = State::Sending;
    run();  // picks the answer up at once when it comes later than the request
}

void HttpConnection::Private::sendBytes(QByteArrayView status, QByteArrayView contentType,
                                        QByteArrayView extra, const QByteArray& body) {
    const bool withBody = request.method() != HttpMethod::Head;
    QByteArray bytes = head(status.isEmpty() ? kDefaultStatus : status,
                            contentType.isEmpty() ? kDefaultContentType : contentType, body.size(),
                            extra, withBody ? body.size() : 0);
    if (withBody) {
        bytes += body;
    }
    startAnswer(std::move(bytes), {});
}

void HttpConnection::Private::sendStatusPage(int status) {
    if (!canAnswer() && state != State::ReadHead) {
        return;
    }
    sendBytes(statusText(status), kDefaultContentType, {}, standardPage(status, request.head.path));
}

void HttpConnection::Private::serveDocument() {
    const HttpMethod m = request.method();
    const Document& document = request.document;
    const bool refused = document.kind == Document::Kind::Refused;
    switch (m) {
        case HttpMethod::Get:
        case HttpMethod::Head:
            if (refused) {
                sendStatusPage(403);
            } else if (document.isFolder() && settings.allowDirList) {
                sendDirListing();
            } else {
                sendDocument();
            }
            return;
        case HttpMethod::Options:
            sendOptions();
            return;
        case HttpMethod::Trace:
            sendTrace();
            return;
        case HttpMethod::Delete:
            sendStatusPage(403);  // the server itself never deletes files
            return;
        default:
            sendStatusPage(refused ? 403 : 404);
            return;
    }
}

void HttpConnection::Private::sendDocument() {
    const Document& document = request.document;
    if (!document.isFile() || !S_ISREG(document.status.st_mode)) {
        sendStatusPage(404);
        return;
    }
    QByteArray contentType = contentTypeForFile(document.fileName);
    if (!guarded([&] { handler().fileAnswer(request, document.fileName, contentType); }) ||
        !canAnswer()) {
        return;
    }
    const qint64 size = document.status.st_size;
    FileAnswerPlan plan =
        planFileAnswer(request.head, size, document.status.st_mtim.tv_sec, contentType);
    // A file answer says when it was made, as HTTP asks of a server with a clock: pages read
    // the server's time from it.
    plan.extraHeader += "Date: " + httpDateNow() + "\r\n";
    if (request.method() == HttpMethod::Head) {
        plan.body.clear();
    }
    const FilePart* onlyPart =
        plan.body.size() == 1 ? std::get_if<FilePart>(&plan.body.front()) : nullptr;
    const bool smallFile = onlyPart && onlyPart->length <= limits::kSmallFileBytes;
    QByteArray bytes = head(statusText(plan.status), plan.contentType, plan.contentLength,
                            plan.extraHeader, smallFile ? onlyPart->length : 0);
    const bool wholeSmallFile = plan.status == 200 && smallFile;
    if (wholeSmallFile) {
        if (const QByteArray held = server->m_d->fileCache.find(document.fileName, document.status);
            !held.isNull()) {
            bytes += held;
            startAnswer(std::move(bytes), {});
            return;
        }
    }
    int fileFd = -1;
    const bool needsFile = std::any_of(plan.body.begin(), plan.body.end(), [](const BodyPart& p) {
        return std::holds_alternative<FilePart>(p);
    });
    if (needsFile) {
        fileFd = ::open(QFile::encodeName(document.fileName).constData(), O_RDONLY | O_CLOEXEC);
        if (fileFd < 0) {
            sendStatusPage(errno == EACCES ? 403 : 404);
            return;
        }
        // A small whole file goes out with its head in one write.
        if (smallFile) {
            const FilePart part = *onlyPart;
            const qsizetype headSize = bytes.size();
            bytes.resize(headSize + part.length);
            const ssize_t got = ::pread(fileFd, bytes.data() + headSize,
                                        static_cast<size_t>(part.length), part.offset);
            ::close(fileFd);
            fileFd = -1;
            if (got != part.length) {
                bytes.clear();
                sendStatusPage(404);
                return;
            }
            if (wholeSmallFile) {
                server->m_d->fileCache.insert(document.fileName, document.status,
                                              bytes.sliced(headSize));
            }
            plan.body.clear();
        }
    }
    startAnswer(std::move(bytes), std::move(plan.body), fileFd);
}

void HttpConnection::Private::sendDirListing() {
    sendBytes(kDefaultStatus, "text/html; charset=utf-8", {},
              buildDirListing(request.document.fileName, request.head.path));
}

void HttpConnection::Private::sendStream(StreamAnswer answer) {
    const QByteArray type = answer.contentType.isEmpty() ? kDefaultContentType : answer.contentType;
    const QByteArray statusLine = answer.status.isEmpty() ? kDefaultStatus : answer.status;
    std::shared_ptr<QIODevice> stream = std::move(answer.stream);
    if (!stream || stream->isSequential()) {
        const QByteArray bytes = stream ? stream->readAll() : QByteArray();
        sendBytes(statusLine, type, answer.header, bytes);
        return;
    }
    const qint64 length = std::max<qint64>(stream->size() - stream->pos(), 0);
    QByteArray bytes = head(statusLine, type, length, answer.header);
    std::vector<BodyPart> parts;
    if (request.method() != HttpMethod::Head && length > 0) {
        parts.push_back(StreamPart{length});
    }
    startAnswer(std::move(bytes), std::move(parts), -1, std::move(stream));
}

void HttpConnection::Private::sendTemplate(const TemplateAnswer& answer) {
    const QString file = settings.templateDir.isEmpty()
                             ? answer.templateFile
                             : joinPath(settings.templateDir, answer.templateFile);
    QFile input(file);
    QByteArray bytes;
    if (input.open(QIODevice::ReadOnly)) {
        bytes = fillTemplate(input.readAll(), answer.tags);
    } else {
        bytes = "<HTML><BODY>\r\nUnable to open '" + htmlEscape(file.toUtf8()) + "'<BR>\r\n" +
                kFileErrorKind + ": " + htmlEscape(input.errorString().toUtf8()) +
                "\r\n</BODY></HTML>\r\n";
    }
    sendBytes(answer.status, kDefaultContentType, answer.header, bytes);
}

// Exactly these lines: status, length, server, Allow with the methods taken, Date. Only a
// connection about to close says so, where the version would otherwise promise more.
void HttpConnection::Private::sendOptions() {
    settleRefusedBody();
    const bool oldVersion = request.head.version == "HTTP/1.0";
    QByteArray bytes = oldVersion ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.1 200 OK\r\n";
    if (closeAfter && !oldVersion) {
        bytes += "Connection: Close\r\n";
    }
    bytes += "Content-Length: 0\r\n";
    bytes += kServerHeaderLine;
    bytes += transportLines();
    bytes += "Allow: HEAD, GET, POST";
    const std::pair<HttpMethod, QByteArrayView> optionalMethods[] = {
        {HttpMethod::Options, ", OPTIONS"},
        {HttpMethod::Put, ", PUT"},
        {HttpMethod::Delete, ", DELETE"},
        {HttpMethod::Trace, ", TRACE"},
        {HttpMethod::Patch, ", PATCH"}};
    for (const auto& [method, word] : optionalMethods) {
        if (methodAllowed(method)) {
            bytes += word;
        }
    }
    bytes += "\r\nDate: " + httpDateNow() + "\r\n\r\n";
    startAnswer(std::move(bytes), {});
}

QByteArrayView HttpConnection::Private::transportLines() const {
    return wire.socket->isEncrypted() ? kStrictTransportLine : QByteArrayView();
}

void HttpConnection::Private::sendHttpsRedirect() {
    const QByteArray location = httpsLocation(request.head, settings.httpsPort,
                                              localAddress(wire.socket->descriptor()));
    sendBytes("308 Permanent Redirect", "text/plain; charset=utf-8",
              "Location: " + location + "\r\n",
              "This site is served over HTTPS: " + location + "\n");
}

void HttpConnection::Private::sendTrace() {
    const RequestHead& h = request.head;
    // The query is left out: session ids travel in it.
    QByteArray body = h.method + ' ' + h.path + ' ' + h.version + "\r\n";
    for (const QByteArray& line : h.headerLines) {
        if (isEchoed(line)) {
            body += line + "\r\n";
        }
    }
    body += "\r\n";
    sendBytes(kDefaultStatus, "message/http", {}, body);
}

bool HttpConnection::Private::pump() {
    switch (writer.pump()) {
        case AnswerWriter::Status::Done:
            finishAnswer();
            return true;
        case AnswerWriter::Status::Failed:
            closeNow();
            return false;
        case AnswerWriter::Status::Waiting:
            break;
    }
    return false;
}

void HttpConnection::Private::finishAnswer() {
    releaseAnswer();
    body.reset();
    if (!guarded([&] { handler().requestDone(*q); })) {
        return;
    }
    if (state != State::Sending) {
        return;  // the handler answered or closed from requestDone
    }
    if (closeAfter) {
        beginClose();
    } else {
        state = State::ReadHead;
    }
}

void HttpConnection::Private::beginClose() {
    state = State::Closing;
    reader.clear();
}

void HttpConnection::Private::releaseAnswer() {
    writer.release();
}

}  // namespace korvale::httpserver
