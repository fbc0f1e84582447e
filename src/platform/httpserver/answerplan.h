#pragma once

#include "platform/httpserver/answer.h"
#include "platform/httpserver/answerhead.h"
#include "platform/httpserver/fileanswer.h"
#include "platform/httpserver/httpserver.h"
#include "platform/httpserver/request.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

namespace korvale::httpserver {

class SmallFileCache;

// An answer as plain data, decided before a byte is written. The connection carries it out: it
// adds the connection lines (keep-alive or close, and the lines of TLS) to the head, then writes
// `bytes` in the head's write and the `parts` after them as the socket drains.
struct AnswerPlan {
    QByteArray status;         // the status line's text: "200 OK"
    QByteArray contentType;    // empty: no Content-Type line
    QByteArray extraHeader;    // further head lines, each ended by CR LF
    qint64 contentLength = 0;  // -1: no Content-Length line
    // Only "Connection: Close", and only where the version would otherwise promise more: the
    // short head of an OPTIONS answer.
    bool onlyCloseLine = false;
    QByteArray bytes;
    std::vector<BodyPart> parts;
    QString file;                       // where the FileParts are read from
    std::shared_ptr<QIODevice> stream;  // where the StreamPart is read from
    // The one FilePart is small: it is read into the head's write, and with `cacheFile` the
    // whole file is then kept in the small-file cache.
    bool fileWithHead = false;
    bool cacheFile = false;
};

// The small FilePart read into the head's write (`fileWithHead`); null when there is none.
const FilePart* filePartWithHead(const AnswerPlan& plan);
// The head of `plan` answering a request of `version`: `keepAlive` says whether the connection
// stays open, `transportLines` how it travels and `policyLines` are the site's lines for that
// request. It has room for what goes out in its write.
QByteArray composePlanHead(const AnswerPlan& plan, QByteArrayView version,
                           const KeepAlive& keepAlive, QByteArrayView transportLines,
                           QByteArrayView policyLines = {});

// Bytes as they are; an empty status means "200 OK", an empty type "text/html". `headOnly`
// (HEAD) keeps the length of the body and leaves the body out.
AnswerPlan planBytesAnswer(const QByteArray& status, const QByteArray& contentType,
                           const QByteArray& extraHeader, const QByteArray& body, bool headOnly);
// The server's standard page for `status`, naming the request path where the page does.
AnswerPlan planStatusPage(int status, QByteArrayView path, bool headOnly);
// A handler's text; a refusal in plain text to a client that accepts HTML becomes a page of the
// same text.
AnswerPlan planTextAnswer(const TextAnswer& answer, QByteArrayView accept, bool headOnly);
// The template filled in; a template that cannot be read becomes a page that says so.
AnswerPlan planTemplateAnswer(const TemplateAnswer& answer, const QString& templateDir,
                              bool headOnly);
// A stream sent in blocks when it can seek; one that cannot is read whole now.
AnswerPlan planStreamAnswer(StreamAnswer answer, bool headOnly);
// 308 to the same target on the TLS port; `fallbackHost` when the request named no usable host.
AnswerPlan planHttpsRedirect(const RequestHead& head, const QString& httpsPort,
                             const QByteArray& fallbackHost, bool headOnly);

// Where a request is sent on to over TLS: "https://" + the host it named (else
// `fallbackHost`), ":" + `httpsPort` unless 443, and its target (path and query) unchanged.
QByteArray httpsLocation(const RequestHead& head, const QString& httpsPort,
                         const QByteArray& fallbackHost);

// Whether the settings take requests of `method` (HEAD, GET and POST always).
bool methodAllowed(HttpMethod method, const HttpServerSettings& settings);

// The server's own answer to a request for a document (ServeDocument), by method and what the
// path resolved to.
enum class DocumentAnswer {
    Forbidden,  // 403: a refused document, or DELETE (the server itself never deletes files)
    NotFound,   // 404
    Listing,    // the folder's listing
    File,       // the file: planDocumentFile()
    Options,
    Trace,
};
DocumentAnswer chooseDocumentAnswer(HttpMethod method, const Document& document, bool allowDirList);

// The file of `request` (a regular file) as `contentType`, with its ranges and conditional
// answers; held bytes from `cache` when the whole small file is there. `date` is the Date line's
// value.
AnswerPlan planDocumentFile(const Request& request, const QByteArray& contentType,
                            QByteArrayView date, const SmallFileCache& cache);
// The listing of the folder `request` resolved to.
AnswerPlan planDirListing(const Request& request, bool headOnly);
// Status, length, Allow with the methods the settings take, Date (`date`) and nothing else.
AnswerPlan planOptionsAnswer(const HttpServerSettings& settings, QByteArrayView date);
// The request echoed as "message/http": without its query and the header lines that carry
// credentials or session ids.
AnswerPlan planTraceAnswer(const RequestHead& head, bool headOnly);

}  // namespace korvale::httpserver
