#pragma once

#include "httphandler.h"
#include "requestlog.h"

#include <QString>

#include <functional>

namespace korvale::console {
class ActivityDisplay;
}
namespace korvale::settings {
class Settings;
}

namespace korvale::http {

class MyHttpConnection;

// The program's answers to the server's events: every method handler counts and logs the
// request first, then GET puts the gallery, the picture gate and the templated default document
// in front of the server's file answers, and bodies are gathered whole for their routes.
class RequestHandlers : public httpserver::HttpHandler {
public:
    static constexpr qint64 kUploadLimit = 1073741824;  // bytes in one request body
    static constexpr qint64 kJunkRead = 255;            // bytes dropped per event after a body

    // A route gets the connection with its complete body and answers the request itself. A
    // text route sees the body up to its first zero byte.
    using TextRoute = std::function<void(MyHttpConnection&, QByteArrayView body)>;
    using RawRoute = std::function<void(MyHttpConnection&, const QString& fileName)>;
    // Runs between the log line and the default document; may answer or change `flags`.
    using GetGate = std::function<void(MyHttpConnection&, httpserver::HttpGetFlag& flags)>;

    struct Routes {
        TextRoute sendEmail;      // "/sendemail.kvl"
        TextRoute fileUpload;     // "/fileupload.kvl"
        TextRoute login;          // "/login.kvl"
        TextRoute formHandler;    // "/cgi-bin/FormHandler"
        RawRoute formDataUpload;  // "/cgi-bin/FileUpload/<name>", multipart/form-data
        RawRoute binaryUpload;    // "/cgi-bin/FileUpload/<name>", application/binary
        GetGate galleryGate;
    };

    RequestHandlers(console::ActivityDisplay& display, const settings::Settings& settings);

    void setRoutes(Routes routes) { m_routes = std::move(routes); }
    RequestLog& requestLog() { return m_log; }

    void getDocument(httpserver::HttpConnection&, httpserver::HttpGetFlag&) override;
    void headDocument(httpserver::HttpConnection&, httpserver::HttpGetFlag&) override;
    void postDocument(httpserver::HttpConnection&, httpserver::HttpGetFlag&) override;
    void putDocument(httpserver::HttpConnection&, httpserver::HttpGetFlag&) override;
    void patchDocument(httpserver::HttpConnection&, httpserver::HttpGetFlag&) override;
    void deleteDocument(httpserver::HttpConnection&, httpserver::HttpGetFlag&) override;
    void optionsDocument(httpserver::HttpConnection&, httpserver::HttpGetFlag&) override;
    void traceDocument(httpserver::HttpConnection&, httpserver::HttpGetFlag&) override;
    void postedData(httpserver::HttpConnection&) override;
    void mimeContentType(httpserver::HttpConnection&, const QString& fileName,
                         QByteArray& contentType) override;
    void handlerFailed(httpserver::HttpConnection&, const QString& kind,
                       const QString& message) override;

    // The body up to its first zero byte, and the same as text.
    static QByteArrayView textBody(const MyHttpConnection& conn);
    static QString textForm(const MyHttpConnection& conn);
    // The file name of a "/cgi-bin/FileUpload/" path, percent-decoded.
    static QString uploadFileName(const QString& path);

private:
    void acceptPutOrPatch(httpserver::HttpConnection&, httpserver::HttpGetFlag&,
                          const QString& method);
    void routeCompletedPost(MyHttpConnection& conn);
    void dispatchFileUpload(MyHttpConnection& conn);
    void sizeExceeded();

    console::ActivityDisplay& m_display;
    const settings::Settings& m_settings;
    RequestLog m_log;
    Routes m_routes;
};

}  // namespace korvale::http
