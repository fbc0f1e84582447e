/*
 * Turns the current settings into the HTTP server's settings, starts and stops the server, and
 * reports each outcome on the activity display. start() takes a snapshot, converts it with
 * serverSettingsFrom() and loads the TLS pair when an HTTPS port is set; if that load fails it
 * drops HTTPS and serves plain HTTP. m_running changes only in the handlers of the server's
 * started and stopped signals, so start(), applySettings(), reloadCertificate() and
 * warnIfExpiring() act on what the server last reported. m_applied holds the settings last handed
 * to the server. A daily timer warns of an expiring certificate while HTTPS listens.
 */
#include "console/servercontrol.h"

#include "console/activitydisplay.h"
#include "console/portholder.h"
#include "platform/httpserver/httpconnection.h"
#include "platform/tls/tlscontext.h"

#include <QDateTime>
#include <QDir>
#include <QHostInfo>
#include <QNetworkInterface>

#include <optional>

namespace korvale::console {

namespace {

using settings::Setting;

// Blanks and control characters go from both ends, as a typed value may carry them.
QString trimmed(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Every character at or below 0x20 goes, which covers space, tab, CR and LF. For example, "
    // 8080\r\n" becomes "8080".
    while (begin < end && text.at(begin).unicode() <= 0x20) {
        ++begin;
    }
    while (end > begin && text.at(end - 1).unicode() <= 0x20) {
        --end;
    }
    // For an all-blank text, begin reaches end and the result is an empty string.
    return text.mid(begin, end - begin);
}

// Replace the size of the connection table, so tests can fill it with a few connections, and
// the cap for one address, so benchmarks can open many from one.
constexpr const char* kMaxConnectionsVariable = "KORVALE_MAX_CONNECTIONS";
constexpr const char* kMaxConnectionsPerAddressVariable = "KORVALE_MAX_CONNECTIONS_PER_ADDRESS";
// Replaces the head deadline (which also bounds a TLS handshake), so tests need not wait for it.
constexpr const char* kHeadDeadlineVariable = "KORVALE_HEAD_DEADLINE_MS";

// This is one day: 24 × 3600 × 1000 = 86,400,000 ms, which fits in an int.
constexpr int kExpiryCheckIntervalMs = 24 * 3600 * 1000;

// "text" + ":" + port, unless the port is the scheme's own.
QString withPort(const QString& url, const QString& port, QLatin1StringView number,
                 QLatin1StringView service) {
    return port == number || port == service ? url : url + QLatin1Char(':') + port;
}

// A positive number in the environment variable `name`, else `fallback`.
int positiveFromEnvironment(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    // An unset variable, a non-number, zero or a negative value leaves the fallback.
    return ok && value > 0 ? value : fallback;
}

// The port as a number, when the setting is one (not a service name like "http").
std::optional<quint16> numericPort(const QString& port) {
    bool ok = false;
    const uint number = port.toUInt(&ok);
    // The '+' test rejects text such as "+80" even though it parses. A non-number such as "http"
    // fails the parse, so front() is reached only on non-empty text.
    if (!ok || number == 0 || number > 65535 || port.front() == QLatin1Char('+')) {
        return std::nullopt;
    }
    return static_cast<quint16>(number);
}

}  // namespace

const QList<Setting>& ServerControl::settingsLockedWhileRunning() {
    // The list is built once, on the first call, and the same list is returned by reference
    // afterwards.
    static const QList<Setting> kLocked = {
        Setting::DocumentFolder,
        Setting::DefaultDocument,
        Setting::KeepAliveSeconds,
        Setting::MaxRequestsPerConnection,
        Setting::AllowDirectoryListing,
        Setting::AllowOutsideRoot,
        Setting::Port,
        Setting::HttpsPort,
        Setting::TlsCertificateFile,
        Setting::TlsKeyFile,
        Setting::RedirectHttpToHttps,
    };
    return kLocked;
}

httpserver::HttpServerSettings ServerControl::serverSettingsFrom(
    const settings::SettingsSnapshot& settings) {
    httpserver::HttpServerSettings s;
    s.allowDirList = settings.allowDirectoryListing();
    s.allowOutsideRoot = settings.allowOutsideRoot();
    const QString root = trimmed(settings.documentFolder());
    // An empty root stays empty. Any other root is normalised, e.g. "/srv//media/" becomes
    // "/srv/media".
    s.docRoot = root.isEmpty() ? root : QDir::cleanPath(root);
    s.defaultDoc = trimmed(settings.defaultDocument());
    s.templateDir = trimmed(settings.templateFolder());
    s.port = trimmed(settings.port());
    s.httpsPort = trimmed(settings.httpsPort());
    // The redirect is on only when an HTTPS port is set, whatever the stored flag says.
    s.redirectHttpToHttps = !s.httpsPort.isEmpty() && settings.redirectHttpToHttps();
    s.keepAliveTimeSec = settings.keepAliveSeconds();
    s.maxRequestsKeepAlive = settings.maxRequestsPerConnection();
    s.bandwidthLimit = settings.bandwidthLimit();
    s.bodyFolder = settings.baseDir();
    // Each of these three limits keeps its default from HttpServerSettings unless its environment
    // variable holds a positive number.
    s.maxConnections = positiveFromEnvironment(kMaxConnectionsVariable, s.maxConnections);
    s.maxConnectionsPerAddress =
        positiveFromEnvironment(kMaxConnectionsPerAddressVariable, s.maxConnectionsPerAddress);
    s.headDeadlineMs = positiveFromEnvironment(kHeadDeadlineVariable, s.headDeadlineMs);
    return s;
}

ServerControl::ServerControl(settings::Settings& settings, ActivityDisplay& display,
                             httpserver::HttpServer& server, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_display(display),
      m_server(server),
      m_hostName(QHostInfo::localHostName()) {
    // The started and stopped signals are the only places that change m_running.
    connect(&m_server, &httpserver::HttpServer::serverStarted, this,
            &ServerControl::onServerStarted);
    connect(&m_server, &httpserver::HttpServer::serverStopped, this,
            &ServerControl::onServerStopped);
    // The count is read once the server has finished adding or removing the connection.
    connect(&m_server, &httpserver::HttpServer::clientConnected, this,
            &ServerControl::updateClientCount, Qt::QueuedConnection);
    connect(&m_server, &httpserver::HttpServer::clientDisconnected, this,
            &ServerControl::updateClientCount, Qt::QueuedConnection);
    // Only the interval is set here. The timer starts in onServerStarted when HTTPS listens and
    // stops in onServerStopped.
    m_expiryCheck.setInterval(kExpiryCheckIntervalMs);
    connect(&m_expiryCheck, &QTimer::timeout, this, &ServerControl::warnIfExpiring);
}

bool ServerControl::loadCertificate(const settings::SettingsSnapshot& settings,
                                    const QString& failurePrefix) {
    QString why;
    const std::shared_ptr<tls::ServerContext> loaded =
        tls::ServerContext::load(trimmed(settings.tlsCertificateFile()),
                                 trimmed(settings.tlsKeyFile()), &why, m_server.tlsContext().get());
    // On failure the server keeps the TLS context it had; only a successful load replaces it.
    if (!loaded) {
        m_display.failure(failurePrefix + why);
        return false;
    }
    m_server.setTlsContext(loaded);
    return true;
}

void ServerControl::reloadCertificate() {
    const std::shared_ptr<const settings::SettingsSnapshot> current = m_settings.snapshot();
    // There is nothing to reload when the server is not running or no HTTPS port is set.
    if (!m_running || trimmed(current->httpsPort()).isEmpty()) {
        return;
    }
    if (m_server.httpsListeningPort() == 0) {
        // HTTPS did not start for want of a certificate: a new start tries the pair again.
        stop();
        // start() does nothing while m_running is true, so this start only proceeds once
        // onServerStopped has cleared the flag.
        start();
        return;
    }
    // This prefix tells the operator that the previous certificate stays in use when the new pair
    // fails.
    if (loadCertificate(*current,
                        QStringLiteral("Certificate not reloaded, the old one still serves: "))) {
        m_display.display(QStringLiteral("Certificate loaded again: ") +
                          m_server.tlsContext()->certificate().summary());
        // A reloaded certificate is checked at once rather than at the next daily tick.
        warnIfExpiring();
    }
}

void ServerControl::warnIfExpiring() {
    const std::shared_ptr<tls::ServerContext> context = m_server.tlsContext();
    // A timer tick after the server stopped, or with no HTTPS listener, does nothing.
    if (!m_running || !context || m_server.httpsListeningPort() == 0) {
        return;
    }
    const tls::CertificateInfo& certificate = context->certificate();
    // A negative day count gives the "expired" line. From 0 up to kExpiryWarningDays - 1 it gives
    // the countdown line. Above that nothing is shown; for example, 0 days gives "expires in 0
    // days".
    const qint64 days = certificate.daysLeft(QDateTime::currentDateTimeUtc());
    const QString when = certificate.notAfter.toString(QStringLiteral("yyyy-MM-dd hh:mm"));
    if (days < 0) {
        m_display.failure(QStringLiteral("The HTTPS certificate expired on ") + when +
                          QStringLiteral(" UTC: renew it, then send SIGHUP"));
    } else if (days < kExpiryWarningDays) {
        m_display.failure(QStringLiteral("The HTTPS certificate expires in %1 days (%2 UTC): "
                                         "renew it, then send SIGHUP")
                              .arg(days)
                              .arg(when));
    }
}

void ServerControl::start() {
    // A second call while the server runs does nothing.
    if (m_running) {
        return;
    }
    const std::shared_ptr<const settings::SettingsSnapshot> current = m_settings.snapshot();
    // m_applied is rebuilt from a fresh snapshot at each start, so a stop and start picks up a
    // changed port.
    m_applied = serverSettingsFrom(*current);
    // Without a loadable certificate, both the HTTPS port and the redirect are cleared from
    // m_applied. The start lines, applySettings() and the failure text then see no HTTPS.
    if (!m_applied.httpsPort.isEmpty() &&
        !loadCertificate(*current, QStringLiteral("HTTPS not started (plain HTTP only): "))) {
        m_applied.httpsPort.clear();
        m_applied.redirectHttpToHttps = false;
    }
    m_server.setSettings(m_applied);
    httpserver::HttpServer::StartError error;
    if (!m_server.start(&error)) {
        m_display.failure(QStringLiteral("Unable to start server"));
        if (error.addressInUse) {
            m_display.failure(QStringLiteral("Port ") + m_applied.port +
                              (m_applied.httpsPort.isEmpty()
                                   ? QString()
                                   : QStringLiteral(" or ") + m_applied.httpsPort) +
                              QStringLiteral(" already used by another application"));
            // Only a numeric HTTP port is traced to its holder. The HTTPS port is never traced,
            // and a service name gives no trace.
            const std::optional<quint16> number = numericPort(m_applied.port);
            if (const auto holder = number ? portHolder(*number) : std::nullopt) {
                m_display.failure(
                    QStringLiteral("Port %1 is held by %2").arg(m_applied.port, *holder));
            }
        } else {
            m_display.failure(error.kind + QStringLiteral(": ") + error.message);
        }
    }
}

void ServerControl::applySettings() {
    // While stopped there is nothing to update: the next start() builds everything from the
    // settings again.
    if (!m_running) {
        return;
    }
    httpserver::HttpServerSettings next = serverSettingsFrom(m_settings);
    // The listener fields keep the values the server was started with, so changing them needs a
    // stop and start, as ConsoleModel::reloadFiles does. An HTTPS port cleared after a failed
    // certificate also stays cleared.
    next.port = m_applied.port;
    next.httpsPort = m_applied.httpsPort;
    next.redirectHttpToHttps = m_applied.redirectHttpToHttps;
    m_applied = next;
    m_server.setSettings(m_applied);
}

void ServerControl::stop() {
    // The running state and the "Server stopped" line follow only when the server emits
    // serverStopped.
    m_server.stop();
}

void ServerControl::onServerStarted() {
    m_running = true;
    Q_EMIT runningChanged(true);
    // The port comes from m_applied, the value the server was started with, not from the settings
    // as they stand now.
    const QString port = m_applied.port;
    m_display.display(QStringLiteral("Server is waiting for connections on port ") + port);
    m_display.display(QStringLiteral("Point your browser to ") + browserUrl(m_hostName, port));
    // Every way to reach it, for an operator who does not know the machine's name; a service
    // name in the port setting makes no URL a browser takes.
    if (numericPort(port)) {
        QStringList urls = {browserUrl(QStringLiteral("localhost"), port)};
        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
                urls.append(browserUrl(address.toString(), port));
            }
        }
        m_display.display(QStringLiteral("Also at ") + urls.join(QStringLiteral(" ")));
    }
    // The limit that surprises a new operator most: uploads crawl at the default's megabyte.
    if (m_applied.bandwidthLimit > 0) {
        m_display.display(QStringLiteral("Bandwidth limit: %1 bytes/s per connection "
                                         "(BandwidthLimit=0 in Korvale.ini removes it)")
                              .arg(m_applied.bandwidthLimit));
    }
    // The HTTPS lines depend on an HTTPS listener actually being open, not on the setting.
    if (m_server.httpsListeningPort() != 0) {
        const QString httpsPort = m_applied.httpsPort;
        m_display.display(QStringLiteral("HTTPS is waiting for connections on port ") +
                          httpsPort + QStringLiteral(": ") +
                          secureBrowserUrl(m_hostName, httpsPort));
        m_display.display(QStringLiteral("Certificate: ") +
                          m_server.tlsContext()->certificate().summary());
        if (m_applied.redirectHttpToHttps) {
            m_display.display(QStringLiteral("Requests to port ") + port +
                              QStringLiteral(" are sent on to HTTPS"));
        }
        warnIfExpiring();
        // The daily check runs only while HTTPS listens; starting the timer again restarts its
        // interval.
        m_expiryCheck.start();
    }
}

QString ServerControl::browserUrl(const QString& hostName, const QString& port) {
    return withPort(QStringLiteral("http://") + hostName.toLower(), port, QLatin1StringView("80"),
                    QLatin1StringView("http"));
}

QString ServerControl::secureBrowserUrl(const QString& hostName, const QString& port) {
    return withPort(QStringLiteral("https://") + hostName.toLower(), port,
                    QLatin1StringView("443"), QLatin1StringView("https"));
}

void ServerControl::onServerStopped() {
    m_running = false;
    // The timer stops here so that no expiry warning fires while the server is down.
    m_expiryCheck.stop();
    Q_EMIT runningChanged(false);
    m_display.display(QStringLiteral("Server stopped"));
}

void ServerControl::updateClientCount() {
    const int count = m_server.clientCount();
    // The signal is emitted only on a change. If a connect and a disconnect queue up together and
    // the count ends where it was, nothing is emitted.
    if (count != m_clientCount) {
        m_clientCount = count;
        Q_EMIT clientCountChanged(count);
    }
}

}  // namespace korvale::console
