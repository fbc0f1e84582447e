// Hostile clients against the real program: login guessing, a huge session file, amplifying
// ranges and page variables, and the log file handed to log rotation.
#include "apptestsupport.h"
#include "korvaleprocess.h"
#include "support/waits.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kFailure = QStringLiteral("Can not be found, or wrong password");
const QString kWelcome = QStringLiteral("Welcome, guest");

QByteArray login(const KorvaleProcess& k, const QString& password) {
    return k
        .curl({QStringLiteral("--data"), QStringLiteral("username=guest&password=") + password,
               QStringLiteral("URL/login.kvl")})
        .out;
}

// Fifty wrong passwords block the name: the right one is then refused without being checked
// (a check would let it in), one display line tells of the block, and after the delay the
// right password gets in; a success clears the count.
TEST(HostileClients, LoginGuessingIsThrottled) {
    qputenv("KORVALE_LOGIN_BASE_DELAY_MS", "300");
    KorvaleProcess k;
    k.useFreePort();
    ASSERT_TRUE(k.start());
    qunsetenv("KORVALE_LOGIN_BASE_DELAY_MS");
    QStringList flood;
    for (int i = 0; i < 50; ++i) {
        flood << QStringLiteral("--data")
              << QStringLiteral("username=guest&password=wrong%1").arg(i)
              << QStringLiteral("URL/login.kvl");
    }
    const QByteArray answers = k.curl(flood).out;
    EXPECT_EQ(answers.count(kFailure.toUtf8()), 50);
    EXPECT_TRUE(QString::fromUtf8(login(k, QStringLiteral("tinsoyer"))).contains(kFailure));
    ASSERT_TRUE(
        k.waitForLine(QStringLiteral("Login attempts for \"guest\" from 127.0.0.1 refused")));

    // The delay has doubled a few times at most; a try every quarter second.
    EXPECT_TRUE(waitUntil(
        [&k] { return QString::fromUtf8(login(k, QStringLiteral("tinsoyer"))).contains(kWelcome); },
        "the right password to get in once the delay is over", std::chrono::seconds(60),
        std::chrono::milliseconds(250)));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(QString::fromUtf8(login(k, QStringLiteral("bad"))).contains(kFailure));
    }
    EXPECT_TRUE(QString::fromUtf8(login(k, QStringLiteral("tinsoyer"))).contains(kWelcome));
    k.stop();
}

// A session file of 100,000 records is read once, not once per record: a login completes, and
// SIGTERM while one is under way ends the program promptly.
TEST(HostileClients, HugeSessionFileAndTerminationDuringALogin) {
    KorvaleProcess k;
    k.useFreePort();
    ASSERT_TRUE(k.start());
    QByteArray sessions;
    for (int i = 0; i < 100000; ++i) {
        sessions += "[user" + QByteArray::number(i) +
                    "]\r\nsession=X\r\nlastUsedDate=1 Dec 2024 12:00:00\r\nUser-Agent=curl\r\n";
    }
    writeFile(k.path(QStringLiteral("WebServData/Template/Sessions.ini")), sessions);
    EXPECT_TRUE(QString::fromUtf8(login(k, QStringLiteral("tinsoyer"))).contains(kWelcome));

    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--data"),
                                        QStringLiteral("username=guest&password=tinsoyer"),
                                        k.url(QStringLiteral("/login.kvl"))});
    ASSERT_TRUE(curl.waitForStarted());
    ASSERT_TRUE(k.waitForLine(QStringLiteral("2: HTTP/1.1 POST /login.kvl")));
    QElapsedTimer timer;
    timer.start();
    ::kill(static_cast<pid_t>(k.processId()), SIGTERM);
    EXPECT_EQ(k.stop(), 0);
    EXPECT_LT(timer.elapsed(), 3000);
    curl.waitForFinished();
}

// Sixteen "0-" ranges or sixteen tiny ones send no more than the file and a margin; a Referer
// that carries markup comes back as text.
TEST(HostileClients, AmplifyingRequestsGetBoundedAnswers) {
    KorvaleProcess k;
    k.useFreePort();
    ASSERT_TRUE(k.start());
    const QByteArray file(1024 * 1024, 'f');
    writeFile(k.path(QStringLiteral("WebServData/wwwRoot/big.txt")), file);
    QString zeros = QStringLiteral("0-");
    QString tiny = QStringLiteral("0-0");
    for (int i = 1; i < 16; ++i) {
        zeros += QStringLiteral(",0-");
        tiny += QStringLiteral(",%1-%1").arg(i * 2);
    }
    for (const QString& ranges : {zeros, tiny}) {
        const auto r = k.curl({QStringLiteral("-r"), ranges, QStringLiteral("URL/big.txt")});
        EXPECT_GT(r.out.size(), 0);
        EXPECT_LE(r.out.size(), file.size() + 1024) << ranges.toStdString();
    }
    const QByteArray small = QByteArray("0123456789").repeated(20);
    writeFile(k.path(QStringLiteral("WebServData/wwwRoot/small.txt")), small);
    const auto whole = k.curl({QStringLiteral("-r"), tiny, QStringLiteral("URL/small.txt")});
    EXPECT_EQ(whole.out, small);  // sixteen part heads would outweigh the file

    writeFile(k.path(QStringLiteral("WebServData/wwwRoot/index.html")), "<p>%Referer%</p>\n");
    const auto page = k.curl(
        {QStringLiteral("-H"), QStringLiteral("Referer: \"><script>"), QStringLiteral("URL/")});
    EXPECT_EQ(page.out, QByteArray("<p>&quot;&gt;&lt;script&gt;</p>\r\n"));
    k.stop();
}

// After log rotation moved the file, SIGHUP starts a new owner-only one at the old name.
TEST(HostileClients, SighupReopensTheLogFile) {
    KorvaleProcess k;
    k.useFreePort();
    k.setIni(QStringLiteral("Config"), QStringLiteral("LogToFile"), QStringLiteral("2"));
    ASSERT_TRUE(k.start());
    const QString log = k.path(QStringLiteral("Korvale.log"));
    ASSERT_TRUE(QFile::rename(log, log + QStringLiteral(".1")));
    ::kill(static_cast<pid_t>(k.processId()), SIGHUP);
    ASSERT_TRUE(waitUntil([&log] { return QFile::exists(log); }, "SIGHUP to start a new log file",
                          std::chrono::seconds(5)));
    k.curl({QStringLiteral("URL/")});
    ASSERT_TRUE(k.waitForLine(QStringLiteral("1: HTTP/1.1 GET /")));
    EXPECT_EQ(k.stop(), 0);
    EXPECT_TRUE(KorvaleProcess::readFile(log).contains("1: HTTP/1.1 GET /"));
    EXPECT_FALSE(
        KorvaleProcess::readFile(log + QStringLiteral(".1")).contains("1: HTTP/1.1 GET /"));
    EXPECT_EQ(QFile::permissions(log), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadUser | QFileDevice::WriteUser);
}

}  // namespace
