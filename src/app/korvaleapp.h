#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace korvale::settings {
class Settings;
}
namespace korvale::console {
class ActivityDisplay;
class ConsoleModel;
}  // namespace korvale::console
namespace korvale::httpserver {
class HttpServer;
}
namespace korvale::http {
class ProgramHandler;
class ProgramRoutes;
}  // namespace korvale::http
namespace korvale::accounts {
class SessionStore;
class UsersTable;
}  // namespace korvale::accounts

namespace korvale::app {

// Puts the program together: it owns the settings, the activity display, the server, the users
// and the sessions; the request handlers serve on the server and the console drives it all.
class KorvaleApp : public QObject {
    Q_OBJECT
public:
    // `baseDir` holds Korvale.ini, Korvale.log and the web data.
    explicit KorvaleApp(const QString& baseDir, QObject* parent = nullptr);
    ~KorvaleApp() override;

    settings::Settings& settings() { return *m_settings; }
    console::ActivityDisplay& display() { return *m_display; }
    httpserver::HttpServer& server() { return *m_server; }
    accounts::UsersTable& users() { return *m_users; }
    accounts::SessionStore& sessions() { return *m_sessions; }
    http::ProgramHandler& handler() { return *m_handler; }
    console::ConsoleModel& console() { return *m_console; }

    // Configuration, log, banner, users, server start.
    void start();
    // The operator closes the console. False when Korvale.ini or users.txt could not be written.
    bool close();

private:
    std::unique_ptr<settings::Settings> m_settings;
    std::unique_ptr<console::ActivityDisplay> m_display;
    std::unique_ptr<httpserver::HttpServer> m_server;
    std::unique_ptr<accounts::UsersTable> m_users;
    std::unique_ptr<accounts::SessionStore> m_sessions;
    std::unique_ptr<http::ProgramHandler> m_handler;
    std::unique_ptr<http::ProgramRoutes> m_routes;
    std::unique_ptr<console::ConsoleModel> m_console;
};

}  // namespace korvale::app
