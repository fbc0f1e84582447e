#pragma once

#include "platform/httpserver/httptypes.h"

#include <QByteArray>

#include <variant>
#include <vector>

namespace korvale::httpserver {

// Pieces of an answer body: literal bytes, `length` bytes of the answered file from `offset`,
// or `length` bytes of the answer's stream.
struct BytesPart {
    QByteArray bytes;
};
struct FilePart {
    qint64 offset = 0;
    qint64 length = 0;
};
struct StreamPart {
    qint64 length = 0;
};
using BodyPart = std::variant<BytesPart, FilePart, StreamPart>;

// How to answer a request for a file of `size` bytes last changed at `mtimeSecs`: 200, 304
// (If-Modified-Since not older than the file), 206 (one range, or several as
// multipart/byteranges) or 416.
struct FileAnswerPlan {
    int status = 200;
    QByteArray contentType;
    QByteArray extraHeader;     // Accept-Ranges, Last-Modified, Content-Range lines
    qint64 contentLength = -1;  // -1: no Content-Length line (304)
    std::vector<BodyPart> body;
};

FileAnswerPlan planFileAnswer(const RequestHead& request, qint64 size, qint64 mtimeSecs,
                              const QByteArray& contentType);

// The multipart boundary of this process.
const QByteArray& byteRangesBoundary();

}  // namespace korvale::httpserver
