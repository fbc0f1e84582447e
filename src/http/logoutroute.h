#pragma once

#include "http/programhandler.h"

#include <QString>

namespace korvale::accounts {
class SessionStore;
}

namespace korvale::http {

// "POST /logout.kvl" with the form fields "uname" and "sid": when the sid is that user's
// current session, the session record goes (the old sid opens nothing after). The answer is
// always "303 See Other" to "/", so a wrong or stale sid learns nothing, the browser shows the
// login page by a GET (a reload does not post again) and nothing on the way depends on that
// page being there. The site's pages say "You have logged out." there.
class LogoutRoute {
public:
    // The form holds a user name of at most the users table's 100 characters and a 36-character
    // session id: even percent-encoded from four-byte UTF-8 they fit well within this.
    static constexpr qint64 kBodyLimit = 8 * 1024;

    static inline const QString kLoggedOut = QStringLiteral("You have logged out.");

    static void install(ProgramHandler& handler, accounts::SessionStore& sessions);

    // The short page that goes with the redirection, for a client that does not follow it.
    static QByteArray loggedOutPage();
};

}  // namespace korvale::http
