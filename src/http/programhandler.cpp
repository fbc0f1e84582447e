/*
 * Implements the router hooks of the program's server side. The constructor registers
 * beforeRouting as the pre-routing step and refuseUpload as the answer for bodies over
 * kUploadLimit. beforeRouting runs the demonstration authentication first, then logs the request,
 * then hands GET and HEAD to the gate set by setGate, and refuses POST, PUT and PATCH that declare
 * no body. policyLines picks which block of header lines each answer carries, and fileAnswer and
 * handlerFailed only write to the activity log.
 */
#include "http/programhandler.h"

#include "console/activitylog.h"

namespace korvale::http {

using httpserver::Answer;
using httpserver::HttpMethod;
using httpserver::Request;

namespace {

constexpr QByteArrayView kNoStoreLine = "Cache-Control: no-store\r\n";
constexpr QByteArrayView kSessionAnswerLines =
    "Cache-Control: no-store\r\n"
    "Referrer-Policy: same-origin\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Security-Policy: frame-ancestors 'self'\r\n";
// The session block with its leading no-store line cut off, which leaves the other three lines.
// This holds only while kSessionAnswerLines begins with exactly kNoStoreLine.
constexpr QByteArrayView kPrivateSiteLines = kSessionAnswerLines.sliced(kNoStoreLine.size());

}  // namespace

ProgramHandler::ProgramHandler(console::ActivityLog& display, const settings::Settings& settings)
    : m_display(display), m_log(display, settings), m_authentication(display, settings) {
    setPreRouting([this](const Request& request, httpserver::HttpConnection& connection) {
        return beforeRouting(request, connection);
    });
    setGeneralBodyLimit(kUploadLimit,
                        [this](const Request& request) { return refuseUpload(request); });
}

std::optional<Answer> ProgramHandler::beforeRouting(const Request& request,
                                                    httpserver::HttpConnection& connection) {
    const httpserver::HttpMethod method = request.method();
    if (std::optional<Answer> refused = m_authentication.check(request, connection)) {
        // A request that failed authentication is counted and logged by HEAD, OPTIONS and
        // TRACE only.
        if (method == HttpMethod::Head || method == HttpMethod::Options ||
            method == HttpMethod::Trace) {
            m_log.logRequest(request);
            // HEAD gets its log line but no header dump, on this refused path as on the accepted
            // one below.
            if (method != HttpMethod::Head) {
                m_log.displayRequestHeader(request);
            }
        }
        return refused;
    }
    m_log.logRequest(request);
    if (method != HttpMethod::Head) {
        m_log.displayRequestHeader(request);
    }
    switch (method) {
        case HttpMethod::Get:
        case HttpMethod::Head:
            // With no gate set, GET and HEAD go straight on to the routes.
            return m_gate ? m_gate(request) : std::nullopt;
        case HttpMethod::Post:
        case HttpMethod::Put:
        case HttpMethod::Patch:
            // A body-carrying request whose Content-Length is zero, negative or absent as zero is
            // refused here, before any route is looked at.
            if (request.head.contentLength <= 0) {
                return httpserver::StatusAnswer{403};
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

Answer ProgramHandler::refuseUpload(const Request&) {
    m_display.display(QStringLiteral("Upload size exceeded limit (") +
                      QString::number(kUploadLimit) + QLatin1Char(')'));
    return httpserver::StatusAnswer{403};
}

QByteArrayView ProgramHandler::policyLines(const Request& request) const {
    switch (request.method()) {
        case HttpMethod::Options:
        case HttpMethod::Trace:
            // OPTIONS and TRACE answers carry none of the policy lines.
            return {};
        case HttpMethod::Post:
            return kSessionAnswerLines;
        default:
            // For example, "/a.jpg?sid=abc" gets all four lines including no-store, while "/a.jpg"
            // and "/a.jpg?sid=" get only the three without it.
            return !request.head.params.isEmpty() && !request.queryValue(u"sid").isEmpty()
                       ? kSessionAnswerLines
                       : kPrivateSiteLines;
    }
}

void ProgramHandler::fileAnswer(const Request& request, const QString& fileName,
                                QByteArray& contentType) {
    m_display.request(request.peer, QLatin1String(": Document: ") + fileName +
                                        QLatin1String(", Content-Type: ") +
                                        QLatin1String(contentType));
}

void ProgramHandler::handlerFailed(httpserver::HttpConnection&, const QString& kind,
                                   const QString& message) {
    m_display.failure(kind + QStringLiteral(": ") + message);
}

}  // namespace korvale::http
