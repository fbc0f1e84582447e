#pragma once

#include "http/demoauthentication.h"
#include "http/requestlog.h"
#include "platform/httpserver/router.h"

#include <QString>

#include <functional>
#include <optional>

namespace korvale::console {
class ActivityLog;
}
namespace korvale::settings {
class Settings;
}

namespace korvale::http {

// The program's side of the server: a route table whose pre-routing step checks the
// authentication of the demonstration pages, counts and logs every request (and dumps its
// header), refuses empty bodies and then runs the access gate; bodies over their route's limit
// (or the upload limit) are refused by the table before any byte of them is read. Plus the
// display lines for files sent and for failures.
class ProgramHandler : public httpserver::Router {
public:
    // Bytes in one request body of a route that declares no smaller limit (uploads, PUT and
    // PATCH); above it the answer is 403 and a display line.
    static constexpr qint64 kUploadLimit = 1073741824;

    // Decides access to GET and HEAD requests from their resolved document: an answer refuses,
    // nothing lets the request go on to the routes.
    using Gate = std::function<std::optional<httpserver::Answer>(const httpserver::Request&)>;

    ProgramHandler(console::ActivityLog& display, const settings::Settings& settings);

    RequestLog& requestLog() { return m_log; }
    void setGate(Gate gate) { m_gate = std::move(gate); }

    // Session ids travel in URLs, so every answer but OPTIONS and TRACE (which show no page)
    // tells the browser: no Referer to other sites, no sniffing of a type other than the one
    // sent, no framing by other sites; and what a session opened (a request naming a "sid" in
    // its query, every POST: the login's and the uploads' pages carry the id) is stored by
    // no cache.
    QByteArrayView policyLines(const httpserver::Request& request) const override;
    void fileAnswer(const httpserver::Request& request, const QString& fileName,
                    QByteArray& contentType) override;
    void handlerFailed(httpserver::HttpConnection&, const QString& kind,
                       const QString& message) override;

private:
    std::optional<httpserver::Answer> beforeRouting(const httpserver::Request& request,
                                                    httpserver::HttpConnection& connection);
    httpserver::Answer refuseUpload(const httpserver::Request& request);

    console::ActivityLog& m_display;
    RequestLog m_log;
    DemoAuthentication m_authentication;
    Gate m_gate;
};

}  // namespace korvale::http
