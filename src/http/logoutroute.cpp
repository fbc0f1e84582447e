#include "http/logoutroute.h"

#include "accounts/formfields.h"
#include "accounts/sessionstore.h"
#include "platform/httpserver/body.h"
#include "platform/httpserver/request.h"
#include "platform/text/html.h"

#include <QRegularExpression>

namespace korvale::http {

using httpserver::Answer;
using httpserver::Request;

namespace {

const QString kLogoutPath = QStringLiteral("/logout.kvl");

}  // namespace

QByteArray LogoutRoute::withLoggedOutMessage(const QByteArray& page) {
    const QByteArray message =
        "<p id=\"kv-logged-out\" role=\"status\">" + htmlEscape(kLoggedOut) + "</p>";
    static const QRegularExpression kBodyTag(QStringLiteral("<body(\\s[^>]*)?>"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Matched on the Latin-1 view, so byte offsets and character offsets agree.
    const QRegularExpressionMatch match = kBodyTag.match(QString::fromLatin1(page));
    const qsizetype at = match.hasMatch() ? match.capturedEnd() : 0;
    QByteArray result = page;
    result.insert(at, message);
    return result;
}

void LogoutRoute::install(ProgramHandler& handler, accounts::SessionStore& sessions,
                          LoginPage loginPage) {
    auto answer = [&sessions, loginPage = std::move(loginPage)](const Request& request,
                                                                QByteArrayView form) -> Answer {
        const QString uname = accounts::formField(form, QStringLiteral("uname"));
        const QString sid = accounts::formField(form, QStringLiteral("sid"));
        // The id alone decides: an expired session may be ended too.
        if (!uname.isEmpty() && !sid.isEmpty() && sessions.sessionIdMatches(uname, sid)) {
            sessions.endSession(uname);
        }
        return httpserver::TextAnswer{{}, {}, {}, withLoggedOutMessage(loginPage(request))};
    };
    handler.post(
        kLogoutPath,
        [answer](const Request& request, httpserver::Body& body, httpserver::HttpConnection&) {
            return answer(request, body.textBytes());
        },
        {.limit = kBodyLimit});
}

}  // namespace korvale::http
