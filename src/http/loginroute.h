#pragma once

#include "accounts/loginthrottle.h"
#include "platform/httpserver/answer.h"
#include "platform/httpserver/responder.h"

#include <QObject>
#include <QThreadPool>

#include <functional>

namespace korvale::accounts {
class UsersTable;
}
namespace korvale::console {
class ActivityLog;
}
namespace korvale::httpserver {
class Body;
class HttpConnection;
struct Request;
}  // namespace korvale::httpserver

namespace korvale::http {

// The password check of a login, kept off the event loop and slowed for guessers: an attempt
// whose (name, client address) or address is blocked (see LoginThrottle) gets the failure page
// at once, unchecked, and the first one of each block shows one display line; any other
// attempt has its password hash checked on a worker thread (after a short wait for a name
// guessed often), and the connection is answered when that is done (nothing happens when it
// has closed meanwhile).
class LoginRoute : public QObject {
public:
    // Checks waiting for the worker at most; beyond it an attempt is answered 503.
    static constexpr int kMaxPendingChecks = 256;
    // The login form is a name of at most the users table's 100 characters and a password:
    // even both percent-encoded from four-byte UTF-8 (twelve bytes a character, a password of
    // up to 500 characters) fit well within this.
    static constexpr qint64 kBodyLimit = 8 * 1024;

    // Builds the answer once the check is decided; runs on the event loop's thread.
    // It may answer later itself, through the responder it is given.
    using Finish =
        std::function<httpserver::Answer(const httpserver::Request&, const httpserver::Responder&,
                                         const QString& typedName, bool matches)>;

    LoginRoute(console::ActivityLog& display, accounts::UsersTable& users,
               accounts::LoginThrottlePolicy policy = policyFromEnvironment());
    ~LoginRoute() override;

    // The completion of a login body.
    httpserver::Answer handle(const httpserver::Request& request, httpserver::Body& body,
                              httpserver::HttpConnection& connection, const Finish& finish);

    // The default policy; KORVALE_LOGIN_BASE_DELAY_MS replaces its first delay (tests).
    static accounts::LoginThrottlePolicy policyFromEnvironment();

private:
    void checked(const httpserver::Request& request, const QString& typedName, bool matches,
                 const httpserver::Responder& responder, const Finish& finish);

    console::ActivityLog& m_display;
    accounts::UsersTable& m_users;
    accounts::LoginThrottle m_throttle;
    QThreadPool m_pool;
    int m_pending = 0;
};

}  // namespace korvale::http
