#pragma once

#include "platform/httpserver/httpserver.h"
#include "settings/settings.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

namespace korvale::console {

class ActivityDisplay;

// Start, stop and status of the HTTP server: hands the settings to the server at every start
// (and, while it runs, when they were read again), reports the outcome, keeps the client count
// current.
// With an HTTPS port set, every start reads the certificate and key afresh; one that does not
// load starts plain HTTP only (and no redirect to HTTPS) and says why. reloadCertificate()
// replaces the pair while running: a new pair that does not load, or whose key does not match,
// leaves the old one serving. A certificate expiring within 14 days is warned about at the
// start and then daily.
class ServerControl : public QObject {
    Q_OBJECT
public:
    ServerControl(settings::Settings& settings, ActivityDisplay& display,
                  httpserver::HttpServer& server, QObject* parent = nullptr);

    // The host name for the browser line; the system's by default.
    void setHostName(QString hostName) { m_hostName = std::move(hostName); }

    void start();
    void stop();
    // Reads the certificate and key again (SIGHUP) and serves new connections with them; when
    // HTTPS is set but did not start for want of a certificate, starts the server again.
    void reloadCertificate();
    // Gives a running server the settings as they are now (after SIGHUP read them again), so
    // its file serving uses the folders the routes use from the next request on. The ports stay
    // as they are: a changed one needs stop() and start().
    void applySettings();

    bool running() const { return m_running; }
    // The number of connected clients the last clientCountChanged() told.
    int clientCount() const { return m_clientCount; }
    // The settings as the server was last given them (what is written at exit).
    const httpserver::HttpServerSettings& serverSettings() const { return m_applied; }

    // The settings the server takes from a snapshot. KORVALE_MAX_CONNECTIONS and
    // KORVALE_MAX_CONNECTIONS_PER_ADDRESS replace the size of the connection table and the cap
    // for one client address (tests and benchmarks); KORVALE_HEAD_DEADLINE_MS the head deadline
    // (tests).
    static httpserver::HttpServerSettings serverSettingsFrom(
        const settings::SettingsSnapshot& settings);
    static httpserver::HttpServerSettings serverSettingsFrom(const settings::Settings& settings) {
        return serverSettingsFrom(*settings.snapshot());
    }

    // "http://" + host in lower case, with ":" + port unless the port is "80" or "http".
    static QString browserUrl(const QString& hostName, const QString& port);
    // "https://" + host in lower case, with ":" + port unless the port is "443" or "https".
    static QString secureBrowserUrl(const QString& hostName, const QString& port);

    // Days before its expiry from which a certificate is warned about.
    static constexpr int kExpiryWarningDays = 14;

    // The settings whose controls are locked while the server runs: the server holds them from
    // its start. Every view locks the controls of this list, and only those.
    static const QList<settings::Setting>& settingsLockedWhileRunning();

Q_SIGNALS:
    // Views disable the locked settings and the start command while listening.
    void runningChanged(bool running);
    // The number of connected clients, read once the server has finished adding or removing
    // one.
    void clientCountChanged(int count);

private:
    void onServerStarted();
    void onServerStopped();
    void updateClientCount();
    // Loads the pair `settings` names; false, with the reason shown, when it does not load.
    bool loadCertificate(const settings::SettingsSnapshot& settings, const QString& failurePrefix);
    void warnIfExpiring();

    settings::Settings& m_settings;
    ActivityDisplay& m_display;
    httpserver::HttpServer& m_server;
    httpserver::HttpServerSettings m_applied;
    QString m_hostName;
    bool m_running = false;
    int m_clientCount = 0;
    QTimer m_expiryCheck;
};

}  // namespace korvale::console
