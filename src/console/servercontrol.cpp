#include "console/servercontrol.h"

#include "console/activitydisplay.h"
#include "console/portholder.h"
#include "platform/httpserver/httpconnection.h"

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
    while (begin < end && text.at(begin).unicode() <= 0x20) {
        ++begin;
    }
    while (end > begin && text.at(end - 1).unicode() <= 0x20) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// Replace the size of the connection table, so tests can fill it with a few connections, and
// the cap for one address, so benchmarks can open many from one.
constexpr const char* kMaxConnectionsVariable = "KORVALE_MAX_CONNECTIONS";
constexpr const char* kMaxConnectionsPerAddressVariable = "KORVALE_MAX_CONNECTIONS_PER_ADDRESS";

// A positive number in the environment variable `name`, else `fallback`.
int positiveFromEnvironment(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// The port as a number, when the setting is one (not a service name like "http").
std::optional<quint16> numericPort(const QString& port) {
    bool ok = false;
    const uint number = port.toUInt(&ok);
    if (!ok || number == 0 || number > 65535 || port.front() == QLatin1Char('+')) {
        return std::nullopt;
    }
    return static_cast<quint16>(number);
}

}  // namespace

const QList<Setting>& ServerControl::settingsLockedWhileRunning() {
    static const QList<Setting> kLocked = {
        Setting::DocumentFolder,
        Setting::DefaultDocument,
        Setting::KeepAliveSeconds,
        Setting::MaxRequestsPerConnection,
        Setting::AllowDirectoryListing,
        Setting::AllowOutsideRoot,
        Setting::Port,
    };
    return kLocked;
}

httpserver::HttpServerSettings ServerControl::serverSettingsFrom(
    const settings::Settings& settings) {
    httpserver::HttpServerSettings s;
    s.allowDirList = settings.allowDirectoryListing();
    s.allowOutsideRoot = settings.allowOutsideRoot();
    const QString root = trimmed(settings.documentFolder());
    s.docRoot = root.isEmpty() ? root : QDir::cleanPath(root);
    s.defaultDoc = trimmed(settings.defaultDocument());
    s.templateDir = trimmed(settings.templateFolder());
    s.port = trimmed(settings.port());
    s.keepAliveTimeSec = settings.keepAliveSeconds();
    s.maxRequestsKeepAlive = settings.maxRequestsPerConnection();
    s.bandwidthLimit = settings.bandwidthLimit();
    s.bodyFolder = settings.baseDir();
    s.maxConnections = positiveFromEnvironment(kMaxConnectionsVariable, s.maxConnections);
    s.maxConnectionsPerAddress =
        positiveFromEnvironment(kMaxConnectionsPerAddressVariable, s.maxConnectionsPerAddress);
    return s;
}

ServerControl::ServerControl(settings::Settings& settings, ActivityDisplay& display,
                             httpserver::HttpServer& server, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_display(display),
      m_server(server),
      m_hostName(QHostInfo::localHostName()) {
    connect(&m_server, &httpserver::HttpServer::serverStarted, this,
            &ServerControl::onServerStarted);
    connect(&m_server, &httpserver::HttpServer::serverStopped, this,
            &ServerControl::onServerStopped);
    // The count is read once the server has finished adding or removing the connection.
    connect(&m_server, &httpserver::HttpServer::clientConnected, this,
            &ServerControl::updateClientCount, Qt::QueuedConnection);
    connect(&m_server, &httpserver::HttpServer::clientDisconnected, this,
            &ServerControl::updateClientCount, Qt::QueuedConnection);
}

void ServerControl::start() {
    if (m_running) {
        return;
    }
    m_applied = serverSettingsFrom(m_settings);
    m_server.setSettings(m_applied);
    httpserver::HttpServer::StartError error;
    if (!m_server.start(&error)) {
        m_display.display(QStringLiteral("**** Unable to start server ****"));
        if (error.addressInUse) {
            m_display.display(QStringLiteral("**** Port ") + m_applied.port +
                              QStringLiteral(" already used by another application ****"));
            const std::optional<quint16> number = numericPort(m_applied.port);
            if (const auto holder = number ? portHolder(*number) : std::nullopt) {
                m_display.display(
                    QStringLiteral("**** Port %1 is held by %2 ****").arg(m_applied.port, *holder));
            }
        } else {
            m_display.display(QStringLiteral("**** ") + error.kind + QStringLiteral(": ") +
                              error.message + QStringLiteral(" ****"));
        }
    }
}

void ServerControl::stop() {
    m_server.stop();
}

void ServerControl::onServerStarted() {
    m_running = true;
    Q_EMIT runningChanged(true);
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
}

QString ServerControl::browserUrl(const QString& hostName, const QString& port) {
    QString url = QStringLiteral("http://") + hostName.toLower();
    if (port != QLatin1String("80") && port != QLatin1String("http")) {
        url += QLatin1Char(':') + port;
    }
    return url;
}

void ServerControl::onServerStopped() {
    m_running = false;
    Q_EMIT runningChanged(false);
    m_display.display(QStringLiteral("Server stopped"));
}

void ServerControl::updateClientCount() {
    m_settings.setClientCount(m_server.clientCount());
}

}  // namespace korvale::console
