#include "app/korvaleapp.h"

#include "accounts/sessionstore.h"
#include "accounts/userstable.h"
#include "console/activitydisplay.h"
#include "console/consolemodel.h"
#include "http/programhandler.h"
#include "http/programroutes.h"
#include "platform/httpserver/httpserver.h"
#include "settings/settings.h"

#include <QDir>

#include <chrono>

namespace korvale::app {

namespace {

// Tests lengthen the session file's write-behind to tell what only a stop writes.
constexpr const char* kSessionWriteBehindVariable = "KORVALE_SESSION_WRITE_BEHIND_MS";

}  // namespace

KorvaleApp::KorvaleApp(const QString& baseDir, QObject* parent)
    : QObject(parent),
      m_settings(std::make_unique<settings::Settings>(QDir(baseDir).absolutePath())),
      m_display(
          std::make_unique<console::ActivityDisplay>(console::ConsoleModel::logFilePath(baseDir))),
      m_server(std::make_unique<httpserver::HttpServer>()),
      m_users(std::make_unique<accounts::UsersTable>()) {
    settings::Settings& settings = *m_settings;
    // The session store checks the time-out itself: a value that is not a whole number fails
    // the request, naming the value. The snapshot has read it once; a request only looks.
    console::ActivityDisplay& display = *m_display;
    const accounts::UsersTable& users = *m_users;
    m_sessions = std::make_unique<accounts::SessionStore>(accounts::SessionSettings{
        [&settings] { return settings.snapshot()->templateFolder(); },
        [&settings] {
            const std::shared_ptr<const settings::SettingsSnapshot> current = settings.snapshot();
            return accounts::SessionTimeoutValue{current->sessionTimeoutMinutes(),
                                                 current->sessionTimeoutText()};
        },
        // A table left empty by a users file that could not be read drops no record: the
        // users come back when the file is mended.
        [&users](const QString& name) { return users.size() == 0 || users.hasUser(name); }});
    m_sessions->setActivityLog(display);
    bool delayGiven = false;
    const int writeBehindMs =
        qEnvironmentVariableIntValue(kSessionWriteBehindVariable, &delayGiven);
    if (delayGiven && writeBehindMs >= 0) {
        m_sessions->setWriteBehind(std::chrono::milliseconds(writeBehindMs));
    }
    // Last-use times waiting in memory go to the file when the server stops.
    QObject::connect(m_server.get(), &httpserver::HttpServer::serverStopped, this,
                     [this] { m_sessions->flush(); });
    // The server's connection limits speak through the display.
    QObject::connect(m_server.get(), &httpserver::HttpServer::limitNotice, m_display.get(),
                     [&display](const QString& text) { display.failure(text); });
    m_handler = std::make_unique<http::ProgramHandler>(*m_display, settings);
    m_routes = std::make_unique<http::ProgramRoutes>(*m_display, settings, *m_users, *m_sessions);
    m_routes->install(*m_handler);
    QObject::connect(m_server.get(), &httpserver::HttpServer::serverStarted, this,
                     [this] { m_routes->readUserFolders(); });
    m_server->setHandler(m_handler.get());

    m_console = std::make_unique<console::ConsoleModel>(console::ConsoleModel::iniFilePath(baseDir),
                                                        settings, *m_display, *m_server, *m_users);
}

KorvaleApp::~KorvaleApp() {
    m_server->stop();
    m_server->setHandler(nullptr);
}

void KorvaleApp::start() {
    m_console->start();
}

bool KorvaleApp::close() {
    m_sessions->flush();
    return m_console->close();
}

}  // namespace korvale::app
