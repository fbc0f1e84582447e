// Runs under xvfb-run: the real program opens its window on the X display, the window is
// mapped, the server answers, and SIGTERM closes it as the operator would.

#include "support/ports.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Starts the Korvale executable on the X display with a fresh base directory and a free port, then
// follows one run from start to shutdown. It waits for the window banner on standard output and,
// when xwininfo exists, looks for the window title in the X tree. An HTTP request to the port must
// get a 200 answer. SIGTERM must then end the process with exit code 0, leaving Korvale.ini in the
// base directory with that port.
class XvfbWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowIsMappedAndTheServerAnswers() {
        // Fails at once when there is no X display to open the window on.
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run me through xvfb-run");
        QTemporaryDir base;
        const quint16 port = freeTestPort();
        QVERIFY(port != 0);
        QProcess korvale;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));  // the X display, not offscreen
        korvale.setProcessEnvironment(env);
        korvale.start(QStringLiteral(KORVALE_EXECUTABLE),
                      {QStringLiteral("--base"), base.path(), QStringLiteral("--port"),
                       QString::number(port)});
        QVERIFY(korvale.waitForStarted());
        QByteArray out;
        // Output arrives in chunks, so each poll appends to out and searches everything read so
        // far, which also catches a banner split across reads.
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += korvale.readAllStandardOutput()).contains("Korvale's window is shown."), 30000);
        QVERIFY(!out.contains("runs headless"));

        const QString xwininfo = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
        // When xwininfo is not installed, the window-tree check is skipped.
        if (!xwininfo.isEmpty()) {
            QProcess info;
            info.start(xwininfo, {QStringLiteral("-root"), QStringLiteral("-tree")});
            QVERIFY(info.waitForFinished(10000));
            const QByteArray tree = info.readAllStandardOutput();
            QVERIFY2(tree.contains("Korvale - Light Web Media Server"), tree.constData());
        }

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(10000));
        client.write("GET / HTTP/1.0\r\n\r\n");
        QByteArray answer;
        // Reads are accumulated until the blank line that ends the response headers.
        QTRY_VERIFY_WITH_TIMEOUT((answer += client.readAll()).contains("\r\n\r\n"), 20000);
        // Either HTTP version passes, as long as the status is 200.
        QVERIFY2(answer.startsWith("HTTP/1.1 200") || answer.startsWith("HTTP/1.0 200"),
                 answer.constData());

        ::kill(static_cast<pid_t>(korvale.processId()), SIGTERM);
        // Only a normal exit with code 0 after SIGTERM counts as an orderly close.
        QVERIFY(korvale.waitForFinished(20000));
        QCOMPARE(korvale.exitStatus(), QProcess::NormalExit);
        QCOMPARE(korvale.exitCode(), 0);
        QFile ini(base.filePath(QStringLiteral("Korvale.ini")));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        // The port given on the command line must have been saved to the settings file before
        // exit.
        QVERIFY(ini.readAll().contains(QByteArray("Port=") + QByteArray::number(port)));
    }
};

// The test process needs only QCoreApplication, because the window belongs to the child process.
QTEST_GUILESS_MAIN(XvfbWindowTest)
#include "xvfb_window_test.moc"
