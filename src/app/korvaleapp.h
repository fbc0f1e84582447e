#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace korvale::shell {
class WebServForm;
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

// Puts the program together: the main window's logic, the request handlers on its server,
// and the accounts and library behind them.
class KorvaleApp : public QObject {
    Q_OBJECT
public:
    explicit KorvaleApp(const QString& baseDir, QObject* parent = nullptr);
    ~KorvaleApp() override;

    shell::WebServForm& form() { return *m_form; }
    http::ProgramHandler& handler() { return *m_handler; }
    accounts::UsersTable& users() { return *m_users; }
    accounts::SessionStore& sessions() { return *m_sessions; }

    // The users file as the settings name it now.
    QString usersFile() const;

    // First show of the main window: configuration, log, banner, server start.
    void start();
    // The operator closes the main window.
    void close();

private:
    void loadUsers();
    void saveUsers();

    std::unique_ptr<shell::WebServForm> m_form;
    std::unique_ptr<http::ProgramHandler> m_handler;
    std::unique_ptr<accounts::UsersTable> m_users;
    std::unique_ptr<accounts::SessionStore> m_sessions;
    std::unique_ptr<http::ProgramRoutes> m_routes;
};

}  // namespace korvale::app
