#pragma once

#include "accounts/sessionrequest.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace korvale::accounts {

class SessionStore;
class UsersTable;

inline constexpr QLatin1StringView kLoginPath("/login.kvl");

// Who has just logged in.
struct LoginIdentity {
    QString typedName;   // the name as typed: the greeting and the session section use it
    QString storedName;  // the name as the users table holds it: the user's folder
    QString sessionId;
};

// The pieces of the success pages that the gallery pages own.
struct LoginPages {
    // The gallery pages' head; it ends with "<BODY><H2>Welcome, ".
    QString pageHead;
    // `buildFoldersList` for this user and session: the administrator's list of user folders.
    std::function<QString(const LoginIdentity&)> foldersList;
    // `buildGalleryPage` with an empty extra text: the user's page of the folder `storedName`,
    // greeting `typedName`. It validates the session, which refreshes "lastUsedDate".
    std::function<QString(const LoginIdentity&)> userPage;
};

enum class LoginOutcome { Failed, Administrator, User };

struct LoginResult {
    LoginOutcome outcome = LoginOutcome::Failed;
    QString typedName;  // as typed (every outcome)
    QString userName;   // as stored in the users table; empty on failure
    QString sessionId;  // empty on failure
    QString page;       // the answer's body, sent as "200 OK" text/html
};

// The two fields of a login form.
struct LoginForm {
    QString typedName;
    QString password;
};
LoginForm readLoginForm(QByteArrayView body);

// The rest of a login once the password check is decided: the failure page, or a new session
// and the success page.
LoginResult completeLogin(const QString& typedName, bool passwordMatches,
                          const SessionRequest& request, UsersTable& users, SessionStore& sessions,
                          const LoginPages& pages);

// Handles the body of a POST to "/login.kvl": reads "username" and "password" by the
// form-field rule, checks them against the users table and, when they match, writes a new
// session record for the name as typed and loads it (forced). Names are HTML-escaped in the
// pages built here. A failed login writes nothing.
// Throws SessionFileError when the session file cannot be written.
LoginResult handleLogin(QByteArrayView body, const SessionRequest& request, UsersTable& users,
                        SessionStore& sessions, const LoginPages& pages);

// The page answered to a failed login.
QString loginFailurePage(const QString& typedName);

}  // namespace korvale::accounts
