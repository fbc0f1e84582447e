#pragma once

#include "http/programhandler.h"

#include <QString>

#include <functional>

namespace korvale::accounts {
class SessionStore;
}

namespace korvale::http {

// "POST /logout.kvl" with the form fields "uname" and "sid": when the sid is that user's
// current session, the session record goes (the old sid opens nothing after). The answer is
// always the login page carrying the log-out message, so a wrong or stale sid learns nothing.
class LogoutRoute {
public:
    // The form holds a user name of at most the users table's 100 characters and a 36-character
    // session id: even percent-encoded from four-byte UTF-8 they fit well within this.
    static constexpr qint64 kBodyLimit = 8 * 1024;

    static inline const QString kLoggedOut = QStringLiteral("You have logged out.");

    // The login page (the default document) for a request.
    using LoginPage = std::function<QByteArray(const httpserver::Request&)>;

    static void install(ProgramHandler& handler, accounts::SessionStore& sessions,
                        LoginPage loginPage);

    // `page` with the log-out message put right after its <body> tag (at its start when it has
    // none).
    static QByteArray withLoggedOutMessage(const QByteArray& page);
};

}  // namespace korvale::http
