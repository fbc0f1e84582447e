#pragma once

#include "platform/httpserver/httpserver.h"
#include "settings/settings.h"

#include <QList>
#include <QObject>
#include <QString>

namespace korvale::console {

class ActivityDisplay;

// Start, stop and status of the HTTP server: hands the settings to the server at every start,
// reports the outcome, keeps the client count current.
class ServerControl : public QObject {
    Q_OBJECT
public:
    ServerControl(settings::Settings& settings, ActivityDisplay& display,
                  httpserver::HttpServer& server, QObject* parent = nullptr);

    // The host name for the browser line; the system's by default.
    void setHostName(QString hostName) { m_hostName = std::move(hostName); }

    void start();
    void stop();

    bool running() const { return m_running; }
    // The settings as the server was last given them (what is written at exit).
    const httpserver::HttpServerSettings& serverSettings() const { return m_applied; }

    // The settings the server takes, as of now. KORVALE_MAX_CONNECTIONS and
    // KORVALE_MAX_CONNECTIONS_PER_ADDRESS replace the size of the connection table and the cap
    // for one client address (tests and benchmarks).
    static httpserver::HttpServerSettings serverSettingsFrom(const settings::Settings& settings);

    // "http://" + host in lower case, with ":" + port unless the port is "80" or "http".
    static QString browserUrl(const QString& hostName, const QString& port);

    // The settings that cannot change while the server runs.
    static const QList<settings::Setting>& settingsLockedWhileRunning();

Q_SIGNALS:
    // Views disable the locked settings and the start command while listening.
    void runningChanged(bool running);

private:
    void onServerStarted();
    void onServerStopped();
    void updateClientCount();

    settings::Settings& m_settings;
    ActivityDisplay& m_display;
    httpserver::HttpServer& m_server;
    httpserver::HttpServerSettings m_applied;
    QString m_hostName;
    bool m_running = false;
};

}  // namespace korvale::console
