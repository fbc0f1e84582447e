#pragma once

#include "httpserver.h"

#include <QObject>
#include <QString>

#include <functional>

namespace korvale::shell {

class ActivityDisplay;
class Settings;

// Start, stop and status of the HTTP server: pushes the settings into the server at every
// start, reports the outcome, keeps the locked fields and the client count current.
class ServerControl : public QObject {
    Q_OBJECT
public:
    ServerControl(Settings& settings, ActivityDisplay& display, httpserver::HttpServer& server,
                  QObject* parent = nullptr);

    // Runs before every start: the settings window is shown and hidden at once (its first show
    // restores the stored settings).
    void setBeforeStart(std::function<void()> hook) { m_beforeStart = std::move(hook); }
    // The host name for the browser line; the system's by default.
    void setHostName(QString hostName) { m_hostName = std::move(hostName); }

    void StartButtonClick();
    void StopButtonClick();

    bool running() const { return m_running; }
    // The settings as the server was last given them (what is written at exit).
    const httpserver::HttpServerSettings& serverSettings() const { return m_applied; }

    // The settings the server takes from the fields, as of now.
    static httpserver::HttpServerSettings settingsFromFields(const Settings& settings);

    // "http://" + host in lower case, with ":" + port unless the port is "80" or "http".
    static QString browserUrl(const QString& hostName, const QString& port);

    // The fields that cannot change while the server runs.
    static const QStringList& lockedFields();

Q_SIGNALS:
    // Views disable the locked fields and the Start button while listening.
    void runningChanged(bool running);

private:
    void HttpServer1ServerStarted();
    void HttpServer1ServerStopped();
    void UpdateClientCount();

    Settings& m_settings;
    ActivityDisplay& m_display;
    httpserver::HttpServer& m_server;
    httpserver::HttpServerSettings m_applied;
    std::function<void()> m_beforeStart;
    QString m_hostName;
    bool m_running = false;
};

}  // namespace korvale::shell
