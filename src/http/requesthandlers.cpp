/*
 * Implements the server's per-method callbacks. Each one returns at once on an hg401 flag;
 * otherwise it logs the request line and, for most methods, the header dump. GET lets the gallery
 * gate decide first, then builds the templated default document for "/" or the default-document
 * path; any other path is left to the server's own file answer. POST on the five known paths, and
 * PUT or PATCH on any path, switch to hgAcceptData when 0 < length <= kUploadLimit. postedData
 * then gathers the body across receive events and, once it is whole, routes a POST by path or
 * answers a PUT or PATCH with a size page. Routes come from setRoutes, and an unset route yields a
 * 404 page.
 */
#include "requesthandlers.h"

#include "activitydisplay.h"
#include "httpconnection.h"
#include "myhttpconnection.h"
#include "pagevariables.h"
#include "pathresolver.h"
#include "settings.h"
#include "textcodec.h"

namespace korvale::http {

using httpserver::HttpConnection;
using httpserver::HttpGetFlag;

namespace {

// Paths are compared without regard to case through samePath, so "/LOGIN.KVL" also reaches the
// login route.
const QString kLoginPath = QStringLiteral("/login.kvl");
const QString kSendEmailPath = QStringLiteral("/sendemail.kvl");
const QString kFileUploadPath = QStringLiteral("/fileupload.kvl");
const QString kFormHandlerPath = QStringLiteral("/cgi-bin/FormHandler");
// Whatever follows this prefix is the upload's file name. isUploadPath matches only the prefix, so
// the bare prefix with an empty name also qualifies.
const QString kUploadPrefix = QStringLiteral("/cgi-bin/FileUpload/");

// Closes the PUT and PATCH demo page after its size line.
const QByteArray kDemoTrailer =
    "</P><A HREF=\"/demo.html\">Back to demo menu</A><BR></BODY></HTML>";

bool samePath(const QString& path, const QString& route) {
    return path.compare(route, Qt::CaseInsensitive) == 0;
}

bool isUploadPath(const QString& path) {
    // The size check keeps the comparison to exactly the prefix length. For example,
    // "/cgi-bin/fileupload/a.jpg" matches, while "/cgi-bin/File" does not.
    return path.size() >= kUploadPrefix.size() &&
           QStringView(path)
                   .left(kUploadPrefix.size())
                   .compare(kUploadPrefix, Qt::CaseInsensitive) == 0;
}

// static_cast does no run-time check, so every connection reaching these callbacks has to be
// created as a MyHttpConnection.
MyHttpConnection& my(HttpConnection& conn) {
    return static_cast<MyHttpConnection&>(conn);
}

}  // namespace

RequestHandlers::RequestHandlers(console::ActivityDisplay& display,
                                 const settings::Settings& settings)
    : m_display(display), m_settings(settings), m_log(display, settings) {}

void RequestHandlers::getDocument(HttpConnection& conn, HttpGetFlag& flags) {
    // A flag of hg401 is left as it is and the request goes unlogged, so the server's answer for
    // that flag stands.
    if (flags == httpserver::hg401) {
        return;
    }
    m_log.logRequest(conn, QStringLiteral("GET"));
    m_log.displayRequestHeader(conn);

    if (m_routes.galleryGate) {
        // The gate shows a decision only by changing flags; comparing against this copy is how
        // that change is detected.
        const HttpGetFlag preset = flags;
        m_routes.galleryGate(my(conn), flags);
        if (flags != preset) {
            return;  // the gate has decided: one answer per request
        }
    }

    const QString path = conn.path();
    const QString defaultDoc = m_settings.defaultDocument();
    // The root, and "/" plus the configured default document name in any case, both get the
    // templated page. For example, with "index.html" configured, "/INDEX.HTML" is built rather
    // than served as a file.
    if (path == QLatin1String("/") ||
        path.compare(QLatin1Char('/') + defaultDoc, Qt::CaseInsensitive) == 0) {
        QString docDir = m_settings.documentFolder();
        // Keeps exactly one slash between folder and file name when the setting lacks a trailing
        // one.
        if (!docDir.endsWith(QLatin1Char('/'))) {
            docDir += QLatin1Char('/');
        }
        const auto& request = conn.request();
        // The template sees the request's header lines, host and referer.
        const QString page =
            BuildDefaultDocument(docDir + defaultDoc, m_settings.cloudName(),
                                 {request.headerLines, request.host, request.referer});
        // Sent as the UTF-8 bytes of the built page. Other paths fall through with flags
        // unchanged.
        conn.answerString(flags, {}, {}, {}, page.toUtf8());
    }
}

// HEAD is only logged: there is no header dump and no gallery gate here.
void RequestHandlers::headDocument(HttpConnection& conn, HttpGetFlag&) {
    m_log.logRequest(conn, QStringLiteral("HEAD"));
}

void RequestHandlers::sizeExceeded() {
    m_display.display(QStringLiteral("Upload size exceeded limit (") +
                      QString::number(kUploadLimit) + QLatin1Char(')'));
}

void RequestHandlers::postDocument(HttpConnection& conn, HttpGetFlag& flags) {
    if (flags == httpserver::hg401) {
        return;
    }
    m_log.logRequest(conn, QStringLiteral("POST"));
    m_log.displayRequestHeader(conn);

    // The declared Content-Length decides acceptance before any body byte is read.
    const qint64 length = conn.request().contentLength;
    // A body over the limit is refused with 403 and reported on the display.
    if (length > kUploadLimit) {
        sizeExceeded();
        flags = httpserver::hg403;
        return;
    }
    // A zero or negative length is also refused with 403, but without the size message.
    if (length <= 0) {
        flags = httpserver::hg403;
        return;
    }
    // Only the four fixed paths and the upload prefix take a body; any other POST path returns
    // with flags unchanged.
    const QString path = conn.path();
    if (!samePath(path, kLoginPath) && !samePath(path, kSendEmailPath) &&
        !samePath(path, kFileUploadPath) && !samePath(path, kFormHandlerPath) &&
        !isUploadPath(path)) {
        return;
    }
    // From here postedData gathers the body up to this length.
    flags = httpserver::hgAcceptData;
    my(conn).acceptBody(length);
}

// PUT and PATCH share one rule. Any path is accepted when 0 < length <= kUploadLimit; otherwise
// the answer is 403, with the size message only when the limit was passed. For example, length 0
// gets a silent 403.
void RequestHandlers::acceptPutOrPatch(HttpConnection& conn, HttpGetFlag& flags,
                                       const QString& method) {
    if (flags == httpserver::hg401) {
        return;
    }
    m_log.logRequest(conn, method);
    m_log.displayRequestHeader(conn);
    const qint64 length = conn.request().contentLength;
    if (length > 0 && length <= kUploadLimit) {
        flags = httpserver::hgAcceptData;
        my(conn).acceptBody(length);
        return;
    }
    if (length > kUploadLimit) {
        sizeExceeded();
    }
    flags = httpserver::hg403;
}

void RequestHandlers::putDocument(HttpConnection& conn, HttpGetFlag& flags) {
    acceptPutOrPatch(conn, flags, QStringLiteral("PUT"));
}

void RequestHandlers::patchDocument(HttpConnection& conn, HttpGetFlag& flags) {
    acceptPutOrPatch(conn, flags, QStringLiteral("PATCH"));
}

// Nothing is removed: the answer is a demo page that echoes the path, HTML-escaped so the path
// cannot add markup.
void RequestHandlers::deleteDocument(HttpConnection& conn, HttpGetFlag& flags) {
    if (flags == httpserver::hg401) {
        return;
    }
    m_log.logRequest(conn, QStringLiteral("DELETE"));
    m_log.displayRequestHeader(conn);
    const QByteArray body =
        "<HTML><HEAD><TITLE>ICS WebServer DELETE Demo</TITLE></HEAD>\r\n<BODY><H2>Your DELETE "
        "request has been noted:</H2>\r\n<P>Command: " +
        conn.path().toHtmlEscaped().toUtf8() + "</P>\r\n" +
        "<A HREF=\"/demo.html\">Back to demo menu</A><BR></BODY></HTML>";
    conn.answerString(flags, {}, {}, {}, body);
}

// OPTIONS, and TRACE below, are only logged and leave flags untouched.
void RequestHandlers::optionsDocument(HttpConnection& conn, HttpGetFlag&) {
    m_log.logRequest(conn, QStringLiteral("OPTIONS"));
    m_log.displayRequestHeader(conn);
}

void RequestHandlers::traceDocument(HttpConnection& conn, HttpGetFlag&) {
    m_log.logRequest(conn, QStringLiteral("TRACE"));
    m_log.displayRequestHeader(conn);
}

// Called for each arrival of body bytes. It reads straight into FPostedRawData at offset FDataLen
// and asks only for the bytes still missing, so it never reads past the declared length.
void RequestHandlers::postedData(HttpConnection& base) {
    MyHttpConnection& conn = my(base);
    const qint64 length = conn.request().contentLength;
    for (;;) {
        const qint64 remaining = length - conn.FDataLen;
        // Once the whole body is in, any further bytes in an event are read into a stack buffer
        // and dropped, kJunkRead at a time.
        if (remaining <= 0) {
            char junk[kJunkRead];
            conn.receive(junk, kJunkRead);
            return;
        }
        const qint64 got = conn.receive(conn.FPostedRawData.data() + conn.FDataLen, remaining);
        // When nothing is available or receive fails, the method waits for the next event, keeping
        // the count so far.
        if (got <= 0) {
            return;
        }
        conn.FDataLen += got;
        // The running total is guarded as well as the declared length; the connection goes through
        // closeDelayed and nothing more is read.
        if (conn.FDataLen > kUploadLimit) {
            conn.closeDelayed();
            sizeExceeded();
            return;
        }
        // The zero byte after the data lets textBody stop at the end. It is written at index
        // FDataLen, so the buffer must hold length + 1 bytes.
        conn.FPostedRawData[conn.FDataLen] = '\0';
        // The loop ends only when exactly the declared length has arrived; otherwise it tries to
        // receive more within the same event.
        if (conn.FDataLen == length) {
            break;
        }
    }

    // The connection is told first, then the body is dispatched by method; other methods get no
    // answer here.
    conn.postedDataReceived();
    switch (conn.request().methodKind) {
        case httpserver::httpMethodPost:
            routeCompletedPost(conn);
            break;
        case httpserver::httpMethodPut:
        case httpserver::httpMethodPatch: {
            HttpGetFlag flags = httpserver::hgSendDoc;
            const QByteArray method = conn.request().method;
            // For example, a 2048-byte PUT gets the title "ICS WebServer PUT Demo" and the line
            // "Size = 2048".
            const QByteArray body = "<HTML><HEAD><TITLE>ICS WebServer " + method +
                                    " Demo</TITLE></HEAD>\r\n<BODY><H2>Your data has been "
                                    "received:</H2>\r\n<P>Size = " +
                                    QByteArray::number(conn.FDataLen) + kDemoTrailer;
            conn.answerString(flags, {}, {}, {}, body);
            break;
        }
        default:
            break;
    }
}

// The body is cut at its first zero byte, so "a=1", a zero byte, then "b=2" yields "a=1".
QByteArrayView RequestHandlers::textBody(const MyHttpConnection& conn) {
    const QByteArrayView body(conn.FPostedRawData.constData(), conn.FDataLen);
    const qsizetype zero = body.indexOf('\0');
    return zero < 0 ? body : body.first(zero);
}

QString RequestHandlers::textForm(const MyHttpConnection& conn) {
    return decodeUtf8OrWindows1252(textBody(conn));
}

QString RequestHandlers::uploadFileName(const QString& path) {
    // The prefix is dropped by its length, so its case in the path does not matter. For example,
    // "/cgi-bin/FileUpload/my%20pic.jpg" gives "my pic.jpg".
    return httpserver::decodeUrlPath(path.mid(kUploadPrefix.size()).toUtf8());
}

void RequestHandlers::routeCompletedPost(MyHttpConnection& conn) {
    const QString path = conn.path();
    // Each text route receives the body up to its first zero byte and answers the request itself;
    // an unset route gets a 404 status page.
    const auto text = [&](const TextRoute& route) {
        if (route) {
            route(conn, textBody(conn));
        } else {
            conn.answerStatusPage(404);
        }
    };
    if (samePath(path, kSendEmailPath)) {
        text(m_routes.sendEmail);
    } else if (samePath(path, kFileUploadPath)) {
        text(m_routes.fileUpload);
    } else if (samePath(path, kLoginPath)) {
        text(m_routes.login);
    } else if (samePath(path, kFormHandlerPath)) {
        text(m_routes.formHandler);
    } else if (isUploadPath(path)) {
        dispatchFileUpload(conn);
    }
}

void RequestHandlers::dispatchFileUpload(MyHttpConnection& conn) {
    const QString fileName = uploadFileName(conn.path());
    const QByteArray contentType = conn.request().contentType;
    // Raw routes get only the decoded file name and read the body from the connection themselves.
    const auto raw = [&](const RawRoute& route) {
        if (route) {
            route(conn, fileName);
        } else {
            conn.answerStatusPage(404);
        }
    };
    // "multipart/form-data" is found anywhere in the header, with case counting, so a value with a
    // boundary parameter matches. "application/binary" must be the whole value, in any case. Any
    // other type gets 403.
    if (contentType.contains("multipart/form-data")) {
        m_display.display(QStringLiteral("Data from HTML form"));
        raw(m_routes.formDataUpload);
    } else if (contentType.compare("application/binary", Qt::CaseInsensitive) == 0) {
        m_display.display(QStringLiteral("Data from HttpPost demo"));
        raw(m_routes.binaryUpload);
    } else {
        conn.answerStatusPage(403);
    }
}

// Only reports which type the server chose for a file; contentType is not changed here.
void RequestHandlers::mimeContentType(HttpConnection& conn, const QString& fileName,
                                      QByteArray& contentType) {
    QString line;
    line.reserve(64 + fileName.size() + contentType.size());
    line.append(QLatin1Char('['))
        .append(console::currentDisplayTime())
        .append(QLatin1Char(' '))
        .append(conn.peerAddr())
        .append(QLatin1String("] : Document: "))
        .append(fileName)
        .append(QLatin1String(", Content-Type: "))
        .append(QLatin1String(contentType));
    m_display.display(line);
}

// Failures are shown on the display framed by asterisks; no answer is sent from here.
void RequestHandlers::handlerFailed(HttpConnection&, const QString& kind, const QString& message) {
    m_display.display(QStringLiteral("**** ") + kind + QStringLiteral(": ") + message +
                      QStringLiteral(" ****"));
}

}  // namespace korvale::http
