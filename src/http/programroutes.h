#pragma once

#include "requesthandlers.h"

namespace korvale::accounts {
class SessionStore;
class UsersTable;
}  // namespace korvale::accounts
namespace korvale::library {
struct GalleryRequest;
}
namespace korvale::settings {
class Settings;
}

namespace korvale::http {

// The program's own endpoints behind the request handlers: the login, the gallery requests
// and the gate in front of pictures and user folders.
class ProgramRoutes {
public:
    ProgramRoutes(const settings::Settings& settings, accounts::UsersTable& users,
                  accounts::SessionStore& sessions);

    RequestHandlers::Routes routes();

    void login(MyHttpConnection& conn, QByteArrayView body);
    // A GET between its log line and the default document: gallery requests ("getfiles=1"),
    // then the gate. A user folder and everything in it is for its owner and administrators
    // only; elsewhere a ".jpg" needs any valid session ("logo256x256.jpg" is always served).
    void galleryGate(MyHttpConnection& conn, httpserver::HttpGetFlag& flags);

    // uname and sid from a query: "&"-separated name=value pairs, names ignoring case, values
    // percent-decoded.
    static QString queryValue(const QString& params, const QString& name);

    static inline const QString kRelogin = QStringLiteral(
        "<HTML><BODY><h1>Please <a href=\"/\">re-login</a> (probably session expired)</h1>"
        "</BODY></HTML>");

private:
    library::GalleryRequest galleryRequest(const QString& userName, const QString& sessionId) const;
    bool validSession(const MyHttpConnection& conn, const QString& uname, const QString& sid);
    bool mayOpen(const QString& uname, const QString& folder) const;
    void galleryRequest(MyHttpConnection& conn, httpserver::HttpGetFlag& flags);
    void pictureGate(MyHttpConnection& conn, httpserver::HttpGetFlag& flags);

    const settings::Settings& m_settings;
    accounts::UsersTable& m_users;
    accounts::SessionStore& m_sessions;
};

}  // namespace korvale::http
