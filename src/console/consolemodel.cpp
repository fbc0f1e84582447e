#include "console/consolemodel.h"

#include "accounts/usersfile.h"
#include "console/activitydisplay.h"
#include "console/settingschecks.h"
#include "platform/httpserver/httpserver.h"
#include "platform/inifile/inifile.h"
#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkInterface>

namespace korvale::console {

namespace {

using settings::Section;
using settings::Setting;

constexpr QLatin1StringView kLogExtension{".log"};
constexpr QLatin1StringView kVendorIndent{"        "};
const QString kWindowMain = QStringLiteral("WindowMain");

QString withVersion(QLatin1StringView text) {
    return QString(text).replace(QStringLiteral("%ver%"), programVersion(), Qt::CaseInsensitive);
}

QString ipv4Addresses() {
    QStringList addresses;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            addresses.append(address.toString());
        }
    }
    return addresses.join(QLatin1Char(' '));
}

}  // namespace

QString programVersion() {
    return QStringLiteral(KORVALE_VERSION_TEXT);
}

QString ConsoleModel::iniFilePath(const QString& baseDir) {
    return QDir(baseDir).absolutePath() + QLatin1Char('/') + kIniFileName;
}

QString ConsoleModel::logFilePath(const QString& baseDir) {
    const QString ini = iniFilePath(baseDir);
    return ini.left(ini.lastIndexOf(QLatin1Char('.'))) + kLogExtension;
}

ConsoleModel::ConsoleModel(QString iniFileName, settings::Settings& settings,
                           ActivityDisplay& display, httpserver::HttpServer& server,
                           accounts::UsersTable& users, QObject* parent)
    : QObject(parent),
      m_iniFileName(std::move(iniFileName)),
      m_settings(settings),
      m_display(display),
      m_server(server),
      m_users(users),
      m_control(settings, display, server),
      m_properties(settings, m_iniFileName),
      m_usersFile(users, display) {
    m_properties.setErrorReporter([this](const QString& reason) { reportIniNotWritten(reason); });
    m_usersFile.setSpareFolder(QFileInfo(m_iniFileName).absolutePath());
    connect(&m_usersFile, &UsersFileKeeper::reloaded, this, &ConsoleModel::usersReloaded);
}

ConsoleModel::~ConsoleModel() {
    m_display.setDestroying();
    m_server.stop();
}

QString ConsoleModel::windowTitle() const {
    return withVersion(kTitle);
}

QString ConsoleModel::usersFile() const {
    return accounts::usersFilePath(m_settings.text(Setting::TemplateFolder));
}

void ConsoleModel::setScreenSize(int width, int height) {
    m_screenWidth = width;
    m_screenHeight = height;
}

void ConsoleModel::reportFailure(const QString& message) {
    m_display.failure(message);
}

void ConsoleModel::reportNotWritten(const QString& message) {
    m_allWritten = false;
    // Korvale.ini has three writers at the end: one line for one fault.
    if (m_closed && message == m_lastNotWritten) {
        return;
    }
    m_lastNotWritten = message;
    reportFailure(message);
    Q_EMIT fileNotWritten(message);
}

void ConsoleModel::reportIniNotWritten(const QString& reason) {
    reportNotWritten(QStringLiteral("Unable to write %1 (%2): %3")
                         .arg(QFileInfo(m_iniFileName).fileName(), m_iniFileName, reason));
}

void ConsoleModel::readPlacement(const inifile::IniFile& ini) {
    WindowPlacement p;
    p.width = ini.readInteger(kWindowMain, QStringLiteral("Width"), p.width);
    p.height = ini.readInteger(kWindowMain, QStringLiteral("Height"), p.height);
    // Without a screen (headless) the window has no place to be centred in.
    p.top = ini.readInteger(kWindowMain, QStringLiteral("Top"),
                            m_screenHeight > 0 ? (m_screenHeight - p.height) / 2 : 0);
    p.left = ini.readInteger(kWindowMain, QStringLiteral("Left"),
                             m_screenWidth > 0 ? (m_screenWidth - p.width) / 2 : 0);
    m_placement = p;
}

void ConsoleModel::writePlacement(inifile::IniFile& ini) const {
    ini.writeInteger(kWindowMain, QStringLiteral("Top"), m_placement.top);
    ini.writeInteger(kWindowMain, QStringLiteral("Left"), m_placement.left);
    ini.writeInteger(kWindowMain, QStringLiteral("Width"), m_placement.width);
    ini.writeInteger(kWindowMain, QStringLiteral("Height"), m_placement.height);
}

void ConsoleModel::loadUsers() {
    m_usersFile.load(usersFile());
}

bool ConsoleModel::saveUsers() {
    QString problem;
    if (!m_usersFile.save(usersFile(), &problem)) {
        reportNotWritten(problem);
        return false;
    }
    return true;
}

