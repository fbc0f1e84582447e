/*
 * Turns a login form body into an answer page. handleLogin reads the two fields, checks the
 * password through the users table and passes the verdict to completeLogin, which can also be
 * called alone when the check was decided elsewhere. On success it starts a session, then builds
 * the administrator's folder list or the user's page through the LoginPages callbacks. The typed
 * name, not the stored one, keys the session and appears in the pages.
 */
#include "accounts/login.h"

#include "accounts/formfields.h"
#include "accounts/sessionstore.h"
#include "accounts/userstable.h"
#include "platform/text/html.h"

namespace korvale::accounts {

namespace {

constexpr QLatin1StringView kUsernameField("username");
constexpr QLatin1StringView kPasswordField("password");
constexpr QLatin1StringView kFailureHead(
    "<HTML><HEAD><TITLE>Morvanta Visuals Cloud</TITLE></HEAD>\r\n<BODY><H2>Username: ");
constexpr QLatin1StringView kFailureTail(
    "</H2>\r\n<P>Can not be found, or wrong password</P></BODY></HTML>");
constexpr QLatin1StringView kAdminListHeading("</H2>\r\n<P>List of Users:</P>");
constexpr QLatin1StringView kPageEnd("</BODY></HTML>");

}  // namespace

QString loginFailurePage(const QString& typedName) {
    // htmlEscape gives bytes, which are read back as UTF-8 before joining the page text.
    return kFailureHead + QString::fromUtf8(htmlEscape(typedName)) + kFailureTail;
}

LoginForm readLoginForm(QByteArrayView body) {
    return LoginForm{formField(body, kUsernameField), formField(body, kPasswordField)};
}

LoginResult handleLogin(QByteArrayView body, const SessionRequest& request, UsersTable& users,
                        SessionStore& sessions, const LoginPages& pages) {
    const LoginForm form = readLoginForm(body);
    const bool matches = users.checkUserPassword(form.typedName, form.password);
    return completeLogin(form.typedName, matches, request, users, sessions, pages);
}

LoginResult completeLogin(const QString& typedName, bool passwordMatches,
                          const SessionRequest& request, UsersTable& users, SessionStore& sessions,
                          const LoginPages& pages) {
    LoginResult result;
    result.typedName = typedName;
    if (!passwordMatches) {
        result.page = loginFailurePage(result.typedName);
        return result;
    }
    // The stored spelling falls back to the typed name when the table gives none.
    result.userName = users.storedUserName(result.typedName).value_or(result.typedName);
    result.sessionId = sessions.startSession(result.typedName, request);
    // The new session's values are loaded, forced, before the page callbacks below run.
    sessions.loadSessionValues(result.typedName, true);

    const LoginIdentity identity{result.typedName, result.userName, result.sessionId};
    if (users.isAdmin(result.typedName)) {
        result.outcome = LoginOutcome::Administrator;
        // A missing callback leaves that part of the page empty rather than failing.
        const QString folders = pages.foldersList ? pages.foldersList(identity) : QString();
        result.page = pages.pageHead + QString::fromUtf8(htmlEscape(result.typedName)) +
                      kAdminListHeading + folders + kPageEnd;
    } else {
        result.outcome = LoginOutcome::User;
        result.page = pages.userPage ? pages.userPage(identity) : QString();
    }
    return result;
}

}  // namespace korvale::accounts
