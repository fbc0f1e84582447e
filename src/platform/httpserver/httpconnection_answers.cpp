#include "answerhead.h"
#include "contenttypes.h"
#include "dirlisting.h"
#include "document.h"
#include "httpconnection_p.h"
#include "httpdate.h"
#include "httplimits.h"
#include "httpserver_p.h"
#include "statuspages.h"
#include "templatefiller.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

namespace korvale::httpserver {

namespace {

const QByteArray kDefaultStatus = QByteArrayLiteral("200 OK");
const QByteArray kDefaultContentType = QByteArrayLiteral("text/html");
const QByteArray kAllowLine =
    QByteArrayLiteral("Allow: HEAD, GET, POST, OPTIONS, PUT, DELETE, TRACE, PATCH\r\n");
// The class name shown on the page for a template that cannot be opened.
const QByteArray kFileErrorKind = QByteArrayLiteral("FileError");

}  // namespace

QByteArray HttpConnection::Private::connectionLines() const {
    return keepAliveLines(request.head.version, !closeAfter, request.head.keepAliveAsked,
                          settings.keepAliveTimeSec, remaining);
}

QByteArray HttpConnection::Private::head(QByteArrayView status, QByteArrayView contentType,
                                         qint64 length, QByteArrayView extra) {
    if (expectContinue && !continueSent && discardRemaining > 0) {
        // A refused body the client may or may not send: only closing keeps us in step.
        closeAfter = true;
        discardRemaining = 0;
    }
    return composeAnswerHead(request.head.version, status, contentType, connectionLines(), length,
                             extra);
}

bool HttpConnection::Private::canAnswer() const {
    return !answered && (state == State::HandleRequest || state == State::ReadBody ||
                         state == State::AwaitAnswer);
}

void HttpConnection::Private::startAnswer(QByteArray headBytes, std::vector<BodyPart> body) {
    answered = true;
    answerBytesOut = 0;
    out.clear();
    outPos = 0;
    out.push_back(BytesPart{std::move(headBytes)});
    for (BodyPart& part : body) {
        out.push_back(std::move(part));
    }
    state = State::Sending;
    run();  // picks the answer up at once when it comes later than the request
}

void HttpConnection::Private::sendBytes(QByteArrayView status, QByteArrayView contentType,
                                        QByteArrayView extra, const QByteArray& body) {
    QByteArray bytes =
        head(status.isEmpty() ? kDefaultStatus : status,
             contentType.isEmpty() ? kDefaultContentType : contentType, body.size(), extra);
    if (request.method() != httpMethodHead) {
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
        case httpMethodGet:
        case httpMethodHead:
            if (refused) {
                sendStatusPage(403);
            } else if (document.isFolder() && settings.allowDirList) {
                sendDirListing();
            } else {
                sendDocument();
            }
            return;
        case httpMethodOptions:
            sendOptions();
            return;
        case httpMethodTrace:
            sendTrace();
            return;
        case httpMethodDelete:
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
    QByteArray bytes =
        head(statusText(plan.status), plan.contentType, plan.contentLength, plan.extraHeader);
    if (request.method() == httpMethodHead) {
        plan.body.clear();
    }
    const FilePart* onlyPart =
        plan.body.size() == 1 ? std::get_if<FilePart>(&plan.body.front()) : nullptr;
    const bool smallFile = onlyPart && onlyPart->length <= limits::kSmallFileBytes;
    const bool wholeSmallFile = plan.status == 200 && smallFile;
    if (wholeSmallFile) {
        if (const QByteArray held = server->d->fileCache.find(document.fileName, document.status);
            !held.isNull()) {
            bytes += held;
            startAnswer(std::move(bytes), {});
            return;
        }
    }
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
                server->d->fileCache.insert(document.fileName, document.status,
                                            bytes.sliced(headSize));
            }
            plan.body.clear();
        }
    }
    startAnswer(std::move(bytes), std::move(plan.body));
}

void HttpConnection::Private::sendDirListing() {
    sendBytes(kDefaultStatus, "text/html; charset=utf-8", {},
              buildDirListing(request.document.fileName, request.head.path));
}

