#pragma once

#include "platform/httpserver/templatefiller.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>
#include <variant>

class QFile;

namespace korvale::httpserver {

class Body;
class HttpConnection;
struct Request;

// The server's own answer for the method: GET and HEAD the resolved document (a file with its
// type, ranges and conditional answers; a folder's listing when listing is allowed; 403 for a
// refused document, 404 for anything else), OPTIONS and TRACE their standard answers, DELETE
// 403 (the server deletes nothing), POST, PUT and PATCH 404 (403 for a refused document).
struct ServeDocument {};

// Bytes as they are. An empty status means "200 OK", an empty content type "text/html";
// `header` is extra header text, each line ended by CR LF.
struct TextAnswer {
    QByteArray status;
    QByteArray contentType;
    QByteArray header;
    QByteArray body;
};

// A template from the template folder with its "<#name>" tags filled in, as "text/html".
struct TemplateAnswer {
    QByteArray status;
    QByteArray header;
    QString templateFile;  // relative to the template folder
    TemplateTags tags;
};

// The bytes of a stream; a seekable one is sent in blocks as the socket drains.
struct StreamAnswer {
    std::shared_ptr<QIODevice> stream;
    QByteArray status;
    QByteArray header;
    QByteArray contentType;
};

// The server's standard page for 400, 401, 403, 404 or 500.
struct StatusAnswer {
    int status = 404;
};

struct AcceptBody;
// The handler answers later, through the connection's Responder, from another event; until then
// the connection waits, within the transfer timeout.
struct AnswerLater {};
// Nothing is sent; the connection closes, so that no client waits for an answer that never
// comes.
struct CloseConnection {};

using Answer = std::variant<ServeDocument, TextAnswer, TemplateAnswer, StreamAnswer, StatusAnswer,
                            AcceptBody, AnswerLater, CloseConnection>;

// Takes the request body (POST, PUT and PATCH with a Content-Length above 0). The server reads
// it whole, in memory or into a temporary file, and then asks `complete` for the answer. A
// client that goes away before the body is in leaves nothing behind.
struct AcceptBody {
    std::function<Answer(const Request&, Body&, HttpConnection&)> complete;
    // A body up to this size is held in memory, while the room shared by all connections for
    // such bodies lasts (limits::kLargeBodiesInMemoryBytes); 0 keeps the usual limit.
    qint64 memoryLimit = 0;
    // The body goes to a file whatever its size: for a body that is only to be stored as a
    // file, which is then moved into place (Body::saveAs) instead of written out of memory.
    bool toFile = false;
    // The body goes on at the end of this open file as it arrives (Body's continuing form).
    std::shared_ptr<QFile> continued = nullptr;
};

}  // namespace korvale::httpserver
