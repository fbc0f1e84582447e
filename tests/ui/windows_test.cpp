/*
 * Drives the whole program through its windows. Before each test, `init` gives it a fresh
 * temporary base folder with the default site installed, writes a free port to Korvale.ini, and
 * opens a KorvaleApp with its MainWindow started and shown. Tests click buttons, type into fields
 * and the users grid, then check widgets, the activity view, Korvale.ini, users.txt and HTTP
 * answers got through QNetworkAccessManager or curl. `closeProgram` runs the window's orderly
 * close, while `endProgramAbruptly` drops the objects without it, so tests can tell what is
 * written at exit from what is written as they go. Questions and notices are routed to lambdas, so
 * no modal box stops the run.
 */
#include "accounts/userstable.h"
#include "app/defaultsite.h"
#include "app/korvaleapp.h"
#include "console/activitydisplay.h"
#include "console/consolemodel.h"
#include "platform/inifile/inifile.h"
#include "settings/settings.h"
#include "support/ports.h"
#include "ui/activityview.h"
#include "ui/mainwindow.h"
#include "ui/propertieswindow.h"
#include "ui/userstablemodel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <memory>

using korvale::settings::Setting;
using korvale::ui::MainWindow;
using korvale::ui::PropertiesWindow;
using korvale::ui::UsersTableModel;

namespace {

// One HTTP answer. `status` stays 0 when the reply carries no status code, since an empty
// attribute converts to 0.
struct Reply {
    int status = 0;
    QByteArray body;
};

}  // namespace

// Each private slot below is a test; QtTest runs `init` before and `cleanup` after each one, and
// data functions (the `_data` suffix) give rows to the test of the same name.
class WindowsTest : public QObject {
    Q_OBJECT

private:
    // Held by pointer so `init` can replace it for each test; the program and window use its path,
    // so they are dropped before it is.
    std::unique_ptr<QTemporaryDir> m_base;
    std::unique_ptr<korvale::app::KorvaleApp> m_app;
    std::unique_ptr<MainWindow> m_window;
    // The HTTP port written to Korvale.ini before the program opens; every `request` targets it.
    quint16 m_port = 0;
    // One manager for all requests of a test; replies are parented to it until deleted.
    QNetworkAccessManager m_net;

    QString path(const QString& relative) const { return m_base->filePath(relative); }
    QString docFolder() const { return path(QStringLiteral("WebServData/wwwRoot")); }

    // Opens Korvale.ini in the base folder, changes one key and saves. Tests call this while no
    // program is open, since a closing window writes its own values.
    void writeIni(const QString& section, const QString& key, const QString& value) {
        korvale::inifile::IniFile ini(path(QStringLiteral("Korvale.ini")));
        ini.writeString(section, key, value);
        QVERIFY(ini.save(true));
    }

    // A fresh program on the same base folder, window shown and server started. One still open
    // (a failed check ended a test early) ends first, its window before the program it shows.
    void openProgram() {
        endProgramAbruptly();
        // The program reads Korvale.ini from this base folder, so values written with `writeIni`
        // beforehand take effect here.
        m_app = std::make_unique<korvale::app::KorvaleApp>(m_base->path());
        m_window = std::make_unique<MainWindow>(*m_app);
        // The console is started before the window is shown; `init` then expects the server to be
        // listening.
        m_window->startConsole();
        m_window->show();
    }

    // `close()` runs the window's close handling, which the tests show writes placement, switches
    // and form fields to Korvale.ini. Only then are the objects destroyed, window first.
    void closeProgram() {
        if (m_window) {
            m_window->close();
        }
        // Safe to call twice: a test that already closed the program leaves both pointers null for
        // `cleanup`.
        m_window.reset();
        m_app.reset();
    }

    // The program ends without closing its window (killed, or the power went): nothing is
    // written at exit.
    void endProgramAbruptly() {
        m_window.reset();
        m_app.reset();
    }