void HttpConnection::Private::sendStream(StreamAnswer answer) {
    const QByteArray type = answer.contentType.isEmpty() ? kDefaultContentType : answer.contentType;
    const QByteArray statusLine = answer.status.isEmpty() ? kDefaultStatus : answer.status;
    docStream = std::move(answer.stream);
    if (!docStream || docStream->isSequential()) {
        const QByteArray bytes = docStream ? docStream->readAll() : QByteArray();
        docStream.reset();
        sendBytes(statusLine, type, answer.header, bytes);
        return;
    }
    const qint64 length = std::max<qint64>(docStream->size() - docStream->pos(), 0);
    QByteArray bytes = head(statusLine, type, length, answer.header);
    std::vector<BodyPart> parts;
    if (request.method() != httpMethodHead && length > 0) {
        parts.push_back(StreamPart{length});
    }
    startAnswer(std::move(bytes), std::move(parts));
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

void HttpConnection::Private::sendOptions() {
    const QByteArray extra = kAllowLine + "Date: " + httpDateNow() + "\r\n";
    startAnswer(head(kDefaultStatus, {}, 0, extra), {});
}

void HttpConnection::Private::sendTrace() {
    const RequestHead& h = request.head;
    QByteArray body = h.method + ' ' + h.path;
    if (!h.params.isEmpty()) {
        body += '?' + h.params;
    }
    body += ' ' + h.version + "\r\n";
    for (const QByteArray& line : h.headerLines) {
        body += line + "\r\n";
    }
    body += "\r\n";
    sendBytes(kDefaultStatus, "message/http", {}, body);
}

// Hands `length` bytes to the kernel at once when nothing waits in the socket's own buffer,
// else queues them there; the socket reports bytesWritten as its buffer drains.
qint64 HttpConnection::Private::writeBytes(const char* data, qint64 length, bool more) {
    qint64 sent = 0;
    if (socket->bytesToWrite() == 0) {
        const ssize_t n = ::send(fd, data, static_cast<size_t>(length),
                                 MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            closeNow();
            return -1;
        }
        sent = std::max<ssize_t>(n, 0);
    }
    if (sent < length) {
        socket->write(data + sent, length - sent);
    }
    return length;
}

// Sends file bytes with sendfile() while the kernel takes them. When it takes no more, one
// small block goes through the socket's own buffer, whose bytesWritten signal then wakes us
// to go on with sendfile().
HttpConnection::Private::Write HttpConnection::Private::writeFilePart(FilePart& part,
                                                                      qint64 budget) {
    if (socket->bytesToWrite() > 0) {
        return Write::Wait;
    }
    const qint64 want = std::min({part.length, budget, limits::kSendfileChunkBytes});
    off_t offset = part.offset;
    const ssize_t n = ::sendfile(fd, fileFd, &offset, static_cast<size_t>(want));
    if (n > 0) {
        part.offset += n;
        part.length -= n;
        answerBytesOut += n;
        throttle.consume(n, now());
        return Write::Progress;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        closeNow();  // the file shrank or the peer went away
        return Write::Failed;
    }
    if (errno == EINTR) {
        return Write::Progress;
    }
    const qint64 block = std::min(want, limits::kWakeBlockBytes);
    scratch.resize(block);
    const ssize_t got = ::pread(fileFd, scratch.data(), static_cast<size_t>(block), part.offset);
    if (got <= 0) {
        closeNow();
        return Write::Failed;
    }
    socket->write(scratch.constData(), got);
    part.offset += got;
    part.length -= got;
    answerBytesOut += got;
    throttle.consume(got, now());
    return Write::Wait;
}

bool HttpConnection::Private::writeStreamPart(StreamPart& part, qint64 budget) {
    const qint64 block = std::min({part.length, budget, limits::kSendBlockBytes});
    scratch.resize(block);
    const qint64 got = docStream ? docStream->read(scratch.data(), block) : -1;
    if (got <= 0) {
        closeNow();  // the stream ended before its announced length
        return false;
    }
    if (writeBytes(scratch.constData(), got, false) < 0) {
        return false;
    }
    part.length -= got;
    answerBytesOut += got;
    throttle.consume(got, now());
    return true;
}

bool HttpConnection::Private::pump() {
    bool progressed = false;
    while (!out.empty()) {
        if (socket->bytesToWrite() >= limits::kSendHighWaterBytes) {
            return progressed;
        }
        const qint64 budget = throttle.allowance(now());
        if (budget == 0) {
            pauseForBandwidth();
            return progressed;
        }
        BodyPart& part = out.front();
        if (auto* file = std::get_if<FilePart>(&part)) {
            const Write result = file->length > 0 ? writeFilePart(*file, budget) : Write::Progress;
            if (result == Write::Failed) {
                return false;
            }
            if (file->length == 0) {
                out.pop_front();
            } else if (result == Write::Wait) {
                return progressed;
            }
        } else if (auto* stream = std::get_if<StreamPart>(&part)) {
            if (stream->length > 0 && !writeStreamPart(*stream, budget)) {
                return false;
            }
            if (stream->length == 0) {
                out.pop_front();
            }
        } else {
            const QByteArray& bytes = std::get<BytesPart>(part).bytes;
            const qint64 n = std::min<qint64>(bytes.size() - outPos, budget);
            const bool more = out.size() > 1 || n < bytes.size() - outPos;
            if (n > 0 && writeBytes(bytes.constData() + outPos, n, more) < 0) {
                return false;
            }
            outPos += n;
            answerBytesOut += n;
            throttle.consume(n, now());
            if (outPos == bytes.size()) {
                out.pop_front();
                outPos = 0;
            }
        }
        progressed = true;
    }
    lastProgressMs = now();
    finishAnswer();
    return true;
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
    inBuf.clear();
}

void HttpConnection::Private::releaseAnswer() {
    out.clear();
    outPos = 0;
    if (fileFd >= 0) {
        ::close(fileFd);
        fileFd = -1;
    }
    docStream.reset();
}

}  // namespace korvale::httpserver
