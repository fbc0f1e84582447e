#pragma once

#include "platform/httpserver/httptypes.h"

#include <QByteArrayView>

namespace korvale::httpserver {

enum class ParseStatus { Complete, NeedMore, Error };

struct ParseResult {
    ParseStatus status = ParseStatus::NeedMore;
    int httpStatus = 0;      // the status to answer with, for Error; 0: close unanswered
    qsizetype consumed = 0;  // bytes of the head, blank line included, for Complete and Error
};

// Parses one request head from the start of `data`: a pure function of the bytes. Empty lines
// before the request line are skipped. `scanFrom`, when given, remembers between calls on a
// growing buffer how far the search for the end of the head got, so feeding a head one byte at
// a time stays linear. On Error, `head` holds what could be read (the version at least), so the
// error can be answered; the connection is to be closed after that answer.
//
// Error statuses: 400 malformed request line or header (a header line without a colon
// included), over-long request line, missing or
// invalid Content-Length on POST, invalid on PUT/PATCH; 0 (close without an answer) a PUT or
// PATCH without Content-Length; 431 head or header count over the limits; 411 a
// chunked request body; 501 another transfer coding, CONNECT or an unknown method; 505 an
// HTTP major version other than 1.
ParseResult parseRequestHead(QByteArrayView data, RequestHead& head, qsizetype* scanFrom = nullptr);

HttpMethod methodFromWord(QByteArrayView upperWord);

}  // namespace korvale::httpserver
