/*
 * Carries out the answer to a request on the connection. Plans from answerplan.h become a head
 * buffer, body parts, a file descriptor or a stream, and these are handed to the AnswerWriter.
 * send() is the path every planned answer takes: it settles a refused body, composes the head with
 * the keep-alive, transport and handler policy lines, opens the file when a part needs one, and
 * folds a small file into the head write. canAnswer() and m_answered keep a request from starting
 * a second answer. pump() drives the writer, and finishAnswer() returns the connection either to
 * reading heads or to closing.
 */
#include "platform/httpserver/answerhead.h"
#include "platform/httpserver/answerplan.h"
#include "platform/httpserver/contenttypes.h"
#include "platform/httpserver/httpconnection_p.h"
#include "platform/httpserver/httpdate.h"
#include "platform/httpserver/httpserver_p.h"

#include <QFile>
#include <QHostAddress>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <utility>

namespace korvale::httpserver {

namespace {

// The address the client reached us on, as a URL host.
QByteArray localAddress(int descriptor) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // When the socket's local address cannot be read, the redirect host falls back to localhost.
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return QByteArrayLiteral("localhost");
    }
    const QHostAddress address(reinterpret_cast<const sockaddr*>(&storage));
    // An IPv6 literal needs brackets to serve as a URL host, so ::1 becomes [::1]. An IPv4 address
    // stays bare.
    return address.protocol() == QAbstractSocket::IPv6Protocol
               ? '[' + address.toString().toLatin1() + ']'
               : address.toString().toLatin1();
}

}  // namespace

void HttpConnection::Private::settleRefusedBody() {
    // This applies only while the client waits for a 100 Continue that was never sent and the
    // reader still has refused bytes to skip. In every other case, skipping goes on as planned.
    if (expectContinue && !continueSent && reader.skipping() > 0) {
        // A refused body the client may or may not send: only closing keeps us in step.
        m_closeAfter = true;
        reader.stopSkipping();
    }
}

bool HttpConnection::Private::headOnly() const {
    return request.method() == HttpMethod::Head;
}

bool HttpConnection::Private::canAnswer() const {
    // An answer may begin once per request, and only while the handler decides, the body arrives
    // or a Responder is awaited. In Sending, Closing and the later states, this returns false.
    return !m_answered && (state == State::HandleRequest || state == State::ReadBody ||
                           state == State::AwaitAnswer);
}

void HttpConnection::Private::startAnswer(QByteArray headBytes, std::vector<BodyPart> body,
                                          int fileFd, std::shared_ptr<QIODevice> stream) {
    // This is set before writing, so canAnswer() refuses any further answer to this request.
    m_answered = true;
    writer.start(std::move(headBytes), std::move(body), fileFd, std::move(stream));
    state = State::Sending;
    run();  // picks the answer up at once when it comes later than the request
}

