/*
 * Owns the settings store, activity display, server, server control and settings window, and wires
 * them together in the constructor. FormShow runs once: it restores the main window's section,
 * reads "Config" over it, applies the log switch, writes the banner and starts the server, and the
 * start first runs the settings window's show and hide. FormClose also runs once: it saves the
 * display lines and the window section, writes placement and "Config" from the server's applied
 * settings, closes the log, then lets the settings window store if needed. Failures appear on the
 * display inside "****".
 */
#include "webservform.h"

#include "activitydisplay.h"
#include "formstorage.h"
#include "httpserver.h"
#include "inifile.h"
#include "propertieswindow.h"
#include "servercontrol.h"
#include "settings.h"
#include "settingsbag.h"

#include <QDir>
#include <QNetworkInterface>

namespace korvale::shell {

namespace {

constexpr QLatin1StringView kLogExtension{".log"};
constexpr QLatin1StringView kVendorIndent{"        "};
const QString kDisplayMemo = QStringLiteral("DisplayMemo");

// Built once; it lists the main window's "WebServForm" entries, including the display lines and
// the client count caption.
const formstorage::FormStorage& mainWindowStorage() {
    static const formstorage::FormStorage storage(
        QStringLiteral("WebServForm"),
        QStringList{QStringLiteral("DirListCheckBox.Checked"),
                    QStringLiteral("DisplayHeaderCheckBox.Checked"),
                    QStringLiteral("PortEdit.Text"), QStringLiteral("OutsideRootCheckBox.Checked"),
                    QStringLiteral("WriteLogFileCheckBox.Checked"),
                    QStringLiteral("ClientCountLabel.Caption"),
                    QStringLiteral("DisplayMemo.Lines")});
    return storage;
}

QString withVersion(QLatin1StringView text) {
    // "%ver%" is replaced regardless of case, so with version text V, "Korvale %ver%b" becomes
    // "Korvale Vb".
    return QString(text).replace(QStringLiteral("%ver%"), WebServForm::GetAppVersion(),
                                 Qt::CaseInsensitive);
}

QString ipv4Addresses() {
    QStringList addresses;
    // Only non-loopback IPv4 addresses are kept, joined by spaces; with none, the result is an
    // empty string.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            addresses.append(address.toString());
        }
    }
    return addresses.join(QLatin1Char(' '));
}

}  // namespace

QString WebServForm::GetAppVersion() {
    return QStringLiteral(KORVALE_VERSION_TEXT);
}

// The initializers depend on each other in declaration order: the base gets a trailing '/', the
// ini path builds on it, and the log path is the ini path up to its last '.' plus ".log", so
// "/opt/app/Korvale.ini" gives "/opt/app/Korvale.log". The owned objects are declared after these
// strings, and the control and window are declared after the objects they reference.
WebServForm::WebServForm(const QString& baseDir, QObject* parent)
    : QObject(parent),
      m_baseDir(QDir(baseDir).absolutePath() + QLatin1Char('/')),
      m_iniFileName(m_baseDir + kIniFileName),
      m_logFileName(m_iniFileName.left(m_iniFileName.lastIndexOf(QLatin1Char('.'))) +
                    kLogExtension),
      m_settings(std::make_unique<Settings>(m_baseDir)),
      m_display(std::make_unique<ActivityDisplay>(m_logFileName)),
      m_server(std::make_unique<httpserver::HttpServer>()),
      m_control(std::make_unique<ServerControl>(*m_settings, *m_display, *m_server)),
      m_properties(std::make_unique<PropertiesWindow>(*m_settings, m_iniFileName)) {
    // Every start shows the settings window and hides it at once; the first show restores
    // the stored settings over those just read.
    m_control->setBeforeStart([this] {
        m_properties->show();
        m_properties->hide();
    });
    m_properties->setErrorReporter([this](const QString& message) { reportFailure(message); });
}

WebServForm::~WebServForm() {
    // The display is flagged before stopping, because stop may lead to serverStopped, whose
    // handler writes to the display.
    m_display->setDestroying();
    m_server->stop();
}

QString WebServForm::caption() const {
    return withVersion(kCaption);
}

void WebServForm::setScreenSize(int width, int height) {
    m_screenWidth = width;
    m_screenHeight = height;
}

void WebServForm::reportFailure(const QString& message) {
    m_display->display(QStringLiteral("**** ") + message + QStringLiteral(" ****"));
}

void WebServForm::readConfigFile(const inifile::IniFile& ini) {
    // The screen size stays 0 by 0 unless setScreenSize was called.
    m_placement = configfile::read(ini, *m_settings, m_screenWidth, m_screenHeight);
}

void WebServForm::readConfiguration() {
    // The show and hide pair forces the settings window's one-time restore; after that it only
    // toggles visibility.
    readConfigFile(inifile::IniFile(m_iniFileName));
    m_properties->show();
    m_properties->hide();
}

void WebServForm::FormShow() {
    if (m_initialized) {
        return;
    }
    m_initialized = true;

    {
        // The window's stored section first; the "Config" values then go over it.
        const inifile::IniFile ini(m_iniFileName);
        SettingsBag bag(*m_settings);
        // The window section comes first, and the "Config" values read next overwrite any field
        // the two share.
        mainWindowStorage().restore(bag, ini);
        readConfigFile(ini);
    }
    // The stored switch asks the display to open the log, and the display's answer replaces the
    // check.
    if (m_settings->checked(field::WriteLogFileCheckBox)) {
        m_settings->setChecked(field::WriteLogFileCheckBox,
                               m_display->writeLogFileCheckBoxClick(true));
    }
    // Reset because the restored caption holds the count from the previous run.
    m_settings->setText(field::ClientCountLabel, QStringLiteral("0"));
    m_display->clear();
    m_display->display(withVersion(kBanner) + kCredit);
    m_display->display(kVendorIndent + QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));
    m_display->display(QStringLiteral("My IP addresses: ") + ipv4Addresses());
    // This start runs the before-start hook, so the settings window's section is restored over the
    // fields just read.
    m_control->StartButtonClick();
}

void WebServForm::FormClose() {
    if (m_closed) {
        return;
    }
    m_closed = true;

    SettingsBag bag(*m_settings);
    // The display's lines are copied into the DisplayMemo field so that the window section saves
    // them.
    m_settings->setLines(kDisplayMemo, m_display->lines());
    QString error;
    // A failed store is reported and the close goes on with the remaining steps.
    if (!mainWindowStorage().storeToFile(bag, m_iniFileName, true, &error)) {
        reportFailure(error);
    }

    inifile::IniFile ini(m_iniFileName);
    // The folders, default document and port are taken from what the last start applied, so field
    // edits made since then are not written.
    configfile::write(ini, m_placement, *m_settings, m_control->serverSettings());
    if (!ini.save(true)) {
        reportFailure(ini.errorString());
    }
    m_display->closeActivityLog();
    // Runs last, after the log is closed; it stores the settings window's fields only when they
    // were restored and never stored.
    m_properties->destroy();
}

}  // namespace korvale::shell
