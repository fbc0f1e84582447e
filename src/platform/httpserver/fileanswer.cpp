/*
 * Plans the answer to a file request without reading the file. It sets the status, content type,
 * extra header lines and Content-Length, plus an ordered list of body parts that are either
 * literal bytes or spans of the file. If-Modified-Since is checked first. Then the Range header,
 * when present, is parsed against the file size, and its result selects a 200, a 416, a
 * single-range 206 or a multipart 206.
 */
#include "platform/httpserver/fileanswer.h"

#include "platform/httpserver/httpdate.h"
#include "platform/httpserver/rangeparser.h"
#include "platform/httpserver/statuspages.h"

#include <QRandomGenerator>

namespace korvale::httpserver {

namespace {

const QByteArray& lastModifiedText(qint64 mtimeSecs) {
    // Most answers in a row are for the same few files; one remembered value saves the work.
    thread_local qint64 cachedTime = -1;
    thread_local QByteArray cachedText;
    if (mtimeSecs != cachedTime) {
        cachedText = formatHttpDate(mtimeSecs);
        cachedTime = mtimeSecs;
    }
    return cachedText;
}

// For example, first 0, last 499 and size 1000 give "bytes 0-499/1000".
QByteArray contentRange(qint64 first, qint64 last, qint64 size) {
    return "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
           QByteArray::number(size);
}

}  // namespace

const QByteArray& byteRangesBoundary() {
    // Made once, on the first call, from a random 64-bit value in hexadecimal. Every multipart
    // answer of the process shares it.
    static const QByteArray kBoundary =
        "KorvaleRanges" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    return kBoundary;
}

FileAnswerPlan planFileAnswer(const RequestHead& request, qint64 size, qint64 mtimeSecs,
                              const QByteArray& contentType) {
    FileAnswerPlan plan;
    plan.contentType = contentType;
    plan.extraHeader =
        "Accept-Ranges: bytes\r\nLast-Modified: " + lastModifiedText(mtimeSecs) + "\r\n";

    qint64 since = 0;
    if (!request.ifModifiedSince.isEmpty() && parseHttpDate(request.ifModifiedSince, since) &&
        since >= mtimeSecs) {
        // A 304 keeps the Accept-Ranges and Last-Modified lines but has no body and no content
        // type. contentLength stays -1, so no Content-Length line is sent.
        plan.status = 304;
        plan.contentType.clear();
        return plan;
    }

    // A request without a Range header skips parsing and uses a default RangeResult.
    const RangeResult range =
        request.range.isEmpty() ? RangeResult{} : parseRange(request.range, size);
    switch (range.status) {
        case RangeStatus::Ignore:
            plan.contentLength = size;
            // An empty file gets a 200 with Content-Length 0 and no body parts.
            if (size > 0) {
                plan.body.push_back(FilePart{0, size});
            }
            return plan;
        case RangeStatus::Unsatisfiable: {
            plan.status = 416;
            plan.contentType = "text/html";
            plan.extraHeader += "Content-Range: bytes */" + QByteArray::number(size) + "\r\n";
            QByteArray page = standardPage(416, request.path);
            plan.contentLength = page.size();
            plan.body.push_back(BytesPart{std::move(page)});
            return plan;
        }
        case RangeStatus::Satisfiable:
            break;
    }
    plan.status = 206;
    if (range.ranges.size() == 1) {
        const ByteRange& r = range.ranges.front();
        plan.extraHeader += "Content-Range: " + contentRange(r.first, r.last, size) + "\r\n";
        plan.contentLength = r.length();
        plan.body.push_back(FilePart{r.first, r.length()});
        return plan;
    }
    const QByteArray& boundary = byteRangesBoundary();
    plan.contentType = "multipart/byteranges; boundary=" + boundary;
    qint64 total = 0;
    // Each range adds a literal part head and a file span. Each part head names the file's own
    // content type, while the answer as a whole is multipart. `total` adds up the heads, the range
    // lengths and the closing delimiter, so Content-Length is exact before anything is sent.
    for (const ByteRange& r : range.ranges) {
        QByteArray partHead = "\r\n--" + boundary + "\r\nContent-Type: " + contentType +
                              "\r\nContent-Range: " + contentRange(r.first, r.last, size) +
                              "\r\n\r\n";
        total += partHead.size() + r.length();
        plan.body.push_back(BytesPart{std::move(partHead)});
        plan.body.push_back(FilePart{r.first, r.length()});
    }
    QByteArray tail = "\r\n--" + boundary + "--\r\n";
    total += tail.size();
    plan.body.push_back(BytesPart{std::move(tail)});
    plan.contentLength = total;
    return plan;
}

}  // namespace korvale::httpserver