    // curl's standard output; the event loop serves while it runs.
    static QByteArray curl(const QStringList& arguments) {
        // `-sS` keeps curl quiet but for errors, and `--max-time 20` bounds each transfer.
        QProcess tool;
        tool.start(
            QStringLiteral("curl"),
            QStringList{QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20")} +
                arguments);
        QSignalSpy done(&tool, &QProcess::finished);
        // `QSignalSpy::wait` runs the event loop, so the server in this same thread answers curl
        // while this waits. After 30 s curl is killed and reaped.
        if (!done.wait(30000)) {
            tool.kill();
            tool.waitForFinished();
        }
        // Error output is appended so a failed check prints curl's message with the rest.
        return tool.readAllStandardOutput() + tool.readAllStandardError();
    }

    // A GET, or a form POST when `postBody` is given. The server runs in this thread, so the wait
    // below must spin the event loop for it to answer.
    Reply request(const QString& target, const QByteArray& postBody = {}) {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(target)));
        QNetworkReply* reply = nullptr;
        // Null, not empty, chooses GET: the default `{}` is a null QByteArray, while
        // `QByteArray("")` would send an empty POST.
        if (postBody.isNull()) {
            reply = m_net.get(req);
        } else {
            req.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded"));
            reply = m_net.post(req, postBody);
        }
        // The spy is created before checking `isFinished`, so a finish signalled between the two
        // is not missed. A reply already finished is not waited on at all.
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!reply->isFinished()) {
            done.wait(20000);
        }
        Reply r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = reply->readAll();
        // The reply belongs to `m_net`; it is freed on a later pass of the event loop, after its
        // body has been read here.
        reply->deleteLater();
        return r;
    }

    // Flushes the activity view before reading its text. Tests call this right after `display()`
    // or a request and compare what it returns at once.
    QString viewText() {
        m_window->activityView()->flush();
        return m_window->activityView()->toPlainText();
    }

    // The grid navigator's actions by name: first, prior, next, last, insert, delete, edit, post
    // and cancel, as `navigatorShowsWhatCanAct` lists them.
    QAction* navigatorAction(const QString& name) {
        return m_window->propertiesWindow()->navigatorAction(name);
    }

    QString usersFile() const { return path(QStringLiteral("WebServData/Template/users.txt")); }
    static QByteArray readFile(const QString& name) {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The settings window shown, its questions answered with `answer` and its notices kept.
    PropertiesWindow* openProperties(QStringList* questions, bool* answer, QStringList* notices) {
        // The question lambda reads `*answer` at each call, so a test can change its answer
        // between rows, as `createUserDirectoryQuestion` does.
        PropertiesWindow* props = m_window->propertiesWindow();
        props->setQuestion([questions, answer](const QString& text) {
            questions->append(text);
            return *answer;
        });
        // One collector for both windows, so notices from the settings window and failures from
        // the main window land in one list, in the order they came.
        const auto keep = [notices](const QString& text) { notices->append(text); };
        props->setNotice(keep);
        m_window->setFailureNotice(keep);
        QTest::mouseClick(m_window->propertiesButton(), Qt::LeftButton);
        return props;
    }

    // The open cell editor of the users grid, as a line edit.
    QLineEdit* cellEditor() {
        // Null while no cell editor is open, or when the editor is not a line edit.
        return qobject_cast<QLineEdit*>(m_window->propertiesWindow()->usersCellEditor());
    }

    // A key on the cell editor; the grid commits on Return through a queued call, which has run
    // when this returns.
    static void pressOn(QWidget* editor, Qt::Key key) {
        // `sendPostedEvents` delivers the queued commit. `processEvents` then handles what that
        // commit set off, such as the next cell's editor opening.
        QTest::keyClick(editor, key);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Starts a new row with the navigator and types into it with the keyboard: the name, then
    // `after` (Return or Tab), and so on through `cells`.
    void typeNewRow(const QStringList& cells, Qt::Key after) {
        // Insert opens a new row with its first cell's editor open. After each Return or Tab the
        // grid opens the next cell's editor, so the editor is fetched again for every cell.
        navigatorAction(QStringLiteral("insert"))->trigger();
        for (const QString& text : cells) {
            // `QVERIFY2` prints the text about to be typed, so a failure names the cell that had
            // no editor.
            QLineEdit* editor = cellEditor();
            QVERIFY2(editor != nullptr, qPrintable(text));
            QTest::keyClicks(editor, text);
            pressOn(editor, after);
        }
    }

    // Types `text` into a cell of the users grid and posts it with the navigator.
    void typeIntoCell(int row, int column, const QString& text) {
        // Selecting the cell first makes "edit" open the editor on it.
        QTableView* view = m_window->propertiesWindow()->usersView();
        const QModelIndex index = view->model()->index(row, column);
        view->setCurrentIndex(index);
        navigatorAction(QStringLiteral("edit"))->trigger();
        QWidget* editor = m_window->propertiesWindow()->usersCellEditor();
        QVERIFY(editor != nullptr);
        auto* line = qobject_cast<QLineEdit*>(editor);
        QVERIFY(line != nullptr);
        // Selecting all makes the typed text replace the cell's value rather than add to it.
        line->selectAll();
        QTest::keyClicks(line, text);
        // "post" commits the edit and closes the editor, which the next check requires.
        navigatorAction(QStringLiteral("post"))->trigger();
        QVERIFY(!view->isPersistentEditorOpen(index));
        // The password cell is not compared, since the grid never shows a password as typed.
        if (column != UsersTableModel::Password) {
            QCOMPARE(index.data(Qt::EditRole).toString(), text);
        }
    }

private Q_SLOTS:
    // Each test starts from nothing but the default site and a Korvale.ini holding a free port.
    void init() {
        endProgramAbruptly();  // before its base folder goes
        m_base = std::make_unique<QTemporaryDir>();
        QString error;
        // `installDefaultSite` reports why it failed through `error`, which the check prints.
        QVERIFY2(korvale::app::installDefaultSite(path(QStringLiteral("WebServData")), &error),
                 qPrintable(error));
        // `freeTestPort` returns 0 when no port below the system's client range is free; the test
        // stops there.
        m_port = freeTestPort();
        QVERIFY(m_port != 0);
        // Written before the program opens, so the server starts on this port.
        writeIni(QStringLiteral("Config"), QStringLiteral("Port"), QString::number(m_port));
        openProgram();
        QVERIFY(m_app->server().isListening());
    }

    // An orderly close, so each test ends as a user closing the window would, with Korvale.ini
    // written.
    void cleanup() { closeProgram(); }

    // An ampersand in a button's text marks its keyboard accelerator: "&Start" answers to Alt+S.
    // The port field shows `m_port`, read back from Korvale.ini.
    void windowsCarryTheirCaptions() {
        QVERIFY(m_window->windowTitle().startsWith(
            QStringLiteral("Korvale - Light Web Media Server ")));
        QVERIFY(m_window->windowTitle().endsWith(QLatin1Char('b')));
        QCOMPARE(m_window->propertiesWindow()->windowTitle(),
                 QStringLiteral("Korvale - Light Web Media Server - Properties"));
        QCOMPARE(m_window->startButton()->text(), QStringLiteral("&Start"));
        QCOMPARE(m_window->stopButton()->text(), QStringLiteral("St&op"));
        QCOMPARE(m_window->switchBox(Setting::AllowOutsideRoot)->text(),
                 QStringLiteral("Allow Outside Root"));
        QCOMPARE(m_window->switchBox(Setting::WriteLogFile)->text(),
                 QStringLiteral("Write to log file"));
        QCOMPARE(m_window->switchBox(Setting::AllowDirectoryListing)->text(),
                 QStringLiteral("Allow Dir List"));
        QCOMPARE(m_window->switchBox(Setting::DisplayRequestHeaders)->text(),
                 QStringLiteral("Display Header"));
        QCOMPARE(m_window->portEdit()->text(), QString::number(m_port));
        QVERIFY(viewText().contains(QStringLiteral("Server is waiting for connections on port ")));
    }

    void controlsLockWhileTheServerRuns() {
        // One flag per control group: start, stop, port, dirList, outsideRoot, docDir,
        // templateDir. Each says whether that group should be enabled.
        struct State {
            bool start, stop, port, dirList, outsideRoot, docDir, templateDir;
        };
        auto check = [this](const State& s) {
            PropertiesWindow* p = m_window->propertiesWindow();
            // The HTTPS settings, locked as the port is.
            for (const Setting https :
                 {Setting::HttpsPort, Setting::TlsCertificateFile, Setting::TlsKeyFile}) {
                // The HTTPS port and file fields, their browse buttons and the redirect switch
                // follow the port field's state.
                QCOMPARE(p->field(https)->isEnabled(), s.port);
            }
            QCOMPARE(p->browseButton(Setting::TlsCertificateFile)->isEnabled(), s.port);
            QCOMPARE(p->browseButton(Setting::TlsKeyFile)->isEnabled(), s.port);
            QCOMPARE(p->switchBox(Setting::RedirectHttpToHttps)->isEnabled(), s.port);
            QCOMPARE(m_window->startButton()->isEnabled(), s.start);
            QCOMPARE(m_window->stopButton()->isEnabled(), s.stop);
            QCOMPARE(m_window->portEdit()->isEnabled(), s.port);
            QCOMPARE(m_window->switchBox(Setting::AllowDirectoryListing)->isEnabled(), s.dirList);
            QCOMPARE(m_window->switchBox(Setting::AllowOutsideRoot)->isEnabled(), s.outsideRoot);
            QCOMPARE(p->field(Setting::DocumentFolder)->isEnabled(), s.docDir);
            QCOMPARE(p->field(Setting::DefaultDocument)->isEnabled(), s.docDir);
            QCOMPARE(p->field(Setting::KeepAliveSeconds)->isEnabled(), s.docDir);
            QCOMPARE(p->field(Setting::MaxRequestsPerConnection)->isEnabled(), s.docDir);
            QCOMPARE(p->field(Setting::TemplateFolder)->isEnabled(), s.templateDir);
            // The bandwidth limit and the header switch stay enabled whether the server runs or
            // not.
            QCOMPARE(p->field(Setting::BandwidthLimit)->isEnabled(), true);
            QVERIFY(m_window->switchBox(Setting::DisplayRequestHeaders)->isEnabled());
        };
        // While running, only Stop and the template folder are on among these; once stopped,
        // everything but Stop is.
        const State running{false, true, false, false, false, false, true};
        const State stopped{true, false, true, true, true, true, true};
        check(running);
        QTest::mouseClick(m_window->stopButton(), Qt::LeftButton);
        // Stopping completes through events; `QTRY_VERIFY` polls with the event loop running, for
        // up to five seconds by default.
        QTRY_VERIFY(!m_app->server().isListening());
        QTRY_VERIFY(m_window->startButton()->isEnabled());
        check(stopped);
        QVERIFY(viewText().contains(QStringLiteral("Server stopped")));
        QTest::mouseClick(m_window->startButton(), Qt::LeftButton);
        QTRY_VERIFY(m_app->server().isListening());
        QTRY_VERIFY(!m_window->startButton()->isEnabled());
        check(running);
        QCOMPARE(request(QStringLiteral("/")).status, 200);
    }

    // The label starts at 0 and should follow every accepted connection, up and down.
    void clientCountFollowsConnections() {
        QCOMPARE(m_window->clientCount()->text(), QStringLiteral("0"));
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, m_port);
            // A finished connect on the client side does not mean the server has counted it yet,
            // so the label is polled next.
            QVERIFY(clients.back()->waitForConnected(10000));
        }
        QTRY_COMPARE(m_window->clientCount()->text(), QStringLiteral("3"));
        // The first client disconnects and is destroyed; the count should fall to 2.
        clients.front()->disconnectFromHost();
        clients.erase(clients.begin());
        QTRY_COMPARE(m_window->clientCount()->text(), QStringLiteral("2"));
        // Destroying the last two sockets closes both connections, so the count should return to
        // 0.
        clients.clear();
        QTRY_COMPARE(m_window->clientCount()->text(), QStringLiteral("0"));
    }

    // Clearing empties both the view and the display's own lines, and requests made afterwards are
    // still logged.
    void clearEmptiesTheDisplayAndRequestsGoOn() {
        QVERIFY(!viewText().isEmpty());
        QTest::mouseClick(m_window->clearButton(), Qt::LeftButton);
        QCOMPARE(viewText(), QString());
        // The display behind the view keeps no lines either, so a later flush cannot bring old
        // ones back.
        QVERIFY(m_app->display().lines().isEmpty());
        QCOMPARE(request(QStringLiteral("/index.html")).status, 200);
        QTRY_VERIFY(viewText().contains(QStringLiteral("GET /index.html")));
    }

    // 250 lines go in; both view and display keep only the newest, and the view scrolls to follow
    // them.
    void displayKeepsTheNewestLinesAndFollowsThem() {
        for (int i = 1; i <= 250; ++i) {
            m_app->display().display(QStringLiteral("line %1").arg(i));
        }
        const QStringList shown = viewText().split(QLatin1Char('\n'));
        // Comparing line by line proves that the view and the display keep the same window of
        // lines.
        QCOMPARE(shown, m_app->display().lines());
        // At most 201 lines: of the 250 written, the oldest 49 or more are dropped.
        QVERIFY(shown.size() <= 201);
        QCOMPARE(shown.last(), QStringLiteral("line 250"));
        QScrollBar* bar = m_window->activityView()->verticalScrollBar();
        // A scroll bar at its maximum shows the last line.
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(m_window->activityView()->lineWrapMode(), QPlainTextEdit::NoWrap);
        // The font is taken as fixed-pitch either as requested or as resolved; `QFontInfo` reports
        // the font actually used.
        QVERIFY(m_window->activityView()->font().fixedPitch() ||
                QFontInfo(m_window->activityView()->font()).fixedPitch());
    }

    // A file in a subfolder of the document folder is not listed until the switch is set and the
    // server started again.
    void directoryListingSwitchTakesEffectAtTheNextStart() {
        QVERIFY(QDir(docFolder()).mkpath(QStringLiteral("shared")));
        QFile file(docFolder() + QStringLiteral("/shared/holiday-notes.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("notes");
        file.close();
        const Reply before = request(QStringLiteral("/shared/"));
        // The listing is off by default, so the body must not name the file.
        QVERIFY(!before.body.contains("holiday-notes.txt"));

        // The switch is locked while the server runs, so the server is stopped first and the
        // switch waited on.
        QTest::mouseClick(m_window->stopButton(), Qt::LeftButton);
        QTRY_VERIFY(m_window->switchBox(Setting::AllowDirectoryListing)->isEnabled());
        m_window->switchBox(Setting::AllowDirectoryListing)->click();
        // The click reaches the settings snapshot at once; the restart then serves with it.
        QVERIFY(m_app->settings().snapshot()->allowDirectoryListing());
        QTest::mouseClick(m_window->startButton(), Qt::LeftButton);
        QTRY_VERIFY(m_app->server().isListening());
        const Reply after = request(QStringLiteral("/shared/"));
        QCOMPARE(after.status, 200);
        QVERIFY2(after.body.contains("holiday-notes.txt"), after.body.constData());

        // The switch is kept for the next run.
        closeProgram();
        // `closeProgram` wrote Korvale.ini, so the switch is read back from there as "1".
        korvale::inifile::IniFile ini(path(QStringLiteral("Korvale.ini")));
        QCOMPARE(ini.readString(QStringLiteral("Config"), QStringLiteral("AllowDirList"), {}),
                 QStringLiteral("1"));
    }

    // Window size is read from the WindowMain section at start and written back at an orderly
    // close.
    void placementComesFromAndGoesToWindowMain() {
        closeProgram();
        // Written while the program is closed; an open window would write its own size over these
        // at close.
        writeIni(QStringLiteral("WindowMain"), QStringLiteral("Width"), QStringLiteral("700"));
        writeIni(QStringLiteral("WindowMain"), QStringLiteral("Height"), QStringLiteral("400"));
        openProgram();
        // The stored 700 by 400 is applied when the window opens.
        QCOMPARE(m_window->size(), QSize(700, 400));
        m_window->resize(720, 380);
        closeProgram();
        korvale::inifile::IniFile ini(path(QStringLiteral("Korvale.ini")));
        // The size set before closing is the one written: 720 by 380.
        QCOMPARE(ini.readInteger(QStringLiteral("WindowMain"), QStringLiteral("Width"), 0), 720);
        QCOMPARE(ini.readInteger(QStringLiteral("WindowMain"), QStringLiteral("Height"), 0), 380);
        // The window's own section: its switches and port through the form storage.
        QCOMPARE(ini.readString(QStringLiteral("WebServForm"), QStringLiteral("PortEdit_Text"), {}),
                 QString::number(m_port));
    }

    // Each click on the log switch opens or closes Korvale.log in the base folder, and each change
    // is written into the log itself.
    void logSwitchOpensTheLog() {
        m_window->switchBox(Setting::WriteLogFile)->click();
        // The file opens on the click, not at the next server start.
        QVERIFY(m_app->display().logFileOpened());
        QVERIFY(m_window->switchBox(Setting::WriteLogFile)->isChecked());
        m_window->switchBox(Setting::WriteLogFile)->click();
        QVERIFY(!m_app->display().logFileOpened());
        const QByteArray log = [this] {
            QFile f(path(QStringLiteral("Korvale.log")));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // Both markers must be in the one file, so closing the log leaves what was written there.
        QVERIFY(log.contains("Log file opened.]"));
        QVERIFY(log.contains("Log file Closed.]"));
    }

    // Some fields reach Korvale.ini when the settings window closes, and the mail body is kept as
    // lines.
    void settingsRoundTripThroughTheIniFile() {
        PropertiesWindow* props = m_window->propertiesWindow();
        // The SMTP password field hides what is typed.
        QCOMPARE(props->field(Setting::SmtpPassword)->echoMode(), QLineEdit::Password);
        QTest::mouseClick(m_window->propertiesButton(), Qt::LeftButton);
        QVERIFY(props->isVisible());

        // Subject edited, window closed: stored.
        QLineEdit* subject = props->field(Setting::SmtpSubject);
        subject->selectAll();
        QTest::keyClicks(subject, QStringLiteral("Fresh uploads"));
        props->mailBodyField()->setPlainText(QStringLiteral("Hello\n\nFiles:\n%FilesList%"));
        QLineEdit* cloud = props->field(Setting::CloudName);
        cloud->selectAll();
        QTest::keyClicks(cloud, QStringLiteral("Family Cloud"));
        // The cloud name reaches the snapshot as it is typed, before any close.
        QCOMPARE(m_app->settings().snapshot()->cloudName(), QStringLiteral("Family Cloud"));
        // Closing the settings window writes its fields to the frmProperties section, as
        // `<field>_Text` keys.
        props->close();
        {
            korvale::inifile::IniFile ini(path(QStringLiteral("Korvale.ini")));
            QCOMPARE(ini.readString(QStringLiteral("frmProperties"),
                                    QStringLiteral("smtpSubject_Text"), {}),
                     QStringLiteral("Fresh uploads"));
        }

        // Reopened, host edited, program closed without closing the window: the host is lost.
        QTest::mouseClick(m_window->propertiesButton(), Qt::LeftButton);
        QLineEdit* host = props->field(Setting::SmtpHost);
        host->selectAll();
        QTest::keyClicks(host, QStringLiteral("mail.example.net"));
        closeProgram();

        // After a new start the subject, cloud name and mail body are back, and the SMTP host
        // shows its default.
        openProgram();
        props = m_window->propertiesWindow();
        QCOMPARE(props->field(Setting::SmtpSubject)->text(), QStringLiteral("Fresh uploads"));
        QCOMPARE(props->field(Setting::SmtpHost)->text(),
                 m_app->settings().defaultText(Setting::SmtpHost));
        QCOMPARE(props->field(Setting::CloudName)->text(), QStringLiteral("Family Cloud"));
        QCOMPARE(props->mailBodyField()->toPlainText(),
                 QStringLiteral("Hello\n\nFiles:\n%FilesList%"));
        // The snapshot splits the body at line ends, so the blank line becomes an empty string in
        // the list.
        QCOMPARE(m_app->settings().snapshot()->smtpMailBody(),
                 (QStringList{QStringLiteral("Hello"), QString(), QStringLiteral("Files:"),
                              QStringLiteral("%FilesList%")}));
    }

    // The HTTPS fields set in the window (the server stopped), the window closed: Korvale.ini
    // holds them, and the next run serves HTTPS with that certificate and sends HTTP to it.
    void httpsFieldsAreStoredAndServedAtTheNextRun() {
        // The operator's own pair, away from where the settings look by default.
        const QString cert = path(QStringLiteral("tls/site-cert.pem"));
        const QString key = path(QStringLiteral("tls/site-key.pem"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("tls"))));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
        // This blocks without serving events, which is fine since the server takes no part in it.
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);

        // The HTTPS fields are locked while the server runs, so it is stopped before they are
        // edited.
        QTest::mouseClick(m_window->stopButton(), Qt::LeftButton);
        QTRY_VERIFY(m_window->startButton()->isEnabled());
        PropertiesWindow* props = m_window->propertiesWindow();
        QTest::mouseClick(m_window->propertiesButton(), Qt::LeftButton);
        QStringList asked;
        // Stands in for the file dialog: it records each dialog's title and starting file, then
        // returns the certificate for the certificate dialog and the key for any other.
        props->setFileChooser([&](const QString& title, const QString& current) {
            asked << title + QLatin1Char('|') + current;
            return title == QStringLiteral("HTTPS certificate") ? cert : key;
        });

        // The tab order runs down the group: each file's field, then its button.
        QLineEdit* portField = props->field(Setting::HttpsPort);
        // The expected tab order from the HTTPS port field down to the redirect switch.
        const QList<QWidget*> order = {portField,
                                       props->field(Setting::TlsCertificateFile),
                                       props->browseButton(Setting::TlsCertificateFile),
                                       props->field(Setting::TlsKeyFile),
                                       props->browseButton(Setting::TlsKeyFile),
                                       props->switchBox(Setting::RedirectHttpToHttps)};
        // Walks the focus chain from the port field, keeping widgets that take Tab focus and are
        // visible in the window, until as many are found as `order` holds.
        QList<QWidget*> tabbed{portField};
        for (QWidget* w = portField->nextInFocusChain(); tabbed.size() < order.size();
             w = w->nextInFocusChain()) {
            // Meeting the port field again means the chain came full circle before enough widgets
            // were found; the check stops the walk there instead of looping forever.
            QVERIFY(w != portField);
            if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isVisibleTo(props)) {
                tabbed << w;
            }
        }
        QCOMPARE(tabbed, order);
        QCOMPARE(props->browseButton(Setting::TlsKeyFile)->text(), QStringLiteral("Browse\u2026"));
        QCOMPARE(props->switchBox(Setting::RedirectHttpToHttps)->text(),
                 QStringLiteral("Redirect HTTP to HTTPS"));

        const quint16 httpsPort = freeTestPort();
        portField->selectAll();
        QTest::keyClicks(portField, QString::number(httpsPort));
        QTest::mouseClick(props->browseButton(Setting::TlsCertificateFile), Qt::LeftButton);
        QTest::mouseClick(props->browseButton(Setting::TlsKeyFile), Qt::LeftButton);
        // Each dialog starts from the file the setting names now.
        QCOMPARE(asked, (QStringList{QStringLiteral("HTTPS certificate|") +
                                         path(QStringLiteral("Korvale-certificate.pem")),
                                     QStringLiteral("HTTPS private key|") +
                                         path(QStringLiteral("Korvale-key.pem"))}));
        QCOMPARE(props->field(Setting::TlsCertificateFile)->text(), cert);
        QCOMPARE(props->field(Setting::TlsKeyFile)->text(), key);
        // Turns the redirect switch on; closing the window then writes all four values to the
        // Config section.
        props->switchBox(Setting::RedirectHttpToHttps)->click();
        props->close();
        {
            // Read while the program still runs: closing the settings window is enough to store
            // them.
            korvale::inifile::IniFile ini(path(QStringLiteral("Korvale.ini")));
            const QString config = QStringLiteral("Config");
            QCOMPARE(ini.readString(config, QStringLiteral("HttpsPort"), {}),
                     QString::number(httpsPort));
            QCOMPARE(ini.readString(config, QStringLiteral("TlsCertificateFile"), {}), cert);
            QCOMPARE(ini.readString(config, QStringLiteral("TlsKeyFile"), {}), key);
            QCOMPARE(ini.readString(config, QStringLiteral("RedirectHttpToHttps"), {}),
                     QStringLiteral("1"));
        }

        // What the window stored is what the next run serves, without an orderly exit between.
        endProgramAbruptly();
        openProgram();
        // The new run reads the HTTPS values written above; the fields show them back.
        QVERIFY(m_app->server().isListening());
        props = m_window->propertiesWindow();
        QCOMPARE(props->field(Setting::HttpsPort)->text(), QString::number(httpsPort));
        QCOMPARE(props->field(Setting::TlsKeyFile)->text(), key);
        QVERIFY(props->switchBox(Setting::RedirectHttpToHttps)->isChecked());
        const QString secure = QStringLiteral("https://127.0.0.1:%1/index.html").arg(httpsPort);
        // `-D -` writes the response head to standard output and `-o /dev/null` drops the body, so
        // `head` holds only the status line and headers.
        const QByteArray head =
            curl({QStringLiteral("--cacert"), cert, QStringLiteral("-D"), QStringLiteral("-"),
                  QStringLiteral("-o"), QStringLiteral("/dev/null"), secure});
        QVERIFY2(head.startsWith("HTTP/1.1 200 OK\r\n"), head.constData());
        // The Strict-Transport-Security max-age is 31536000 seconds, that is 365 days of 86400
        // seconds.
        QVERIFY2(head.contains("\r\nStrict-Transport-Security: max-age=31536000\r\n"),
                 head.constData());
        // `-w` prints the status and redirect target: plain HTTP on `m_port` should answer 308
        // with the same path on the HTTPS port.
        QCOMPARE(curl({QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                       QStringLiteral("%{http_code} %{redirect_url}"),
                       QStringLiteral("http://127.0.0.1:%1/index.html").arg(m_port)}),
                 QByteArray("308 ") + secure.toUtf8());
    }

    // A user added cell by cell in the grid is stored hashed in users.txt, can log in with the
    // exact password, and gets a folder in the document folder.
    void userAddedInTheGridLogsIn() {
        PropertiesWindow* props = m_window->propertiesWindow();
        QStringList questions;
        props->setQuestion([&questions](const QString& text) {
            questions << text;
            return true;
        });
        QTest::mouseClick(m_window->propertiesButton(), Qt::LeftButton);
        QTableView* view = props->usersView();
        const int before = view->model()->rowCount();
        // The last row is made current so the insert lands next to it.
        view->setCurrentIndex(view->model()->index(before - 1, UsersTableModel::UserName));
        navigatorAction(QStringLiteral("insert"))->trigger();
        QCOMPARE(view->model()->rowCount(), before + 1);
        const int row = view->currentIndex().row();
        // Insert puts the new row before the current one, at index `before - 1`.
        QCOMPARE(row, before - 1);  // before the current row
        // The first cancel closes the editor that insert opened and keeps the empty row, which
        // `navigatorShowsWhatCanAct` also shows.
        navigatorAction(QStringLiteral("cancel"))->trigger();
        typeIntoCell(row, UsersTableModel::UserName, QStringLiteral("carol"));
        typeIntoCell(row, UsersTableModel::Password, QStringLiteral("Seaside-42"));
        typeIntoCell(row, UsersTableModel::Email, QStringLiteral("carol@example.org"));
        // The grid never shows what is stored.
        const QString shown =
            view->model()->index(row, UsersTableModel::Password).data().toString();
        // The password cell shows neither the typed text nor the stored value, and the stored
        // value is not the plain password.
        QVERIFY(!shown.contains(QStringLiteral("Seaside")));
        QVERIFY(shown != m_app->users().row(row).password);
        QVERIFY(m_app->users().row(row).password != QStringLiteral("Seaside-42"));

        props->close();
        QFile users(path(QStringLiteral("WebServData/Template/users.txt")));
        QVERIFY(users.open(QIODevice::ReadOnly));
        const QByteArray text = users.readAll();
        // users.txt is tab-separated, so the name appears between tabs.
        QVERIFY(text.contains("\tcarol\t"));
        QVERIFY(text.contains("carol@example.org"));
        QVERIFY(!text.contains("Seaside-42"));

        // The right password should reach the images page.
        const Reply login =
            request(QStringLiteral("/login.kvl"), "username=carol&password=Seaside-42");
        QVERIFY2(login.body.contains("List of Images"), login.body.constData());
        QVERIFY(!login.body.contains("Can not be found, or wrong password"));
        // Passwords are compared exactly: the same password with a lowercase first letter is
        // refused.
        const Reply refused =
            request(QStringLiteral("/login.kvl"), "username=carol&password=seaside-42");
        QVERIFY(refused.body.contains("Can not be found, or wrong password"));
        QVERIFY(QFileInfo(docFolder() + QStringLiteral("/carol")).isDir());
    }

    // Each new user with a name and password prompts one question about creating the user's
    // folder; only a yes creates it.
    void createUserDirectoryQuestion() {
        QStringList questions, notices;
        bool answer = true;
        PropertiesWindow* props = openProperties(&questions, &answer, &notices);
        QTableView* view = props->usersView();
        view->setCurrentIndex(view->model()->index(0, UsersTableModel::UserName));
        // Asked once the row is posted with its name and password.
        typeNewRow({QStringLiteral("dave"), QStringLiteral("Lighthouse-9")}, Qt::Key_Return);
        // The question gives the folder path with a trailing slash, after a CR LF line break.
        QCOMPARE(questions, QStringList{QStringLiteral("Create user directory?\r\n(") +
                                        docFolder() + QStringLiteral("/dave/)")});
        QVERIFY(QFileInfo(docFolder() + QStringLiteral("/dave")).isDir());

        // The answer changes to no: the question still comes, but no folder is made and nothing is
        // reported.
        answer = false;
        typeNewRow({QStringLiteral("erin"), QStringLiteral("Lighthouse-9")}, Qt::Key_Return);
        QCOMPARE(questions.size(), 2);
        QVERIFY(!QFileInfo::exists(docFolder() + QStringLiteral("/erin")));
        QVERIFY(notices.isEmpty());

        // The message box itself: a question, and OK creates the folder.
        PropertiesWindow fresh(*m_app);
        fresh.show();
        QString boxText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // A zero-delay timer runs inside the box's own event loop once it is shown; it records the
        // box's text and icon, then presses OK.
        QTimer::singleShot(0, [&boxText, &icon] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr) {
                boxText = box->text();
                icon = box->icon();
                box->button(QMessageBox::Ok)->click();
            }
        });
        QTableView* freshView = fresh.usersView();
        freshView->model()->setData(freshView->model()->index(0, UsersTableModel::UserName),
                                    QStringLiteral("frank"));
        // Renaming a row through the model raises the same question as typing into the grid.
        QCOMPARE(boxText, QStringLiteral("Create user directory?\r\n(") + docFolder() +
                              QStringLiteral("/frank/)"));
        QCOMPARE(icon, QMessageBox::Question);
        QVERIFY(QFileInfo(docFolder() + QStringLiteral("/frank")).isDir());
        fresh.hide();
    }

    // Keys only: the name, Return to the password, Tab to the e-mail, Return posts.
    void gridTakesANewUserFromTheKeyboard() {
        // The user is stored only once it has both a name and a password; both the name and the
        // e-mail are committed with Return, while the password cell is left with Tab.
        QStringList questions, notices;
        bool answer = true;
        PropertiesWindow* props = openProperties(&questions, &answer, &notices);
        QTableView* view = props->usersView();
        const int users = m_app->users().size();
        view->setCurrentIndex(view->model()->index(users - 1, UsersTableModel::UserName));

        navigatorAction(QStringLiteral("insert"))->trigger();
        QVERIFY(cellEditor() != nullptr);
        QTest::keyClicks(cellEditor(), QStringLiteral("henry"));
        // Return after the name moves on to the password cell without posting the row.
        pressOn(cellEditor(), Qt::Key_Return);
        // Not posted without a password: the password's editor is open instead.
        QCOMPARE(m_app->users().size(), users);
        QCOMPARE(view->currentIndex().column(), int(UsersTableModel::Password));
        QVERIFY(cellEditor() != nullptr);
        QTest::keyClicks(cellEditor(), QStringLiteral("Harbour-77"));
        pressOn(cellEditor(), Qt::Key_Tab);
        QCOMPARE(m_app->users().size(), users + 1);
        // Tab went on to the next cell's editor.
        QCOMPARE(view->currentIndex().column(), int(UsersTableModel::Email));
        QVERIFY(cellEditor() != nullptr);
        QTest::keyClicks(cellEditor(), QStringLiteral("henry@example.org"));
        pressOn(cellEditor(), Qt::Key_Return);
        QVERIFY(cellEditor() == nullptr);
        QVERIFY(notices.isEmpty());
        QCOMPARE(questions.size(), 1);

        props->close();
        QVERIFY(notices.isEmpty());
        const QByteArray text = readFile(usersFile());
        const qsizetype at = text.indexOf("\thenry\t");
        QVERIFY2(at > 0, text.constData());
        // The line holding the new name: from just after the previous newline, cut at its CR.
        const QByteArray line = text.mid(text.lastIndexOf('\n', at) + 1).split('\r').first();
        const QList<QByteArray> cells = line.split('\t');
        QCOMPARE(cells.size(), 5);
        QCOMPARE(cells[0], QByteArray("False"));
        QVERIFY(cells[2].startsWith("pbkdf2-sha256$"));
        QCOMPARE(cells[3], QByteArray("henry@example.org"));
        QCOMPARE(cells[4], QByteArray("False"));
        QVERIFY(request(QStringLiteral("/login.kvl"), "username=henry&password=Harbour-77")
                    .body.contains("List of Images"));
    }

    // Each row gives the cells typed into a new grid row and a piece of the single notice
    // expected.
    void gridRefusesWhatTheCommandsRefuse_data() {
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QString>("notice");
        const QString password = QStringLiteral("Harbour-77");
        // A name holding ".." is refused, whether it stands alone or sits inside a name like
        // "x..y".
        QTest::newRow("climbs out")
            << QStringList{QStringLiteral("..")} << QStringLiteral("Refused user name \"..\"");
        QTest::newRow("climbs out inside")
            << QStringList{QStringLiteral("x..y")} << QStringLiteral("Refused user name \"x..y\"");
        QTest::newRow("separator")
            << QStringList{QStringLiteral("a/b")} << QStringLiteral("path separator");
        // "ADMIN" is to be refused as a name already taken.
        QTest::newRow("taken") << QStringList{QStringLiteral("ADMIN")}
                               << QStringLiteral("exists already");
        // "seven77" has 7 characters, one short of the 8 asked for.
        QTest::newRow("short password")
            << QStringList{QStringLiteral("ivy"), QStringLiteral("seven77")}
            << QStringLiteral("at least 8 characters");
    }

    // Typing a refused row must raise exactly one notice and no question, and must change nothing
    // on disk.
    void gridRefusesWhatTheCommandsRefuse() {
        QFETCH(QStringList, cells);
        QFETCH(QString, notice);
        QStringList questions, notices;
        bool answer = true;
        PropertiesWindow* props = openProperties(&questions, &answer, &notices);
        const auto folders = [](const QString& folder) {
            return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        };
        // Folder lists from before the typing, so the check can show no folder was made outside or
        // inside the document folder.
        const QStringList outside = folders(path(QStringLiteral("WebServData")));
        const QStringList inside = folders(docFolder());
        typeNewRow(cells, Qt::Key_Return);
        // The refused value raises exactly one notice, and no folder question is asked.
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().contains(notice), qPrintable(notices.first()));
        QVERIFY(questions.isEmpty());
        props->close();
        // Closing drops the unfinished row, and says so; nothing reaches the file or the disk.
        QCOMPARE(notices.size(), 2);
        // Closing with the unfinished row adds a second notice saying it was not kept.
        QVERIFY(notices.last().contains(QStringLiteral("not kept")));
        QCOMPARE(m_app->users().size(), 2);
        const QByteArray stored = readFile(usersFile());
        // Three line ends: the header and the two users, with nothing added.
        QCOMPARE(stored.count('\n'), 3);
        QVERIFY(!stored.contains('\t' + cells.first().toUtf8() + '\t'));
        QCOMPARE(folders(path(QStringLiteral("WebServData"))), outside);
        QCOMPARE(folders(docFolder()), inside);
    }

    // users.txt changed on disk while the settings window is open: the grid shows the rows as
    // read, so an edit in it reaches the user it shows.
    void gridFollowsTheUsersFileReadAgain() {
        // After users.txt is rewritten and reloaded, the grid shows the new rows, and an edit by
        // row number reaches the user now at that row.
        QStringList questions, notices;
        bool answer = true;
        PropertiesWindow* props = openProperties(&questions, &answer, &notices);
        QTableView* view = props->usersView();
        QCOMPARE(view->verticalHeader()->count(), m_app->users().size());
        QFile users(usersFile());
        QVERIFY(users.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A header and three users, each line ending in CR LF, as users.txt is written.
        users.write(
            "admin\tusername\tpassword\temail\tnotify\r\n"
            "True\tadmin\tkelpo\t\tFalse\r\n"
            "False\tzoe\tWillow-2024\tzoe@example.org\tFalse\r\n"
            "False\tyann\tMaple-2024\t\tFalse\r\n");
        users.close();
        // `reloadFiles` should emit `usersReloaded` exactly once.
        QSignalSpy reloaded(&m_app->console(), &korvale::console::ConsoleModel::usersReloaded);
        m_app->console().reloadFiles();
        QCOMPARE(reloaded.size(), 1);
        QCOMPARE(view->verticalHeader()->count(), 3);
        QCOMPARE(view->model()->index(1, UsersTableModel::UserName).data().toString(),
                 QStringLiteral("zoe"));
        // Row 2 of the file is "yann"; the e-mail set in the grid must land on that user.
        view->model()->setData(view->model()->index(2, UsersTableModel::Email),
                               QStringLiteral("yann@example.org"));
        QCOMPARE(m_app->users().row(2).username, QStringLiteral("yann"));
        QCOMPARE(m_app->users().row(2).email, QStringLiteral("yann@example.org"));
        props->close();
        QVERIFY(notices.isEmpty());
    }

    void deleteAsksFirst() {
        // Delete asks first, and removes the row only when the answer is yes.
        QStringList questions, notices;
        bool answer = false;
        PropertiesWindow* props = openProperties(&questions, &answer, &notices);
        QTableView* view = props->usersView();
        const int users = m_app->users().size();
        view->setCurrentIndex(view->model()->index(users - 1, UsersTableModel::UserName));
        const QString name = m_app->users().row(users - 1).username;
        // With the answer no, the question is asked and the user stays.
        navigatorAction(QStringLiteral("delete"))->trigger();
        QCOMPARE(questions, QStringList{QStringLiteral("Delete the user \"%1\"?").arg(name)});
        QCOMPARE(m_app->users().size(), users);
        // With the answer yes, the same action removes the user; closing then writes users.txt
        // without the name.
        answer = true;
        navigatorAction(QStringLiteral("delete"))->trigger();
        QCOMPARE(m_app->users().size(), users - 1);
        props->close();
        QVERIFY(!readFile(usersFile()).contains('\t' + name.toUtf8() + '\t'));
    }

    void navigatorShowsWhatCanAct() {
        // The navigator enables only what can act on the current cell and row.
        QStringList questions, notices;
        bool answer = true;
        PropertiesWindow* props = openProperties(&questions, &answer, &notices);
        QTableView* view = props->usersView();
        const auto enabled = [this] {
            QStringList on;
            for (const char* name :
                 {"first", "prior", "next", "last", "insert", "delete", "edit", "post", "cancel"}) {
                if (navigatorAction(QString::fromLatin1(name))->isEnabled()) {
                    on << QString::fromLatin1(name);
                }
            }
            return on.join(QLatin1Char(' '));
        };
        // At least two rows are needed, so that the first and last rows differ.
        const int last = view->model()->rowCount() - 1;
        QVERIFY(last >= 1);
        view->setCurrentIndex(view->model()->index(0, UsersTableModel::UserName));
        // On the first row, first and prior are off.
        QCOMPARE(enabled(), QStringLiteral("next last insert delete edit"));
        view->setCurrentIndex(view->model()->index(last, UsersTableModel::Email));
        QCOMPARE(enabled(), QStringLiteral("first prior insert delete edit"));
        view->setCurrentIndex(view->model()->index(last, UsersTableModel::Notify));
        // Edit is off on the Notify column, though it is on for Email in the same row.
        QCOMPARE(enabled(), QStringLiteral("first prior insert delete"));
        // With a new row being edited, insert and edit are off, while post and cancel come on.
        navigatorAction(QStringLiteral("insert"))->trigger();
        QCOMPARE(enabled(), QStringLiteral("first prior next last delete post cancel"));
        // The first cancel closes the cell editor and leaves the new row, so cancel stays on.
        navigatorAction(QStringLiteral("cancel"))->trigger();  // the editor
        QCOMPARE(enabled(), QStringLiteral("first prior next last delete edit cancel"));
        navigatorAction(QStringLiteral("cancel"))->trigger();  // the new row
        QCOMPARE(view->model()->rowCount(), last + 1);
        QVERIFY(enabled().contains(QStringLiteral("insert")));
    }

    void activityViewKeepsTheLineBeginningsInSight() {
        // Long lines in a narrow view scroll the view sideways, yet it stays at the left so line
        // beginnings stay visible.
        m_window->resize(500, 300);
        QCoreApplication::processEvents();
        // 300 characters plus a prefix, wider than a 500-pixel window, so the horizontal bar gets
        // a range.
        const QString wide(300, QLatin1Char('w'));
        for (int i = 0; i < 30; ++i) {
            m_app->display().display(QStringLiteral("L%1 ").arg(i) + wide);
        }
        viewText();
        QScrollBar* across = m_window->activityView()->horizontalScrollBar();
        // A range above 0 proves the lines are wider than the view; the value 0 proves it is still
        // at the left.
        QVERIFY(across->maximum() > 0);
        QCOMPARE(across->value(), 0);
        // Focus and a new size keep the cursor in view: it waits at the left edge.
        m_window->activityView()->setFocus();
        m_window->resize(480, 320);
        QCoreApplication::processEvents();
        m_app->display().display(QStringLiteral("one more ") + wide);
        viewText();
        QCOMPARE(across->value(), 0);
        QScrollBar* down = m_window->activityView()->verticalScrollBar();
        QCOMPARE(down->value(), down->maximum());
    }

    void settingsWindowKeepsItsPlaceAndFitsTheScreen() {
        // The settings window opens inside the screen's available area, and is brought back inside
        // even when its stored place lies outside.
        PropertiesWindow* props = m_window->propertiesWindow();
        const QRect area = props->screen()->availableGeometry();
        QTest::mouseClick(m_window->propertiesButton(), Qt::LeftButton);
        // `frameGeometry` includes the window frame, so the whole window is inside the area.
        QVERIFY(area.contains(props->frameGeometry()));
        // A place 20 pixels right of and 30 below the area's top-left corner, 420 by 380 in size.
        const QRect placed(area.left() + 20, area.top() + 30, 420, 380);
        props->resize(placed.size());
        props->move(placed.topLeft());
        props->close();
        {
            korvale::inifile::IniFile ini(path(QStringLiteral("Korvale.ini")));
            QCOMPARE(ini.readInteger(QStringLiteral("frmProperties"), QStringLiteral("Width"), 0),
                     420);
            QCOMPARE(ini.readInteger(QStringLiteral("frmProperties"), QStringLiteral("Top"), 0),
                     placed.top());
        }
        // After a new start the window opens at exactly the place stored.
        closeProgram();
        openProgram();
        props = m_window->propertiesWindow();
        QTest::mouseClick(m_window->propertiesButton(), Qt::LeftButton);
        QCOMPARE(QRect(props->pos(), props->size()), placed);
        props->close();
        closeProgram();

        // Stored larger than the screen and beyond it: shown whole on the screen.
        writeIni(QStringLiteral("frmProperties"), QStringLiteral("Left"), QStringLiteral("9000"));
        // Stored with the program closed: a left edge of 9000 and a height of 9000, both beyond
        // any usual screen, must be moved and shrunk to fit.
        writeIni(QStringLiteral("frmProperties"), QStringLiteral("Height"), QStringLiteral("9000"));
        openProgram();
        props = m_window->propertiesWindow();
        QTest::mouseClick(m_window->propertiesButton(), Qt::LeftButton);
        // On failure, prints the position and size the window got.
        QVERIFY2(area.contains(props->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                       .arg(props->x())
                                                                       .arg(props->y())
                                                                       .arg(props->width())
                                                                       .arg(props->height())));
    }

    void settingsWindowClosesWithItsButtonAndEscape_data() {
        // Runs the close test once with the Close button and once with Escape.
        QTest::addColumn<bool>("escape");
        QTest::newRow("Close button") << false;
        QTest::newRow("Escape") << true;
    }

    void settingsWindowClosesWithItsButtonAndEscape() {
        // Either way of closing hides the window and writes the field just typed to Korvale.ini at
        // once.
        QFETCH(bool, escape);
        PropertiesWindow* props = m_window->propertiesWindow();
        QTest::mouseClick(m_window->propertiesButton(), Qt::LeftButton);
        QLineEdit* subject = props->field(Setting::SmtpSubject);
        subject->setFocus();
        subject->selectAll();
        QTest::keyClicks(subject, QStringLiteral("Closed by key"));
        // Escape goes to the field, and the window closes on it.
        if (escape) {
            QTest::keyClick(subject, Qt::Key_Escape);
        } else {
            auto* buttons = props->findChild<QDialogButtonBox*>();
            QVERIFY(buttons != nullptr);
            QPushButton* close = buttons->button(QDialogButtonBox::Close);
            QVERIFY(close != nullptr);
            QTest::mouseClick(close, Qt::LeftButton);
        }
        QVERIFY(!props->isVisible());
        korvale::inifile::IniFile ini(path(QStringLiteral("Korvale.ini")));
        QCOMPARE(
            ini.readString(QStringLiteral("frmProperties"), QStringLiteral("smtpSubject_Text"), {}),
            QStringLiteral("Closed by key"));
    }

    void escapeInACellOnlyDropsTheEdit() {
        // Escape in a cell editor closes the editor only; the window stays open.
        PropertiesWindow* props = m_window->propertiesWindow();
        QTest::mouseClick(m_window->propertiesButton(), Qt::LeftButton);
        QTableView* view = props->usersView();
        view->setCurrentIndex(view->model()->index(0, UsersTableModel::Email));
        navigatorAction(QStringLiteral("edit"))->trigger();
        QVERIFY(cellEditor() != nullptr);
        // `pressOn` delivers the queued events, so the editor is gone when the check runs.
        pressOn(cellEditor(), Qt::Key_Escape);
        QVERIFY(cellEditor() == nullptr);
        QVERIFY(props->isVisible());
    }

    void tabLeavesTheMailBody() {
        // Tab in the mail body moves focus on instead of inserting a tab character.
        PropertiesWindow* props = m_window->propertiesWindow();
        QTest::mouseClick(m_window->propertiesButton(), Qt::LeftButton);
        // The window is activated and focus is polled, since a widget takes focus only once its
        // window is active.
        props->activateWindow();
        QPlainTextEdit* body = props->mailBodyField();
        body->setFocus();
        QVERIFY(QTest::qWaitFor([body] { return body->hasFocus(); }));
        const QString before = body->toPlainText();
        // The text is unchanged and focus has left the body.
        QTest::keyClick(body, Qt::Key_Tab);
        QCOMPARE(body->toPlainText(), before);
        QVERIFY(!body->hasFocus());
    }

    // The template folder set to a missing one, a user added, the main window closed.
    void closingSaysWhatWasNotWrittenAndKeepsTheUsers() {
        // A template folder that does not exist makes users.txt impossible to write at close. The
        // notice names the path and the system's reason, and the users are kept in a file beside
        // the one they were read from.
        QStringList questions, notices;
        bool answer = false;
        PropertiesWindow* props = openProperties(&questions, &answer, &notices);
        // A folder under the base folder that is never created.
        const QString missing = path(QStringLiteral("gone/Template/"));
        QLineEdit* templates = props->field(Setting::TemplateFolder);
        templates->selectAll();
        QTest::keyClicks(templates, missing);
        // A third user, so there is something unsaved to keep.
        typeNewRow({QStringLiteral("jules"), QStringLiteral("Meadow-3141")}, Qt::Key_Return);
        QCOMPARE(m_app->users().size(), 3);

        // The orderly close raises exactly one notice.
        closeProgram();
        QCOMPARE(notices.size(), 1);
        const QString& box = notices.first();
        QVERIFY2(box.contains(QStringLiteral("users.txt")), qPrintable(box));
        QVERIFY2(box.contains(missing + QStringLiteral("users.txt")), qPrintable(box));
        QVERIFY2(box.contains(QStringLiteral("No such file or directory")), qPrintable(box));
        // Kept beside the file it was read from.
        const QString kept = usersFile() + QStringLiteral(".unsaved");
        // The kept copy is users.txt with ".unsaved" added, in the old template folder.
        QVERIFY2(box.contains(kept), qPrintable(box));
        QVERIFY(readFile(kept).contains("\tjules\tpbkdf2-sha256$"));
        QVERIFY(!readFile(usersFile()).contains("jules"));
    }

    void closingTheSettingsWindowSaysWhereItCouldNotWrite() {
        // Closing only the settings window with a missing template folder raises one notice and
        // logs a line in the activity view; each later close does the same again.
        QStringList questions, notices;
        bool answer = false;
        PropertiesWindow* props = openProperties(&questions, &answer, &notices);
        const QString missing = path(QStringLiteral("gone/"));
        QLineEdit* templates = props->field(Setting::TemplateFolder);
        templates->selectAll();
        QTest::keyClicks(templates, missing);
        // The notice names the path users.txt could not be written to.
        props->close();
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().contains(missing + QStringLiteral("users.txt")),
                 qPrintable(notices.first()));
        QVERIFY(viewText().contains(QStringLiteral("**** Unable to write users.txt (") + missing));
        // Told again each time.
        QTest::mouseClick(m_window->propertiesButton(), Qt::LeftButton);
        // A second close of the settings window gives the same notice again.
        props->close();
        QCOMPARE(notices.size(), 2);
        QCOMPARE(notices.last(), notices.first());
    }

    void anUnwritableIniFileIsShown() {
        // With a folder standing where Korvale.ini should be, saving fails and the close raises
        // one notice.
        QStringList notices;
        m_window->setFailureNotice([&notices](const QString& text) { notices << text; });
        // A folder where the file should be: it cannot be replaced.
        const QString ini = path(QStringLiteral("Korvale.ini"));
        // The file written by `init` is removed first, so a folder of the same name can be made
        // there.
        QVERIFY(QFile::remove(ini));
        QVERIFY(QDir().mkdir(ini));
        // The orderly close tries to write Korvale.ini and fails.
        closeProgram();
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().startsWith(QStringLiteral("Unable to write Korvale.ini (") + ini +
                                            QStringLiteral("): ")),
                 qPrintable(notices.first()));
        // The path appears once, so the failure is not reported twice in one message.
        QCOMPARE(notices.first().count(QStringLiteral("Korvale.ini (")), 1);
    }

    void screenshots() {
        // Saves pictures of both windows to KORVALE_SCREENSHOT_DIR, or to the system's temporary
        // folder when that is not set.
        m_window->resize(760, 420);
        for (int i = 0; i < 3; ++i) {
            request(QStringLiteral("/index.html"));
        }
        viewText();
        PropertiesWindow* props = m_window->propertiesWindow();
        props->show();
        props->resize(640, 900);
        // The folder must exist for the saves below to succeed.
        const QString out = qEnvironmentVariable("KORVALE_SCREENSHOT_DIR", QDir::tempPath());
        // `grab` renders each widget into a pixmap as it is laid out now; three requests made
        // beforehand put log lines into the view.
        const QPixmap main = m_window->grab();
        const QPixmap settings = props->grab();
        QVERIFY(!main.isNull() && !settings.isNull());
        QVERIFY(main.save(out + QStringLiteral("/main-window.png")));
        QVERIFY(settings.save(out + QStringLiteral("/settings-window.png")));
    }
};

// `QTEST_MAIN` creates a QApplication, since the tests use widgets. The moc file is included
// because the class with `Q_OBJECT` is declared in this source file.
QTEST_MAIN(WindowsTest)
#include "windows_test.moc"
