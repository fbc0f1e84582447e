/*
 * Turns the settings fields into server settings at each start, hands them to the server and
 * reports the outcome on the activity display. A start is ignored while running. The running flag
 * follows the server's serverStarted and serverStopped signals, not the buttons. The settings
 * given at the last start stay in m_applied, which supplies the port in messages and the values
 * returned by serverSettings. Connect and disconnect signals refresh the ClientCountLabel field.
 */
#include "servercontrol.h"

#include "activitydisplay.h"
#include "httpconnection.h"
#include "settings.h"

#include <QDir>
#include <QHostInfo>

namespace korvale::shell {

namespace {

// Fallbacks for when a field's text is not a decimal integer; they equal the defaults seeded by
// the Settings constructor.
constexpr int kDefaultKeepAliveSec = 10;
constexpr int kDefaultMaxRequests = 100;
constexpr int kDefaultBandwidth = 1000000;

// Blanks and control characters go from both ends, as a typed field may carry them.
QString trimmedField(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Each character at or below 0x20 counts as blank, for example space, tab, CR or LF, so "
    // \t8080\r\n" becomes "8080". A field that is all blanks yields an empty string.
    while (begin < end && text.at(begin).unicode() <= 0x20) {
        ++begin;
    }
    while (end > begin && text.at(end - 1).unicode() <= 0x20) {
        --end;
    }
    return text.mid(begin, end - begin);
}

}  // namespace

// Built once on the first call.
const QStringList& ServerControl::lockedFields() {
    static const QStringList fields = {
        field::DocDirEdit,
        field::DefaultDocEdit,
        field::KeepAliveTimeSecEdit,
        field::MaxRequestsKeepAliveEdit,
        field::DirListCheckBox,
        field::OutsideRootCheckBox,
        field::PortEdit,
    };
    return fields;
}

httpserver::HttpServerSettings ServerControl::settingsFromFields(const Settings& settings) {
    httpserver::HttpServerSettings s;
    s.allowDirList = settings.checked(field::DirListCheckBox);
    s.allowOutsideRoot = settings.checked(field::OutsideRootCheckBox);
    const QString root = trimmedField(settings.text(field::DocDirEdit));
    // An empty root stays empty. Any other root has its doubled separators and "." parts removed,
    // so "/srv//www/./" becomes "/srv/www".
    s.docRoot = root.isEmpty() ? root : QDir::cleanPath(root);
    s.defaultDoc = trimmedField(settings.text(field::DefaultDocEdit));
    s.templateDir = trimmedField(settings.text(field::TemplateDirEdit));
    // The port stays text, so a service name such as "http" passes through; browserUrl treats it
    // like "80".
    s.port = trimmedField(settings.text(field::PortEdit));
    s.keepAliveTimeSec = settings.integer(field::KeepAliveTimeSecEdit, kDefaultKeepAliveSec);
    s.maxRequestsKeepAlive = settings.integer(field::MaxRequestsKeepAliveEdit, kDefaultMaxRequests);
    s.bandwidthLimit = settings.integer(field::BandwidthLimitEdit, kDefaultBandwidth);
    // This is the settings store's base folder, which always ends with a separator.
    s.bodyFolder = settings.baseDir();
    return s;
}

ServerControl::ServerControl(Settings& settings, ActivityDisplay& display,
                             httpserver::HttpServer& server, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_display(display),
      m_server(server),
      m_hostName(QHostInfo::localHostName()) {
    connect(&m_server, &httpserver::HttpServer::serverStarted, this,
            &ServerControl::HttpServer1ServerStarted);
    connect(&m_server, &httpserver::HttpServer::serverStopped, this,
            &ServerControl::HttpServer1ServerStopped);
    // The count is read once the server has finished adding or removing the connection.
    connect(&m_server, &httpserver::HttpServer::clientConnected, this,
            &ServerControl::UpdateClientCount, Qt::QueuedConnection);
    connect(&m_server, &httpserver::HttpServer::clientDisconnected, this,
            &ServerControl::UpdateClientCount, Qt::QueuedConnection);
}

void ServerControl::StartButtonClick() {
    // Only serverStarted sets m_running, so clicks are still accepted after a failed start.
    if (m_running) {
        return;
    }
    // The hook runs before the fields are read, so the settings window's first restore can still
    // change what the server gets.
    if (m_beforeStart) {
        m_beforeStart();
    }
    // m_applied is replaced even when start fails, so serverSettings then holds the values of the
    // failed attempt.
    m_applied = settingsFromFields(m_settings);
    m_server.setSettings(m_applied);
    httpserver::HttpServer::StartError error;
    if (!m_server.start(&error)) {
        m_display.display(QStringLiteral("**** Unable to start server ****"));
        // An address conflict gets its own line naming the port; every other failure shows the
        // error's kind and message.
        if (error.addressInUse) {
            m_display.display(QStringLiteral("**** Port ") + m_applied.port +
                              QStringLiteral(" already used by another application ****"));
        } else {
            m_display.display(QStringLiteral("**** ") + error.kind + QStringLiteral(": ") +
                              error.message + QStringLiteral(" ****"));
        }
    }
}

void ServerControl::StopButtonClick() {
    // Nothing changes here: the running flag and the "Server stopped" line wait for the
    // serverStopped signal.
    m_server.stop();
}

void ServerControl::HttpServer1ServerStarted() {
    m_running = true;
    Q_EMIT runningChanged(true);
    // The port comes from what the server was given, not from the field's current text.
    const QString port = m_applied.port;
    m_display.display(QStringLiteral("Server is waiting for connections on port ") + port);
    m_display.display(QStringLiteral("Point your browser to ") + browserUrl(m_hostName, port));
}

QString ServerControl::browserUrl(const QString& hostName, const QString& port) {
    QString url = QStringLiteral("http://") + hostName.toLower();
    if (port != QLatin1String("80") && port != QLatin1String("http")) {
        url += QLatin1Char(':') + port;
    }
    return url;
}

void ServerControl::HttpServer1ServerStopped() {
    m_running = false;
    Q_EMIT runningChanged(false);
    m_display.display(QStringLiteral("Server stopped"));
}

void ServerControl::UpdateClientCount() {
    // Because the connection is queued, clientCount is read after the server has updated its list.
    m_settings.setText(field::ClientCountLabel, QString::number(m_server.clientCount()));
}

}  // namespace korvale::shell
