/*
 * Builds the operator's window and keeps it in step with the application's settings and server
 * state in both directions. Edits in the port field and the switches are written to the settings.
 * Changes to the settings come back through showSetting, which only touches a control whose value
 * differs, so nothing loops. The server's running and client-count signals lock controls and
 * update the count. closeEvent saves placements, ends editing in the settings window and closes
 * the application. File-write failures raised while it closes are gathered and shown in one box.
 */
#include "ui/mainwindow.h"

#include "app/korvaleapp.h"
#include "console/activitydisplay.h"
#include "console/consolemodel.h"
#include "console/servercontrol.h"
#include "ui/activityview.h"
#include "ui/propertieswindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace korvale::ui {

using settings::Setting;

MainWindow::MainWindow(app::KorvaleApp& app, QWidget* parent) : QWidget(parent), m_app(app) {
    setObjectName(QStringLiteral("WebServForm"));
    setWindowTitle(app.console().windowTitle());
    resize(744, 307);

    m_port = new QLineEdit;
    m_port->setObjectName(QStringLiteral("PortEdit"));
    m_port->setMaximumWidth(90);
    // textEdited fires only for typing, not for setText, so showSetting writing the port back does
    // not write it to the settings again.
    connect(m_port, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_app.settings().setText(Setting::Port, text); });
    m_start = new QPushButton(QStringLiteral("&Start"));
    m_stop = new QPushButton(QStringLiteral("St&op"));
    m_clear = new QPushButton(QStringLiteral("&Clear"));
    m_propertiesButton = new QPushButton(QStringLiteral("Properties"));
    m_clientCount = new QLabel(QStringLiteral("0"));
    m_clientCount->setObjectName(QStringLiteral("ClientCountLabel"));
    m_clientCount->setMinimumWidth(40);

    // addSwitch writes each switch to the settings, except the log switch, which gets its own
    // handler below.
    m_outsideRoot = addSwitch(Setting::AllowOutsideRoot, QStringLiteral("Allow Outside Root"));
    m_writeLog = addSwitch(Setting::WriteLogFile, QStringLiteral("Write to log file"));
    m_dirList = addSwitch(Setting::AllowDirectoryListing, QStringLiteral("Allow Dir List"));
    m_displayHeader = addSwitch(Setting::DisplayRequestHeaders, QStringLiteral("Display Header"));
    // The log switch opens or closes the log, and shows whether that worked.
    connect(m_writeLog, &QCheckBox::toggled, this, [this](bool on) {
        // The setting records whether the log actually opened, not what was asked for. Setting the
        // box back emits toggled again, so this handler runs once more with the corrected state.
        const bool open = m_app.display().switchLogFile(on);
        m_app.settings().setWriteLogFile(open);
        if (m_writeLog->isChecked() != open) {
            m_writeLog->setChecked(open);
        }
    });

    m_activity = new ActivityView(app.display());
    m_activity->setObjectName(QStringLiteral("DisplayMemo"));

    auto* logo = new QLabel;
    logo->setPixmap(QPixmap(QStringLiteral(":/site/wwwRoot/logo256x256.jpg")));
    logo->setScaledContents(true);
    logo->setFixedSize(kLogoWidth, kLogoWidth);

    auto* controls = new QGridLayout;
    auto* portLabel = new QLabel(QStringLiteral("Port"));
    portLabel->setBuddy(m_port);
    controls->addWidget(portLabel, 0, 0);
    controls->addWidget(m_port, 0, 1);
    controls->addWidget(m_start, 0, 2);
    controls->addWidget(m_stop, 0, 3);
    controls->addWidget(m_clear, 0, 4);
    controls->addWidget(m_propertiesButton, 0, 5);
    controls->addWidget(new QLabel(QStringLiteral("Clients:")), 1, 0);
    controls->addWidget(m_clientCount, 1, 1);
    controls->addWidget(m_outsideRoot, 1, 2, 1, 2);
    controls->addWidget(m_writeLog, 1, 4, 1, 2);
    controls->addWidget(m_dirList, 2, 2, 1, 2);
    controls->addWidget(m_displayHeader, 2, 4, 1, 2);
    controls->setColumnStretch(6, 1);

    auto* top = new QHBoxLayout;
    top->addLayout(controls, 1);
    top->addWidget(logo);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_activity, 1);

    m_properties = new PropertiesWindow(app, this);

    connect(m_start, &QPushButton::clicked, this, &MainWindow::startServer);
    connect(m_stop, &QPushButton::clicked, this,
            [this] { m_app.console().serverControl().stop(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { m_app.display().clear(); });
    connect(m_propertiesButton, &QPushButton::clicked, this, [this] {
        m_properties->show();
        m_properties->raise();
        m_properties->activateWindow();
    });
    // The error box is parented to the settings window while that window is shown, so it appears
    // over the window the operator is using.
    m_tellFailure = [this](const QString& text) {
        QWidget* parent = m_properties->isVisible() ? static_cast<QWidget*>(m_properties) : this;
        QMessageBox::critical(parent, windowTitle(), text);
    };
    connect(&app.console(), &console::ConsoleModel::fileNotWritten, this,
            &MainWindow::onFileNotWritten);
    // The grid shows the table as read again: rows kept from before would edit other users.
    connect(&app.console(), &console::ConsoleModel::usersReloaded, m_properties,
            &PropertiesWindow::reloadUsers);
    connect(&app.settings(), &settings::Settings::changed, this, &MainWindow::showSetting);
    connect(&app.console().serverControl(), &console::ServerControl::runningChanged, this,
            &MainWindow::lockWhileRunning);
    connect(&app.console().serverControl(), &console::ServerControl::clientCountChanged, this,
            [this](int count) { m_clientCount->setText(QString::number(count)); });
    // Fills the controls from the settings once at start, since `changed` only reports later
    // changes.
    for (const Setting s :
         {Setting::Port, Setting::AllowOutsideRoot, Setting::WriteLogFile,
          Setting::AllowDirectoryListing, Setting::DisplayRequestHeaders}) {
        showSetting(s);
    }
}

MainWindow::~MainWindow() {
    // This runs before QWidget's destructor deletes the child widgets, so the display is told
    // while the ActivityView that follows it still exists.
    m_app.display().setDestroying();
}

QCheckBox* MainWindow::addSwitch(Setting setting, const QString& caption) {
    auto* box = new QCheckBox(caption);
    // The log switch gets no setSwitch handler here. Its toggled handler in the constructor opens
    // the log and stores the outcome.
    if (setting == Setting::WriteLogFile) {
        return box;
    }
    connect(box, &QCheckBox::toggled, this,
            [this, setting](bool on) { m_app.settings().setSwitch(setting, on); });
    return box;
}

QCheckBox* MainWindow::switchBox(Setting setting) const {
    switch (setting) {
        case Setting::AllowOutsideRoot:
            return m_outsideRoot;
        case Setting::WriteLogFile:
            return m_writeLog;
        case Setting::AllowDirectoryListing:
            return m_dirList;
        case Setting::DisplayRequestHeaders:
            return m_displayHeader;
        // The port and every other setting have no check box; callers treat nullptr as "not a
        // switch".
        default:
            return nullptr;
    }
}

void MainWindow::showSetting(Setting setting) {
    const settings::Settings& s = m_app.settings();
    if (setting == Setting::Port) {
        if (m_port->text() != s.text(Setting::Port)) {
            m_port->setText(s.text(Setting::Port));
        }
    } else if (QCheckBox* box = switchBox(setting)) {
        if (box->isChecked() != s.isOn(setting)) {
            // setChecked would emit toggled and write the value back to the settings. For the log
            // switch it would also open or close the log, so signals are blocked while the box
            // only follows the setting.
            const QSignalBlocker quiet(box);
            box->setChecked(s.isOn(setting));
        }
    }
}

void MainWindow::lockWhileRunning(bool running) {
    // Only the settings listed by ServerControl are locked. Start and Stop are always set opposite
    // each other below.
    for (const Setting s : console::ServerControl::settingsLockedWhileRunning()) {
        if (s == Setting::Port) {
            m_port->setEnabled(!running);
        } else if (QCheckBox* box = switchBox(s)) {
            box->setEnabled(!running);
        }
    }
    m_start->setEnabled(!running);
    m_stop->setEnabled(running);
}

void MainWindow::startServer() {
    // The settings window goes away while the server takes its values (nothing is stored).
    m_properties->hide();
    m_app.console().serverControl().start();
}

void MainWindow::startConsole() {
    if (m_started) {
        return;
    }
    // Set before any work, so a call that comes back into this method during the work still does
    // nothing.
    m_started = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The screen size is given to the console before m_app.start(); the window placement is
        // read from the console only after that.
        m_app.console().setScreenSize(area.width(), area.height());
    }
    m_app.start();
    // The grid is refilled after the start, so it shows the table as it was loaded then.
    m_properties->reloadUsers();
    const console::WindowPlacement& p = m_app.console().placement();
    resize(p.width, p.height);
    move(p.left, p.top);
    // Lines written during the start appear now, rather than at the view's next refresh tick
    // (kRefreshMs, 40 ms).
    m_activity->flush();
}

