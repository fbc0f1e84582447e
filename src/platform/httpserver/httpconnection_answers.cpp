#include "answerhead.h"
#include "contenttypes.h"
#include "dirlisting.h"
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

// A body part read from the document stream rather than from the file.
constexpr qint64 kStreamPart = -2;

const QByteArray kDefaultStatus = QByteArrayLiteral("200 OK");
const QByteArray kDefaultContentType = QByteArrayLiteral("text/html");
const QByteArray kAllowLine =
    QByteArrayLiteral("Allow: HEAD, GET, POST, OPTIONS, PUT, DELETE, TRACE, PATCH\r\n");
// The class name shown on the page for a template that cannot be opened.
const QByteArray kFileErrorKind = QByteArrayLiteral("FileError");

}  // namespace

QByteArray HttpConnection::Private::connectionLines() const {
    return keepAliveLines(request.version, !closeAfter, request.keepAliveAsked,
                          settings.keepAliveTimeSec, remaining);
}

QByteArray HttpConnection::Private::head(QByteArrayView status, QByteArrayView contentType,
                                         qint64 length, QByteArrayView extra) {
    if (expectContinue && !continueSent && discardRemaining > 0) {
        // A refused body the client may or may not send: only closing keeps us in step.
        closeAfter = true;
        discardRemaining = 0;
    }
    return composeAnswerHead(request.version, status, contentType, connectionLines(), length,
                             extra);
}

bool HttpConnection::Private::canAnswer() const {
    return !answered && (state == State::HandleRequest || state == State::ReadBody ||
                         state == State::AwaitAnswer);
}

void HttpConnection::Private::startAnswer(QByteArray headBytes, std::vector<BodyPart> body) {
    if (state == State::ReadBody) {
        discardRemaining = bodyRemaining;  // answered before the body was in: drop the rest
        bodyRemaining = 0;
    }
    answered = true;
    answerBytesOut = 0;
    out.clear();
    outPos = 0;
    out.push_back(BodyPart{std::move(headBytes), -1, 0});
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
    if (request.methodKind != httpMethodHead) {
        bytes += body;
    }
    startAnswer(std::move(bytes), {});
}

void HttpConnection::Private::sendStatusPage(int status) {
    if (!canAnswer() && state != State::ReadHead) {
        return;
    }
    sendBytes(statusText(status), kDefaultContentType, {}, standardPage(status, request.path));
}

void HttpConnection::Private::sendDocument() {
    if (!documentStatOk || !S_ISREG(documentStat.st_mode)) {
        sendStatusPage(404);
        return;
    }
    QByteArray contentType = contentTypeForFile(document);
    if (!guarded([&] { handler().mimeContentType(*q, document, contentType); }) || !canAnswer()) {
        return;
    }
    const qint64 size = documentStat.st_size;
    FileAnswerPlan plan = planFileAnswer(request, size, documentStat.st_mtim.tv_sec, contentType);
    QByteArray bytes =
        head(statusText(plan.status), plan.contentType, plan.contentLength, plan.extraHeader);
    if (request.methodKind == httpMethodHead) {
        plan.body.clear();
    }
    const bool wholeSmallFile = plan.status == 200 && plan.body.size() == 1 &&
                                plan.body.front().length <= limits::kSmallFileBytes;
    if (wholeSmallFile) {
        if (const QByteArray held = server->d->fileCache.find(document, documentStat);
            !held.isNull()) {
            bytes += held;
            startAnswer(std::move(bytes), {});
            return;
        }
    }
    const bool needsFile = std::any_of(plan.body.begin(), plan.body.end(),
                                       [](const BodyPart& p) { return p.isFile(); });
    if (needsFile) {
        fileFd = ::open(QFile::encodeName(document).constData(), O_RDONLY | O_CLOEXEC);
        if (fileFd < 0) {
            sendStatusPage(errno == EACCES ? 403 : 404);
            return;
        }
        // A small whole file goes out with its head in one write.
        if (plan.body.size() == 1 && plan.body.front().length <= limits::kSmallFileBytes) {
            const BodyPart& part = plan.body.front();
            const qsizetype headSize = bytes.size();
            bytes.resize(headSize + part.length);
            const ssize_t got = ::pread(fileFd, bytes.data() + headSize,
                                        static_cast<size_t>(part.length), part.fileOffset);
            ::close(fileFd);
            fileFd = -1;
            if (got != part.length) {
                bytes.clear();
                sendStatusPage(404);
                return;
            }
            if (wholeSmallFile) {
                server->d->fileCache.insert(document, documentStat, bytes.sliced(headSize));
            }
            plan.body.clear();
        }
    }
    startAnswer(std::move(bytes), std::move(plan.body));
}

void HttpConnection::Private::sendDirListing() {
    sendBytes(kDefaultStatus, "text/html; charset=utf-8", {},
              buildDirListing(document, request.path));
}

