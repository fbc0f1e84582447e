#include "accounts/userstable.h"
#include "app/defaultsite.h"
#include "app/korvaleapp.h"
#include "console/activitydisplay.h"
#include "console/consolemodel.h"
#include "platform/inifile/inifile.h"
#include "settings/settings.h"
#include "ui/activityview.h"
#include "ui/mainwindow.h"
#include "ui/propertieswindow.h"
#include "ui/userstablemodel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpServer>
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

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct Reply {
    int status = 0;
    QByteArray body;
};

}  // namespace

class WindowsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_base;
    std::unique_ptr<korvale::app::KorvaleApp> m_app;
    std::unique_ptr<MainWindow> m_window;
    quint16 m_port = 0;
    QNetworkAccessManager m_net;

    QString path(const QString& relative) const { return m_base->filePath(relative); }
    QString docFolder() const { return path(QStringLiteral("WebServData/wwwRoot")); }

    void writeIni(const QString& section, const QString& key, const QString& value) {
        korvale::inifile::IniFile ini(path(QStringLiteral("Korvale.ini")));
        ini.writeString(section, key, value);
        QVERIFY(ini.save(true));
    }

    // A fresh program on the same base folder, window shown and server started.
    void openProgram() {
        m_app = std::make_unique<korvale::app::KorvaleApp>(m_base->path());
        m_window = std::make_unique<MainWindow>(*m_app);
        m_window->startConsole();
        m_window->show();
    }

    void closeProgram() {
        if (m_window) {
            m_window->close();
        }
        m_window.reset();
        m_app.reset();
    }

    Reply request(const QString& target, const QByteArray& postBody = {}) {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(target)));
        QNetworkReply* reply = nullptr;
        if (postBody.isNull()) {
            reply = m_net.get(req);
        } else {
            req.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded"));
            reply = m_net.post(req, postBody);
        }
        QSignalSpy done(reply, &QNetworkReply::finished);
        if (!reply->isFinished()) {
            done.wait(20000);
        }
        Reply r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = reply->readAll();
        reply->deleteLater();
        return r;
    }

    QString viewText() {
        m_window->activityView()->flush();
        return m_window->activityView()->toPlainText();
    }

    QAction* navigatorAction(const QString& name) {
        return m_window->propertiesWindow()->navigator()->findChild<QAction*>(name);
    }

    // Types `text` into a cell of the users grid and posts it with the navigator.
    void typeIntoCell(int row, int column, const QString& text) {
        QTableView* view = m_window->propertiesWindow()->usersView();
        const QModelIndex index = view->model()->index(row, column);
        view->setCurrentIndex(index);
        navigatorAction(QStringLiteral("edit"))->trigger();
        QWidget* editor = m_window->propertiesWindow()->usersCellEditor();
        QVERIFY(editor != nullptr);
        auto* line = qobject_cast<QLineEdit*>(editor);
        QVERIFY(line != nullptr);
        line->selectAll();
        QTest::keyClicks(line, text);
        navigatorAction(QStringLiteral("post"))->trigger();
        QVERIFY(!view->isPersistentEditorOpen(index));
        if (column != UsersTableModel::Password) {
            QCOMPARE(index.data(Qt::EditRole).toString(), text);
        }
    }