void ConsoleModel::reloadFiles() {
    const std::shared_ptr<const settings::SettingsSnapshot> before = m_settings.snapshot();
    {
        const inifile::IniFile ini(m_iniFileName);
        m_settings.restore(ini, Section::Config);
        m_settings.restore(ini, Section::Properties);
        m_settings.restoreHandEditedConfig(ini);
    }
    applyOverrides();
    for (const QString& line : settingProblems(m_settings)) {
        m_display.display(line);
    }
    m_display.display(QStringLiteral("Settings read again from ") + m_iniFileName);
    m_usersFile.reload();
    // A new port needs a new listener, as Stop and Start would give it; the start reads the
    // certificate too. Otherwise the running server takes the settings read (the folders its
    // file serving shares with the routes) and the certificate alone is read again.
    const std::shared_ptr<const settings::SettingsSnapshot> after = m_settings.snapshot();
    const bool listenersChanged = after->port() != before->port() ||
                                  after->httpsPort() != before->httpsPort() ||
                                  after->redirectHttpToHttps() != before->redirectHttpToHttps();
    if (listenersChanged && m_control.running()) {
        m_control.stop();
        m_control.start();
    } else {
        m_control.applySettings();
        m_control.reloadCertificate();
    }
}

void ConsoleModel::restoreProperties() {
    if (m_properties.restoreOnce()) {
        loadUsers();
    }
}

bool ConsoleModel::storeProperties() {
    const bool stored = m_properties.store();
    return saveUsers() && stored;
}

void ConsoleModel::loadConfiguration() {
    {
        const inifile::IniFile ini(m_iniFileName);
        readPlacement(ini);
        m_settings.restore(ini, Section::Config);
    }
    restoreProperties();
}

void ConsoleModel::start() {
    if (m_started) {
        return;
    }
    m_started = true;

    {
        // The window's section first; "Config" then goes over it.
        const inifile::IniFile ini(m_iniFileName);
        m_settings.restore(ini, Section::MainWindow);
        readPlacement(ini);
        m_settings.restore(ini, Section::Config);
    }
    if (m_logOverride) {
        m_settings.setWriteLogFile(true);
    }
    if (m_settings.isOn(Setting::WriteLogFile)) {
        m_settings.setWriteLogFile(m_display.switchLogFile(true));
    }
    m_display.clear();
    m_display.display(withVersion(kBanner) + kCredit);
    m_display.display(kVendorIndent + QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));
    m_display.display(QStringLiteral("My IP addresses: ") + ipv4Addresses());
    // The settings dialog's section over all that, then the users it names.
    restoreProperties();
    applyOverrides();
    for (const QString& line : settingProblems(m_settings)) {
        m_display.display(line);
    }
    m_display.display(logFileLine());
    if (!m_usersFile.lostUsers().isEmpty()) {
        // Serving would let nobody in, and a start must not look like one that worked: the
        // last lines say what to do.
        for (const QString& line : m_usersFile.lostUsers()) {
            m_display.display(line);
        }
        return;
    }
    m_control.start();
    // After a failed start the lines end with why: the warnings would bury it.
    if (m_server.isListening()) {
        warnShippedPasswords();
    }
}

QString ConsoleModel::logFileLine() const {
    const QString path = logFilePath(m_settings.baseDir());
    return m_settings.isOn(Setting::WriteLogFile)
               ? QStringLiteral("Log file: on, %1").arg(path)
               : QStringLiteral(
                     "Log file: off (korvale --log, or LogToFile=1 in Korvale.ini, "
                     "turns it on: %1)")
                     .arg(path);
}

void ConsoleModel::applyOverrides() {
    for (auto it = m_overrides.cbegin(); it != m_overrides.cend(); ++it) {
        m_settings.setText(it.key(), it.value());
    }
}

// An account that still logs in with the password it shipped with is open to anyone who has
// read the README.
void ConsoleModel::warnShippedPasswords() {
    const accounts::DefaultAccounts shipped;
    const std::pair<QString, QString> accounts[] = {
        {QStringLiteral("admin"), shipped.adminPassword},
        {QStringLiteral("guest"), shipped.guestPassword},
    };
    for (const auto& [name, password] : accounts) {
        if (m_users.checkUserPassword(name, password)) {
            m_display.display(
                QStringLiteral("Warning: the account %1 still has its shipped password; set a new "
                               "one with korvale --set-password %1")
                    .arg(name));
        }
    }
}

void ConsoleModel::abandon() {
    if (m_closed) {
        return;
    }
    m_closed = true;
    m_display.closeActivityLog();
}

bool ConsoleModel::close() {
    if (m_closed) {
        return m_allWritten;
    }
    m_closed = true;
    m_lastNotWritten.clear();

    // Three rewrites, as each part of the file has its own writer; each reports its failure.
    m_settings.setActivityLines(m_display.lines());
    {
        inifile::IniFile ini(m_iniFileName);
        m_settings.store(ini, Section::MainWindow, {}, {.clientCount = m_control.clientCount()});
        if (!ini.save(true)) {
            reportIniNotWritten(ini.errorString());
        }
    }
    {
        inifile::IniFile ini(m_iniFileName);
        // Without a screen there is no window whose place could have changed: the place a
        // window last had stays for the next windowed run.
        if (m_screenWidth > 0) {
            writePlacement(ini);
        }
        // The folders, default document and port as the server holds them.
        const httpserver::HttpServerSettings& inUse = m_control.serverSettings();
        m_settings.store(ini, Section::Config,
                         {{Setting::DocumentFolder, inUse.docRoot},
                          {Setting::DefaultDocument, inUse.defaultDoc},
                          {Setting::TemplateFolder, inUse.templateDir},
                          {Setting::Port, inUse.port}});
        if (!ini.save(true)) {
            reportIniNotWritten(ini.errorString());
        }
    }
    if (m_properties.storeOwedAtExit()) {
        storeProperties();
    }
    // Last, so that the log holds a failure to write the files.
    m_display.closeActivityLog();
    return m_allWritten;
}

}  // namespace korvale::console
