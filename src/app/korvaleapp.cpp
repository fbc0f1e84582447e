#include "korvaleapp.h"

#include "activitydisplay.h"
#include "httpserver.h"
#include "programhandler.h"
#include "programroutes.h"
#include "propertieswindow.h"
#include "sessionstore.h"
#include "settings.h"
#include "usersfile.h"
#include "userstable.h"
#include "webservform.h"

#include <stdexcept>

namespace korvale::app {

KorvaleApp::KorvaleApp(const QString& baseDir, QObject* parent)
    : QObject(parent),
      m_form(std::make_unique<shell::WebServForm>(baseDir)),
      m_handler(std::make_unique<http::ProgramHandler>(m_form->display(), m_form->settings())),
      m_users(std::make_unique<accounts::UsersTable>()) {
    shell::Settings& settings = m_form->settings();
    m_sessions = std::make_unique<accounts::SessionStore>(accounts::SessionSettings{
        [&settings] { return settings.text(shell::field::TemplateDirEdit); },
        [&settings] { return settings.text(shell::field::UserSessionTimeoutMin); }});
    m_routes =
        std::make_unique<http::ProgramRoutes>(m_form->display(), settings, *m_users, *m_sessions);
    m_routes->install(*m_handler);
    m_form->server().setHandler(m_handler.get());

    m_form->properties().setAfterRestore([this] { loadUsers(); });
    m_form->properties().setAfterStore([this] { saveUsers(); });
}

KorvaleApp::~KorvaleApp() {
    m_form->server().stop();
    m_form->server().setHandler(nullptr);
}

QString KorvaleApp::usersFile() const {
    return accounts::usersFilePath(m_form->settings().text(shell::field::TemplateDirEdit));
}

void KorvaleApp::loadUsers() {
    const accounts::UsersFileResult result = accounts::loadUsersFile(*m_users, usersFile());
    if (!result.error.isEmpty()) {
        throw std::runtime_error(result.error.toStdString());
    }
}

void KorvaleApp::saveUsers() {
    QString error;
    if (!accounts::saveUsersFile(*m_users, usersFile(), &error)) {
        throw std::runtime_error(error.toStdString());
    }
}

void KorvaleApp::start() {
    m_form->FormShow();
}

void KorvaleApp::close() {
    m_form->FormClose();
}

}  // namespace korvale::app
