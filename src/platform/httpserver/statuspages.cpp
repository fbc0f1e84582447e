/*
 * Builds the server's short HTML status pages and status-line texts from one fixed table of known
 * codes. standardPage picks a status's explanation and puts the escaped path in place of its "%s";
 * statusPage wraps caller text, escaped, in the same page shape. Both go through pageAround, which
 * gives every page the site's stylesheet and a link back to the start page.
 */
#include "platform/httpserver/statuspages.h"

#include "platform/text/html.h"

namespace korvale::httpserver {

namespace {

struct Status {
    int code;
    const char* text;
    const char* explanation;  // may hold "%s" for the path
};

// Codes without a page of their own keep an empty explanation; only 401, 403 and 404 name the
// path.
constexpr Status kStatuses[] = {
    {200, "200 OK", ""},
    {206, "206 Partial Content", ""},
    {304, "304 Not Modified", ""},
    {400, "400 Bad Request", "Your browser sent a request that this server could not understand."},
    {401, "401 Access Denied", "Access to %s needs valid credentials."},
    {403, "403 Forbidden", "You do not have permission to access %s on this server."},
    {404, "404 Not Found", "The requested URL %s was not found on this server."},
    {411, "411 Length Required", "A request body needs a Content-Length."},
    {414, "414 URI Too Long", "The request line is too long."},
    {416, "416 Requested range not satisfiable", "The requested range is not satisfiable."},
    {431, "431 Request Header Fields Too Large", "The request head is too large."},
    {500, "500 Internal Server Error", "The server could not complete the request."},
    {501, "501 Not Implemented", "The method or transfer coding is not supported."},
    {505, "505 HTTP Version Not Supported", "The HTTP version is not supported."},
    {507, "507 Insufficient Storage", "The server's disk is too full to store the request."},
};

constexpr char kStatusPageHead[] =
    "<meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
    "initial-scale=1\"><link rel=\"stylesheet\" href=\"/demo.css\">";
constexpr char kStatusPageLinks[] = "<P><A HREF=\"/\">Back to the start page</A></P>\r\n";

// Dressed as the site's own pages, with a way back to its start.
QByteArray pageAround(const QByteArray& title, const QByteArray& explanation) {
    // The title appears twice, as the document title and as the heading.
    return "<!DOCTYPE html>\r\n<HTML lang=\"en\"><HEAD><TITLE>" + title + "</TITLE>" +
           kStatusPageHead + "</HEAD>\r\n<BODY><MAIN><H1>" + title + "</H1>\r\n<P>" + explanation +
           "</P>\r\n" + kStatusPageLinks + "</MAIN></BODY></HTML>\r\n";
}

// A linear scan; the first entry with the code is returned, null when there is none.
const Status* find(int status) {
    for (const Status& s : kStatuses) {
        if (s.code == status) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace

QByteArray statusText(int status) {
    const Status* s = find(status);
    // An unknown status comes back as its bare number: 418 gives "418".
    return s ? QByteArray(s->text) : QByteArray::number(status);
}

QByteArray standardPage(int status, QByteArrayView path) {
    const Status* s = find(status);
    // An unknown status gets an empty explanation, so its page holds only the number as title and
    // heading.
    QByteArray explanation = s ? QByteArray(s->explanation) : QByteArray();
    // The path is escaped before it goes into the page; explanations without "%s" are left as they
    // are.
    explanation.replace("%s", htmlEscape(path));
    return pageAround(statusText(status), explanation);
}

QByteArray statusPage(QByteArrayView title, QByteArrayView text) {
    // Both title and text are escaped, unlike standardPage, whose title comes from the fixed
    // table.
    return pageAround(htmlEscape(title), htmlEscape(text));
}

}  // namespace korvale::httpserver
