/*
 * Registers the logout POST handler. It reads "uname" and "sid" from the form and ends that user's
 * session only when the sid is theirs. It gives the same redirection and short page whether or not
 * anything was ended.
 */
#include "http/logoutroute.h"

#include "accounts/formfields.h"
#include "accounts/sessionstore.h"
#include "platform/httpserver/body.h"
#include "platform/httpserver/request.h"
#include "platform/text/html.h"

namespace korvale::http {

using httpserver::Answer;
using httpserver::Request;

namespace {

const QString kLogoutPath = QStringLiteral("/logout.kvl");
const QByteArray kSeeOther = QByteArrayLiteral("303 See Other");
const QByteArray kToLoginPage = QByteArrayLiteral("Location: /\r\n");

}  // namespace

QByteArray LogoutRoute::loggedOutPage() {
    return "<HTML><BODY><p id=\"kv-logged-out\" role=\"status\">" + htmlEscape(kLoggedOut) +
           "</p><a href=\"/\">Log in</a></BODY></HTML>";
}

void LogoutRoute::install(ProgramHandler& handler, accounts::SessionStore& sessions) {
    handler.post(
        kLogoutPath,
        [&sessions](const Request&, httpserver::Body& body, httpserver::HttpConnection&) -> Answer {
            const QByteArrayView form = body.textBytes();
            const QString uname = accounts::formField(form, QStringLiteral("uname"));
            const QString sid = accounts::formField(form, QStringLiteral("sid"));
            // The id alone decides: an expired session may be ended too.
            if (!uname.isEmpty() && !sid.isEmpty() && sessions.sessionIdMatches(uname, sid)) {
                // Ends the session by user name only after the sid was checked against it, so a
                // known name alone ends nothing.
                sessions.endSession(uname);
            }
            return httpserver::TextAnswer{kSeeOther, {}, kToLoginPage, loggedOutPage()};
        },
        {.limit = kBodyLimit});
}

}  // namespace korvale::http
