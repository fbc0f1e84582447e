#pragma once

#include "http/programhandler.h"

#include <QString>

#include <memory>

namespace korvale::accounts {
class SessionStore;
class UsersTable;
}  // namespace korvale::accounts
namespace korvale::library {
struct GalleryRequest;
}
namespace korvale::console {
class ActivityDisplay;
}
namespace korvale::settings {
class Settings;
}

namespace korvale::http {

class LoginRoute;
class PreviewRoute;
class UploadRoutes;

// The program's own endpoints: the login, the gallery requests, the templated default
// document, the body intake routes and the sample pages of the other methods; and the access
// gate in front of pictures and user folders.
class ProgramRoutes {
public:
    ProgramRoutes(console::ActivityDisplay& display, const settings::Settings& settings,
                  accounts::UsersTable& users, accounts::SessionStore& sessions);
    ~ProgramRoutes();

    // Registers the routes and the gate.
    void install(ProgramHandler& handler);

    // A user folder and everything in it is for its owner and administrators only; elsewhere a
    // ".jpg" needs any valid session ("logo256x256.jpg" itself is always served). Decided on
    // the resolved document, for GET and HEAD alike.
    std::optional<httpserver::Answer> gate(const httpserver::Request& request);

    static inline const QString kRelogin = QStringLiteral(
        "<HTML><BODY><h1>Please <a href=\"/\">re-login</a> (probably session expired)</h1>"
        "</BODY></HTML>");

private:
    library::GalleryRequest galleryRequest(const QString& userName, const QString& sessionId) const;
    bool validSession(const httpserver::Request& request, const QString& uname, const QString& sid);
    bool mayOpen(const QString& uname, const QString& folder) const;
    QString ownerOf(const httpserver::Document& document) const;

    httpserver::Answer login(const httpserver::Request& request, const QString& typedName,
                             bool passwordMatches);
    httpserver::Answer gallery(const httpserver::Request& request);
    httpserver::Answer defaultDocument(const httpserver::Request& request);

    console::ActivityDisplay& m_display;
    const settings::Settings& m_settings;
    accounts::UsersTable& m_users;
    accounts::SessionStore& m_sessions;
    std::unique_ptr<LoginRoute> m_login;
    std::unique_ptr<UploadRoutes> m_uploads;
    std::unique_ptr<PreviewRoute> m_previews;
};

}  // namespace korvale::http
