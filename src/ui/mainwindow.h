#pragma once

#include "settings/settings.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvale::app {
class KorvaleApp;
}

namespace korvale::ui {

class ActivityView;
class PropertiesWindow;

// The operator's console: port, the four switches, start, stop, clear, the client count, the
// settings window and the activity display. A view of the console model; closing it ends the
// program as SIGTERM does a run without a window.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLogoWidth = 128;

    explicit MainWindow(app::KorvaleApp& app, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Reads the configuration, places the window and starts the server; later calls do nothing.
    void startConsole();

    QLineEdit* portEdit() const { return m_port; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* clearButton() const { return m_clear; }
    QPushButton* propertiesButton() const { return m_propertiesButton; }
    QLabel* clientCount() const { return m_clientCount; }
    QCheckBox* switchBox(settings::Setting setting) const;
    ActivityView* activityView() const { return m_activity; }
    PropertiesWindow* propertiesWindow() const { return m_properties; }

    // How a file that could not be written is shown: an error box unless replaced. At close,
    // every such fault of the close is shown in one box before the program ends.
    void setFailureNotice(std::function<void(const QString& text)> tell) {
        m_tellFailure = std::move(tell);
    }

Q_SIGNALS:
    // The window was closed and the console has written its files.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QCheckBox* addSwitch(settings::Setting setting, const QString& caption);
    void showSetting(settings::Setting setting);
    void lockWhileRunning(bool running);
    void startServer();
    void onFileNotWritten(const QString& message);

    app::KorvaleApp& m_app;
    QLineEdit* m_port = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_propertiesButton = nullptr;
    QLabel* m_clientCount = nullptr;
    QCheckBox* m_outsideRoot = nullptr;
    QCheckBox* m_writeLog = nullptr;
    QCheckBox* m_dirList = nullptr;
    QCheckBox* m_displayHeader = nullptr;
    ActivityView* m_activity = nullptr;
    PropertiesWindow* m_properties = nullptr;
    bool m_started = false;
    bool m_closed = false;
    bool m_closing = false;
    QStringList m_closeFailures;
    std::function<void(const QString&)> m_tellFailure;
};

}  // namespace korvale::ui
