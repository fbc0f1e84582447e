#pragma once

#include "console/propertiessection.h"
#include "console/servercontrol.h"
#include "console/usersfilekeeper.h"
#include "console/windowplacement.h"

#include <QObject>
#include <QString>

namespace korvale::inifile {
class IniFile;
}
namespace korvale::httpserver {
class HttpServer;
}
namespace korvale::accounts {
class UsersTable;
}
namespace korvale::settings {
class Settings;
}

namespace korvale::console {

class ActivityDisplay;

// The program's version as shown in the banner and by --version.
QString programVersion();

// What the operator's console does, without a window: start-up from Korvale.ini, the banner,
// server control, the settings dialog's section, and the orderly end. A desktop window or the
// headless console is a view of it.
class ConsoleModel : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1StringView kIniFileName{"Korvale.ini"};
    static constexpr QLatin1StringView kTitle{"Korvale - Light Web Media Server %ver%b"};
    static constexpr QLatin1StringView kBanner{"Korvale %ver%b"};
    static constexpr QLatin1StringView kCredit{
        "    [Light Web Media Server, a personal media cloud]"};

    // Korvale.ini and Korvale.log in `baseDir`.
    static QString iniFilePath(const QString& baseDir);
    static QString logFilePath(const QString& baseDir);

    ConsoleModel(QString iniFileName, settings::Settings& settings, ActivityDisplay& display,
                 httpserver::HttpServer& server, accounts::UsersTable& users,
                 QObject* parent = nullptr);
    ~ConsoleModel() override;

    ServerControl& serverControl() { return m_control; }
    const QString& iniFileName() const { return m_iniFileName; }
    QString windowTitle() const;
    // The users file as the settings name it now.
    QString usersFile() const;

    // Screen size for centring the window; none when headless.
    void setScreenSize(int width, int height);

    // The settings and users a start would use, without starting anything (for operator
    // commands): "Config", then the settings dialog's section, then the users file.
    void loadConfiguration();
    // SIGHUP: reads Korvale.ini's "Config" and settings sections again (checked as at start;
    // a changed port restarts the listener) and users.txt when it changed on disk.
    void reloadFiles();

    // Reads Korvale.ini, opens the log, shows the banner, loads the users and starts the
    // server. Later calls do nothing.
    void start();
    // A setting given on the command line (a port, the certificate files): taken after the
    // stored settings, as typing it into its field before the start would be, and so kept at
    // exit.
    void setOverride(settings::Setting setting, const QString& value) {
        m_overrides.insert(setting, value);
    }
    // The log file switched on from the command line, as ticking its box before the start
    // would, and so kept at exit.
    void setLogOverride() { m_logOverride = true; }
    // --reset-users: a missing users.txt starts with the shipped accounts even where the base
    // folder shows it had users.
    void setResetUsers() { m_usersFile.setResetOnPurpose(true); }
    // "Log file: on, PATH" or how to switch it on: one of the start lines.
    QString logFileLine() const;
    // The operator closes the console: the window section, the placement and "Config", and
    // the settings dialog's section when owed, are written; the log is closed. The server goes
    // with the program. False when a file could not be written (fileNotWritten() told why).
    bool close();
    // The end of a run whose server never listened (headless, nothing left to do): no file is
    // written, as the files may be another running server's; the log is closed.
    void abandon();
    // The operator confirms the settings dialog: its section and the users file are written.
    // False when a file could not be written.
    bool storeProperties();

    // The main window's placement ("WindowMain").
    const WindowPlacement& placement() const { return m_placement; }
    void setPlacement(const WindowPlacement& placement) { m_placement = placement; }
    // The settings dialog's placement, kept with its section; nothing until one was stored.
    const std::optional<WindowPlacement>& propertiesPlacement() const {
        return m_properties.placement();
    }
    void setPropertiesPlacement(const WindowPlacement& placement) {
        m_properties.setPlacement(placement);
    }

Q_SIGNALS:
    // Korvale.ini or users.txt could not be written: which file, where, why, and where the
    // users table was kept instead. The same text is on the activity display.
    void fileNotWritten(const QString& message);
    // The users table was read again from users.txt while the program ran.
    void usersReloaded();

private:
    void readPlacement(const inifile::IniFile& ini);
    void writePlacement(inifile::IniFile& ini) const;
    // The settings dialog's section over the settings, then the users file, once.
    void restoreProperties();
    void loadUsers();
    bool saveUsers();
    // "**** message ****", as program-level failures are shown.
    void reportFailure(const QString& message);
    // Korvale.ini could not be written for `reason`.
    void reportIniNotWritten(const QString& reason);
    void reportNotWritten(const QString& message);
    void warnShippedPasswords();
    void applyOverrides();

    QString m_iniFileName;
    settings::Settings& m_settings;
    ActivityDisplay& m_display;
    httpserver::HttpServer& m_server;
    accounts::UsersTable& m_users;
    ServerControl m_control;
    PropertiesSection m_properties;
    UsersFileKeeper m_usersFile;
    bool m_started = false;
    QHash<settings::Setting, QString> m_overrides;
    bool m_logOverride = false;
    bool m_closed = false;
    bool m_allWritten = true;
    QString m_lastNotWritten;
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    WindowPlacement m_placement;
};

}  // namespace korvale::console
