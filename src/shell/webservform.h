#pragma once

#include "configfile.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace korvale::inifile {
class IniFile;
}
namespace korvale::httpserver {
class HttpHandler;
class HttpServer;
}  // namespace korvale::httpserver

namespace korvale::shell {

class ActivityDisplay;
class PropertiesWindow;
class ServerControl;
class Settings;

// The main window's logic, without the window: start-up, the configuration file, the
// activity display, server control and the orderly end. A desktop window or the headless
// console is a view of it.
class WebServForm : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1StringView kIniFileName{"Korvale.ini"};
    static constexpr QLatin1StringView kCaption{"Korvale - Light Web Media Server %ver%b"};
    static constexpr QLatin1StringView kBanner{"Korvale %ver%b"};
    static constexpr QLatin1StringView kCredit{
        "    [Light Web Media Server, a personal media cloud]"};

    // FormCreate: `baseDir` holds the configuration, the log and the web data.
    explicit WebServForm(const QString& baseDir, QObject* parent = nullptr);
    ~WebServForm() override;

    Settings& settings() { return *m_settings; }
    ActivityDisplay& display() { return *m_display; }
    httpserver::HttpServer& server() { return *m_server; }
    ServerControl& serverControl() { return *m_control; }
    PropertiesWindow& properties() { return *m_properties; }

    const QString& FIniFileName() const { return m_iniFileName; }
    const QString& FLogFileName() const { return m_logFileName; }
    QString caption() const;
    static QString GetAppVersion();

    // Screen size for centring the window; none when headless.
    void setScreenSize(int width, int height);

    // Reads the configuration into the fields and restores the stored settings, as a start
    // does, without starting anything (for operator commands).
    void readConfiguration();

    // First show: reads the configuration, opens the log, displays the banner and starts
    // the server. Later calls do nothing.
    void FormShow();
    // The operator closes the main window: placement, "Config" and the window sections are
    // written, the log is closed. The server goes with the program.
    void FormClose();

    const WindowPlacement& placement() const { return m_placement; }
    void setPlacement(const WindowPlacement& placement) { m_placement = placement; }

private:
    void readConfigFile(const inifile::IniFile& ini);
    // "**** message ****", as program-level failures are shown.
    void reportFailure(const QString& message);

    QString m_baseDir;
    QString m_iniFileName;
    QString m_logFileName;
    bool m_initialized = false;
    bool m_closed = false;
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    WindowPlacement m_placement;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<ActivityDisplay> m_display;
    std::unique_ptr<httpserver::HttpServer> m_server;
    std::unique_ptr<ServerControl> m_control;
    std::unique_ptr<PropertiesWindow> m_properties;
};

}  // namespace korvale::shell