void HttpConnection::Private::send(AnswerPlan plan) {
    // This runs first because it may set m_closeAfter, which the keep-alive values below read.
    settleRefusedBody();
    const KeepAlive keepAlive{!m_closeAfter, request.head.keepAliveAsked, settings.keepAliveTimeSec,
                              m_remaining};
    // Only encrypted connections carry the strict-transport line. Plain connections pass an empty
    // view.
    const QByteArrayView transport =
        wire.socket->isEncrypted() ? kStrictTransportLine : QByteArrayView();
    QByteArray bytes = composePlanHead(plan, request.head.version, keepAlive, transport,
                                       handler().policyLines(request));
    // A non-null result names the file part that is read into the head buffer below.
    const FilePart* withHead = filePartWithHead(plan);
    bytes += plan.bytes;
    int fileFd = -1;
    const bool needsFile = std::any_of(plan.parts.begin(), plan.parts.end(), [](const BodyPart& p) {
        return std::holds_alternative<FilePart>(p);
    });
    if (needsFile) {
        // If the open fails, the answer is 403 when permission was denied and 404 otherwise; for
        // example, ENOENT gives 404.
        fileFd = ::open(QFile::encodeName(plan.file).constData(), O_RDONLY | O_CLOEXEC);
        if (fileFd < 0) {
            sendStatusPage(errno == EACCES ? 403 : 404);
            return;
        }
    }
    if (withHead) {
        // A small file goes out with its head in one write.
        const FilePart part = *withHead;
        // The file bytes are read directly after the head in the same buffer. For example, with a
        // 200-byte head and a 1000-byte part, the buffer grows to 1200 and pread fills bytes 200
        // to 1199.
        const qsizetype headSize = bytes.size();
        bytes.resize(headSize + part.length);
        const ssize_t got =
            ::pread(fileFd, bytes.data() + headSize, static_cast<size_t>(part.length), part.offset);
        ::close(fileFd);
        fileFd = -1;
        // On a short or failed read (got is -1), the composed bytes are dropped and a 404 page is
        // sent instead.
        if (got != part.length) {
            bytes.clear();
            sendStatusPage(404);
            return;
        }
        if (plan.cacheFile) {
            // The cache receives only the file bytes without the head, keyed by file name and
            // document status.
            server->m_d->fileCache.insert(request.document.fileName, request.document.status,
                                          bytes.sliced(headSize));
        }
        // With the parts cleared, the writer has only the single buffer left to send.
        plan.parts.clear();
    }
    startAnswer(std::move(bytes), std::move(plan.parts), fileFd, std::move(plan.stream));
}

void HttpConnection::Private::sendStatusPage(int status) {
    // ReadHead is allowed in addition to the answerable states, so a status page can still go out
    // before any request has been handled.
    if (!canAnswer() && state != State::ReadHead) {
        return;
    }
    send(planStatusPage(status, request.head.path, headOnly()));
}

void HttpConnection::Private::serveDocument() {
    switch (chooseDocumentAnswer(request.method(), request.document, settings.allowDirList)) {
        case DocumentAnswer::Forbidden:
            sendStatusPage(403);
            return;
        case DocumentAnswer::NotFound:
            sendStatusPage(404);
            return;
        case DocumentAnswer::Listing:
            send(planDirListing(request, headOnly()));
            return;
        case DocumentAnswer::Options:
            send(planOptionsAnswer(settings, httpDateNow()));
            return;
        case DocumentAnswer::Trace:
            send(planTraceAnswer(request.head, headOnly()));
            return;
        case DocumentAnswer::File:
            break;
    }
    const Document& document = request.document;
    // The handler may change the content type through the reference before planning uses it.
    QByteArray contentType = contentTypeForFile(document.fileName);
    // A false from guarded() means the handler threw and the failure answer is already under way.
    // A false from canAnswer() means the handler answered or closed from fileAnswer.
    if (!guarded([&] { handler().fileAnswer(request, document.fileName, contentType); }) ||
        !canAnswer()) {
        return;
    }
    send(planDocumentFile(request, contentType, httpDateNow(), server->m_d->fileCache));
}

void HttpConnection::Private::sendHttpsRedirect() {
    // The local address the client reached is passed as the host, for example [::1] for an IPv6
    // loopback client.
    send(planHttpsRedirect(request.head, settings.httpsPort,
                           localAddress(wire.socket->descriptor()), headOnly()));
}

bool HttpConnection::Private::pump() {
    // This returns true only when the answer has finished. It returns false when the writer still
    // waits for the socket to drain, and also after a failed write closes the connection.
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
    // The writer's resources and the body are released before the handler hears that the request
    // is done.
    releaseAnswer();
    body.reset();
    if (!guarded([&] { handler().requestDone(*q); })) {
        return;
    }
    if (state != State::Sending) {
        return;  // the handler answered or closed from requestDone
    }
    // The connection closes if this answer called for it; otherwise it goes back to reading the
    // next request head.
    if (m_closeAfter) {
        beginClose();
    } else {
        state = State::ReadHead;
    }
}

void HttpConnection::Private::beginClose() {
    state = State::Closing;
    // The reader is cleared on entering Closing, so no further request is read from what it held.
    reader.clear();
}

void HttpConnection::Private::releaseAnswer() {
    writer.release();
}

}  // namespace korvale::httpserver