void MainWindow::onFileNotWritten(const QString& message) {
    // While the application closes, failures are kept so that they can be shown together after the
    // files are written.
    if (m_closing) {
        m_closeFailures.append(message);
    } else {
        m_tellFailure(message);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Runs the shutdown only once, even if close events come again.
    if (!m_closed) {
        m_closed = true;
        m_closing = true;
        console::WindowPlacement p;
        p.width = width();
        p.height = height();
        p.top = y();
        p.left = x();
        m_app.console().setPlacement(p);
        // The settings window's place is stored only while it is shown. When it is hidden, the
        // place stored at its own last close stays.
        if (m_properties->isVisible()) {
            m_properties->keepPlacement();
        }
        // A half-entered new user is dropped here, and its message is added to the close failures.
        const QString dropped = m_properties->finishEditing();
        if (!dropped.isEmpty()) {
            m_closeFailures.append(dropped);
        }
        m_properties->hide();
        m_app.close();
        m_closing = false;
        // Before the program ends: what was not written, where, and where the users went.
        if (!m_closeFailures.isEmpty()) {
            // Messages are separated by blank lines, for example "A not written" and "B not
            // written" become one box with both.
            m_tellFailure(m_closeFailures.join(QStringLiteral("\n\n")));
        }
        Q_EMIT closed();
    }
    event->accept();
}

}  // namespace korvale::ui