private Q_SLOTS:
    void init() {
        m_base = std::make_unique<QTemporaryDir>();
        QString error;
        QVERIFY2(korvale::app::installDefaultSite(path(QStringLiteral("WebServData")), &error),
                 qPrintable(error));
        m_port = freePort();
        writeIni(QStringLiteral("Config"), QStringLiteral("Port"), QString::number(m_port));
        openProgram();
        QVERIFY(m_app->server().isListening());
    }

    void cleanup() { closeProgram(); }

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
        struct State {
            bool start, stop, port, dirList, outsideRoot, docDir, templateDir;
        };
        auto check = [this](const State& s) {
            PropertiesWindow* p = m_window->propertiesWindow();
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
            QCOMPARE(p->field(Setting::BandwidthLimit)->isEnabled(), true);
            QVERIFY(m_window->switchBox(Setting::DisplayRequestHeaders)->isEnabled());
        };
        const State running{false, true, false, false, false, false, true};
        const State stopped{true, false, true, true, true, true, true};
        check(running);
        QTest::mouseClick(m_window->stopButton(), Qt::LeftButton);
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

    void clientCountFollowsConnections() {
        QCOMPARE(m_window->clientCount()->text(), QStringLiteral("0"));
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, m_port);
            QVERIFY(clients.back()->waitForConnected(10000));
        }
        QTRY_COMPARE(m_window->clientCount()->text(), QStringLiteral("3"));
        clients.front()->disconnectFromHost();
        clients.erase(clients.begin());
        QTRY_COMPARE(m_window->clientCount()->text(), QStringLiteral("2"));
        clients.clear();
        QTRY_COMPARE(m_window->clientCount()->text(), QStringLiteral("0"));
    }

    void clearEmptiesTheDisplayAndRequestsGoOn() {
        QVERIFY(!viewText().isEmpty());
        QTest::mouseClick(m_window->clearButton(), Qt::LeftButton);
        QCOMPARE(viewText(), QString());
        QVERIFY(m_app->display().lines().isEmpty());
        QCOMPARE(request(QStringLiteral("/index.html")).status, 200);
        QTRY_VERIFY(viewText().contains(QStringLiteral("GET /index.html")));
    }

    void displayKeepsTheNewestLinesAndFollowsThem() {
        for (int i = 1; i <= 250; ++i) {
            m_app->display().display(QStringLiteral("line %1").arg(i));
        }
        const QStringList shown = viewText().split(QLatin1Char('\n'));
        QCOMPARE(shown, m_app->display().lines());
        QVERIFY(shown.size() <= 201);
        QCOMPARE(shown.last(), QStringLiteral("line 250"));
        QScrollBar* bar = m_window->activityView()->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(m_window->activityView()->lineWrapMode(), QPlainTextEdit::NoWrap);
        QVERIFY(m_window->activityView()->font().fixedPitch() ||
                QFontInfo(m_window->activityView()->font()).fixedPitch());
    }

    void directoryListingSwitchTakesEffectAtTheNextStart() {
        QVERIFY(QDir(docFolder()).mkpath(QStringLiteral("shared")));
        QFile file(docFolder() + QStringLiteral("/shared/holiday-notes.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("notes");
        file.close();
        const Reply before = request(QStringLiteral("/shared/"));
        QVERIFY(!before.body.contains("holiday-notes.txt"));

        QTest::mouseClick(m_window->stopButton(), Qt::LeftButton);
        QTRY_VERIFY(m_window->switchBox(Setting::AllowDirectoryListing)->isEnabled());
        m_window->switchBox(Setting::AllowDirectoryListing)->click();
        QVERIFY(m_app->settings().allowDirectoryListing());
        QTest::mouseClick(m_window->startButton(), Qt::LeftButton);
        QTRY_VERIFY(m_app->server().isListening());
        const Reply after = request(QStringLiteral("/shared/"));
        QCOMPARE(after.status, 200);
        QVERIFY2(after.body.contains("holiday-notes.txt"), after.body.constData());

        // The switch is kept for the next run.
        closeProgram();
        korvale::inifile::IniFile ini(path(QStringLiteral("Korvale.ini")));
        QCOMPARE(ini.readString(QStringLiteral("Config"), QStringLiteral("AllowDirList"), {}),
                 QStringLiteral("1"));
    }

    void placementComesFromAndGoesToWindowMain() {
        closeProgram();
        writeIni(QStringLiteral("WindowMain"), QStringLiteral("Width"), QStringLiteral("700"));
        writeIni(QStringLiteral("WindowMain"), QStringLiteral("Height"), QStringLiteral("400"));
        openProgram();
        QCOMPARE(m_window->size(), QSize(700, 400));
        m_window->resize(720, 380);
        closeProgram();
        korvale::inifile::IniFile ini(path(QStringLiteral("Korvale.ini")));
        QCOMPARE(ini.readInteger(QStringLiteral("WindowMain"), QStringLiteral("Width"), 0), 720);
        QCOMPARE(ini.readInteger(QStringLiteral("WindowMain"), QStringLiteral("Height"), 0), 380);
        // The window's own section: its switches and port through the form storage.
        QCOMPARE(ini.readString(QStringLiteral("WebServForm"), QStringLiteral("PortEdit_Text"), {}),
                 QString::number(m_port));
    }

    void logSwitchOpensTheLog() {
        m_window->switchBox(Setting::WriteLogFile)->click();
        QVERIFY(m_app->display().logFileOpened());
        QVERIFY(m_window->switchBox(Setting::WriteLogFile)->isChecked());
        m_window->switchBox(Setting::WriteLogFile)->click();
        QVERIFY(!m_app->display().logFileOpened());
        const QByteArray log = [this] {
            QFile f(path(QStringLiteral("Korvale.log")));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(log.contains("Log file opened.]"));
        QVERIFY(log.contains("Log file Closed.]"));
    }

    void settingsRoundTripThroughTheIniFile() {
        PropertiesWindow* props = m_window->propertiesWindow();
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
        QCOMPARE(m_app->settings().cloudName(), QStringLiteral("Family Cloud"));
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

        openProgram();
        props = m_window->propertiesWindow();
        QCOMPARE(props->field(Setting::SmtpSubject)->text(), QStringLiteral("Fresh uploads"));
        QCOMPARE(props->field(Setting::SmtpHost)->text(),
                 m_app->settings().defaultText(Setting::SmtpHost));
        QCOMPARE(props->field(Setting::CloudName)->text(), QStringLiteral("Family Cloud"));
        QCOMPARE(props->mailBodyField()->toPlainText(),
                 QStringLiteral("Hello\n\nFiles:\n%FilesList%"));
        QCOMPARE(m_app->settings().smtpMailBody(),
                 (QStringList{QStringLiteral("Hello"), QString(), QStringLiteral("Files:"),
                              QStringLiteral("%FilesList%")}));
    }

    void userAddedInTheGridLogsIn() {
        PropertiesWindow* props = m_window->propertiesWindow();
        QStringList questions;
        props->setFolderQuestion([&questions](const QString& text) {
            questions << text;
            return true;
        });
        QTest::mouseClick(m_window->propertiesButton(), Qt::LeftButton);
        QTableView* view = props->usersView();
        const int before = view->model()->rowCount();
        view->setCurrentIndex(view->model()->index(before - 1, UsersTableModel::UserName));
        navigatorAction(QStringLiteral("insert"))->trigger();
        QCOMPARE(view->model()->rowCount(), before + 1);
        const int row = view->currentIndex().row();
        QCOMPARE(row, before - 1);  // before the current row
        navigatorAction(QStringLiteral("cancel"))->trigger();
        typeIntoCell(row, UsersTableModel::UserName, QStringLiteral("carol"));
        typeIntoCell(row, UsersTableModel::Password, QStringLiteral("Seaside-42"));
        typeIntoCell(row, UsersTableModel::Email, QStringLiteral("carol@example.org"));
        // The grid never shows what is stored.
        const QString shown =
            view->model()->index(row, UsersTableModel::Password).data().toString();
        QVERIFY(!shown.contains(QStringLiteral("Seaside")));
        QVERIFY(shown != m_app->users().row(row).password);
        QVERIFY(m_app->users().row(row).password != QStringLiteral("Seaside-42"));

        props->close();
        QFile users(path(QStringLiteral("WebServData/Template/users.txt")));
        QVERIFY(users.open(QIODevice::ReadOnly));
        const QByteArray text = users.readAll();
        QVERIFY(text.contains("\tcarol\t"));
        QVERIFY(text.contains("carol@example.org"));
        QVERIFY(!text.contains("Seaside-42"));

        const Reply login =
            request(QStringLiteral("/login.kvl"), "username=carol&password=Seaside-42");
        QVERIFY2(login.body.contains("List of Images"), login.body.constData());
        QVERIFY(!login.body.contains("Can not be found, or wrong password"));
        const Reply refused =
            request(QStringLiteral("/login.kvl"), "username=carol&password=seaside-42");
        QVERIFY(refused.body.contains("Can not be found, or wrong password"));
        QVERIFY(QFileInfo(docFolder() + QStringLiteral("/carol")).isDir());
    }

    void createUserDirectoryQuestion() {
        PropertiesWindow* props = m_window->propertiesWindow();
        QStringList questions;
        bool answer = true;
        props->setFolderQuestion([&questions, &answer](const QString& text) {
            questions << text;
            return answer;
        });
        QTableView* view = props->usersView();
        view->setCurrentIndex(view->model()->index(0, UsersTableModel::UserName));
        navigatorAction(QStringLiteral("insert"))->trigger();
        // The document folder exists: a row without a name asks nothing yet.
        QVERIFY(questions.isEmpty());
        navigatorAction(QStringLiteral("cancel"))->trigger();
        typeIntoCell(0, UsersTableModel::UserName, QStringLiteral("dave"));
        QCOMPARE(questions.size(), 1);
        QVERIFY(questions.first().startsWith(QStringLiteral("Create user directory?\r\n(")));
        QCOMPARE(questions.first(), QStringLiteral("Create user directory?\r\n(") + docFolder() +
                                        QStringLiteral("/dave/)"));
        QVERIFY(QFileInfo(docFolder() + QStringLiteral("/dave")).isDir());

        answer = false;
        navigatorAction(QStringLiteral("insert"))->trigger();
        navigatorAction(QStringLiteral("cancel"))->trigger();
        typeIntoCell(0, UsersTableModel::UserName, QStringLiteral("erin"));
        QCOMPARE(questions.size(), 2);
        QVERIFY(!QFileInfo::exists(docFolder() + QStringLiteral("/erin")));

        // The message box itself: OK creates the folder.
        props->setFolderQuestion({});
        PropertiesWindow fresh(*m_app);
        fresh.show();
        QString boxText;
        QTimer::singleShot(0, [&boxText] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr) {
                boxText = box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        QTableView* freshView = fresh.usersView();
        freshView->model()->setData(freshView->model()->index(0, UsersTableModel::UserName),
                                    QStringLiteral("frank"));
        QCOMPARE(boxText, QStringLiteral("Create user directory?\r\n(") + docFolder() +
                              QStringLiteral("/frank/)"));
        QVERIFY(QFileInfo(docFolder() + QStringLiteral("/frank")).isDir());
        fresh.hide();
    }

    void screenshots() {
        m_window->resize(760, 420);
        for (int i = 0; i < 3; ++i) {
            request(QStringLiteral("/index.html"));
        }
        viewText();
        PropertiesWindow* props = m_window->propertiesWindow();
        props->show();
        props->resize(640, 900);
        const QString out = qEnvironmentVariable("KORVALE_SCREENSHOT_DIR", QDir::tempPath());
        const QPixmap main = m_window->grab();
        const QPixmap settings = props->grab();
        QVERIFY(!main.isNull() && !settings.isNull());
        QVERIFY(main.save(out + QStringLiteral("/main-window.png")));
        QVERIFY(settings.save(out + QStringLiteral("/settings-window.png")));
    }
};

QTEST_MAIN(WindowsTest)
#include "windows_test.moc"