void HttpConnection::Private::sendStream(QByteArrayView status, QByteArrayView header,
                                         QByteArrayView contentType) {
    const QByteArray type = contentType.isEmpty() ? kDefaultContentType : contentType.toByteArray();
    const QByteArray statusLine = status.isEmpty() ? kDefaultStatus : status.toByteArray();
    if (!docStream || docStream->isSequential()) {
        const QByteArray body = docStream ? docStream->readAll() : QByteArray();
        docStream.reset();
        sendBytes(statusLine, type, header, body);
        return;
    }
    const qint64 length = std::max<qint64>(docStream->size() - docStream->pos(), 0);
    QByteArray bytes = head(statusLine, type, length, header);
    std::vector<BodyPart> body;
    if (request.methodKind != httpMethodHead && length > 0) {
        body.push_back(BodyPart{{}, kStreamPart, length});
    }
    startAnswer(std::move(bytes), std::move(body));
}

void HttpConnection::Private::sendOptions() {
    const QByteArray extra = kAllowLine + "Date: " + httpDateNow() + "\r\n";
    startAnswer(head(kDefaultStatus, {}, 0, extra), {});
}

void HttpConnection::Private::sendTrace() {
    QByteArray body = request.method + ' ' + request.path;
    if (!request.params.isEmpty()) {
        body += '?' + request.params;
    }
    body += ' ' + request.version + "\r\n";
    for (const QByteArray& line : request.headerLines) {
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
HttpConnection::Private::Write HttpConnection::Private::writeFilePart(BodyPart& part,
                                                                      qint64 budget) {
    if (socket->bytesToWrite() > 0) {
        return Write::Wait;
    }
    const qint64 want = std::min({part.length, budget, limits::kSendfileChunkBytes});
    off_t offset = part.fileOffset;
    const ssize_t n = ::sendfile(fd, fileFd, &offset, static_cast<size_t>(want));
    if (n > 0) {
        part.fileOffset += n;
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
    const ssize_t got =
        ::pread(fileFd, scratch.data(), static_cast<size_t>(block), part.fileOffset);
    if (got <= 0) {
        closeNow();
        return Write::Failed;
    }
    socket->write(scratch.constData(), got);
    part.fileOffset += got;
    part.length -= got;
    answerBytesOut += got;
    throttle.consume(got, now());
    return Write::Wait;
}

bool HttpConnection::Private::writeStreamPart(BodyPart& part, qint64 budget) {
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
        if (part.isFile()) {
            const Write result = part.length > 0 ? writeFilePart(part, budget) : Write::Progress;
            if (result == Write::Failed) {
                return false;
            }
            if (part.length == 0) {
                out.pop_front();
            } else if (result == Write::Wait) {
                return progressed;
            }
        } else if (part.fileOffset == kStreamPart) {
            if (part.length > 0 && !writeStreamPart(part, budget)) {
                return false;
            }
            if (part.length == 0) {
                out.pop_front();
            }
        } else {
            const qint64 n = std::min<qint64>(part.bytes.size() - outPos, budget);
            const bool more = out.size() > 1 || n < part.bytes.size() - outPos;
            if (n > 0 && writeBytes(part.bytes.constData() + outPos, n, more) < 0) {
                return false;
            }
            outPos += n;
            answerBytesOut += n;
            throttle.consume(n, now());
            if (outPos == part.bytes.size()) {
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
    releaseBody();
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

void HttpConnection::Private::releaseBody() {
    out.clear();
    outPos = 0;
    if (fileFd >= 0) {
        ::close(fileFd);
        fileFd = -1;
    }
    docStream.reset();
}

// --- Public answer operations -------------------------------------------------------------

void HttpConnection::answerString(HttpGetFlag& flags, const QByteArray& status,
                                  const QByteArray& contentType, const QByteArray& header,
                                  const QByteArray& body) {
    flags = hgWillSendMySelf;
    if (d->canAnswer()) {
        d->sendBytes(status, contentType, header, body);
    }
}

void HttpConnection::answerPage(HttpGetFlag& flags, const QByteArray& status,
                                const QByteArray& header, const QString& htmlFile,
                                const Tags& tags) {
    flags = hgWillSendMySelf;
    if (!d->canAnswer()) {
        return;
    }
    const QString dir = d->settings.templateDir;
    const QString file =
        dir.isEmpty() ? htmlFile : (dir.endsWith(u'/') ? dir : dir + u'/') + htmlFile;
    QFile input(file);
    QByteArray body;
    if (input.open(QIODevice::ReadOnly)) {
        body = fillTemplate(input.readAll(), tags);
    } else {
        body = "<HTML><BODY>\r\nUnable to open '" + htmlEscape(file.toUtf8()) + "'<BR>\r\n" +
               kFileErrorKind + ": " + htmlEscape(input.errorString().toUtf8()) +
               "\r\n</BODY></HTML>\r\n";
    }
    d->sendBytes(status, kDefaultContentType, header, body);
}

void HttpConnection::setDocStream(std::unique_ptr<QIODevice> stream,
                                  const QByteArray& contentType) {
    d->docStream = std::move(stream);
    d->docStreamType = contentType;
}

void HttpConnection::answerStream(HttpGetFlag& flags, const QByteArray& status,
                                  const QByteArray& header, const QByteArray& contentType) {
    flags = hgWillSendMySelf;
    if (d->canAnswer()) {
        d->sendStream(status, header, contentType);
    }
}

void HttpConnection::answerStatusPage(int status) {
    if (d->canAnswer()) {
        d->sendStatusPage(status);
    }
}

}  // namespace korvale::httpserver
