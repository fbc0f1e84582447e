// The running server and the operator's files: changes to users.txt on disk are followed, a
// users.txt that could not be read whole is never overwritten, settings are checked and re-read.
#include "apptestsupport.h"
#include "korvaleprocess.h"
#include "support/waits.h"

#include <QDir>
#include <QFile>

#include <csignal>

#include <gtest/gtest.h>

namespace {

// admin keeps its shipped password kelpo, which brings the warning checked at start; guest's
// tinsoyer is later replaced.
const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tguest\ttinsoyer\tguest@localhost\tFalse\r\n";

class UsersFile : public ::testing::Test {
protected:
    // One start and stop before each test leaves the base folder with the files a run writes, such
    // as Korvale.ini, which the third test removes.
    void SetUp() override {
        k.useFreePort();
        ASSERT_TRUE(k.start());
        k.stop();
    }
    // Stops the server even when an ASSERT returned from a test while it was running.
    void TearDown() override { k.stop(); }

    QString usersTxt() const { return k.path(QStringLiteral("WebServData/Template/users.txt")); }

    // Success is judged by the page greeting the user; passwords with spaces must be passed
    // form-encoded, as "wonder+land".
    bool logsIn(const QByteArray& user, const QByteArray& password) {
        return k
            .curl({QStringLiteral("--data"),
                   QString::fromLatin1("username=" + user + "&password=" + password),
                   QStringLiteral("URL/login.kvl")})
            .out.contains("Welcome, " + user);
    }

    // Polls until `user` logs in, for at most two seconds.
    testing::AssertionResult logsInSoon(const QByteArray& user, const QByteArray& password) {
        // The server picks up changes to users.txt by itself, but not at once, so a single try
        // could fail; polling every 100 ms gives about twenty tries.
        return waitUntil([&] { return logsIn(user, password); }, user.toStdString() + " to log in",
                         std::chrono::seconds(2), std::chrono::milliseconds(100));
    }

    // Runs a second copy of the program on the same base folder, types the input on its standard
    // input and returns its exit code.
    int runCommand(const QStringList& args, const QByteArray& input) {
        QProcess command;
        command.start(QStringLiteral(KORVALE_EXECUTABLE),
                      QStringList{QStringLiteral("--base"), k.base()} + args);
        command.waitForStarted();
        command.write(input);
        // Closing standard input gives the command an end of input after the typed lines, so it
        // cannot wait for more.
        command.closeWriteChannel();
        command.waitForFinished(30000);
        return command.exitCode();
    }

    KorvaleProcess k;
};

}  // namespace

TEST_F(UsersFile, OperatorCommandsReachTheRunningServerAndStay) {
    writeFile(usersTxt(), kUsers);
    ASSERT_TRUE(k.start());
    EXPECT_TRUE(k.waitForLine(QStringLiteral(
        "Warning: the account admin still has its shipped password; set a new one with korvale "
        "--set-password admin")));
    // The new password is typed twice, one line per prompt.
    EXPECT_EQ(runCommand({QStringLiteral("--add-user"), QStringLiteral("alice")},
                         "wonder land\nwonder land\n"),
              0);
    EXPECT_TRUE(logsInSoon("alice", "wonder+land"));
    EXPECT_EQ(runCommand({QStringLiteral("--set-password"), QStringLiteral("guest")},
                         "new pass\nnew pass\n"),
              0);
    EXPECT_TRUE(logsInSoon("guest", "new+pass"));
    // The old password no longer works once it has been replaced.
    EXPECT_FALSE(logsIn("guest", "tinsoyer"));

    // Edited by hand: a row added.
    QByteArray edited = KorvaleProcess::readFile(usersTxt());
    // The added row keeps the file's tab and CRLF form.
    edited += "False\tbob\tbuilder\tbob@localhost\tFalse\r\n";
    writeFile(usersTxt(), edited);
    EXPECT_TRUE(logsInSoon("bob", "builder"));

    // A bad line: the previous table stays, the error is shown once.
    writeFile(usersTxt(), edited + "maybe\tcarl\tx\tc@localhost\tFalse\r\n");
    ASSERT_TRUE(k.waitForLine(QStringLiteral("cannot be read")));
    // The table read before the bad line stays in use: bob still gets in and carl never does.
    EXPECT_TRUE(logsIn("bob", "builder"));
    EXPECT_FALSE(logsIn("carl", "x"));
    // Taken before the stop, so the comparison below shows that stopping did not rewrite the file
    // it could not read.
    const QByteArray before = KorvaleProcess::readFile(usersTxt());
    k.stop();
    // The stop wrote nothing over the file it could not read.
    EXPECT_EQ(KorvaleProcess::readFile(usersTxt()), before);

    // After a clean restart everyone added on disk is there.
    writeFile(usersTxt(), edited);
    ASSERT_TRUE(k.start());
    EXPECT_TRUE(logsIn("alice", "wonder+land"));
    EXPECT_TRUE(logsIn("bob", "builder"));
    k.stop();
    // The tabs around alice match her name column and not her address; the row is still there
    // after the stop writes the table.
    EXPECT_TRUE(KorvaleProcess::readFile(usersTxt()).contains("\talice\t"));
}

TEST_F(UsersFile, DamagedFilesAreLeftAloneAndBringNoShippedPasswordBack) {
    // An empty file; one starting with a NUL byte, where the length argument keeps the bytes after
    // the NUL; kUsers cut at its first "False", which falls in the admin row's last field,
    // followed by a row whose first field is "perhaps"; and a row with only two fields.
    const QByteArray cases[] = {
        "",
        QByteArray("\0admin\tusername\r\n", 18),
        kUsers.left(kUsers.indexOf("False")) + "perhaps\tguest\ttinsoyer\tg@localhost\tFalse\r\n",
        kUsers + "False\tshort\r\n",
    };
    for (const QByteArray& content : cases) {
        writeFile(usersTxt(), content);
        ASSERT_TRUE(k.start());
        // A login counts against the server only when the file itself does not hold that name and
        // password, so a damaged file must not bring back a shipped account.
        EXPECT_FALSE(logsIn("admin", "kelpo") && !content.contains("\tadmin\tkelpo"))
            << content.toStdString();
        EXPECT_FALSE(logsIn("guest", "tinsoyer") && !content.contains("\tguest\ttinsoyer\t"))
            << content.toStdString();
        k.stop();
        // Each damaged file is left byte for byte as it was written.
        EXPECT_EQ(KorvaleProcess::readFile(usersTxt()), content) << content.toStdString();
    }
}

// A run that cannot write its files at the end says which, where and why, and fails.
TEST_F(UsersFile, AnEndThatCannotWriteKorvaleIniSaysSoAndFails) {
    const QString ini = k.path(QStringLiteral("Korvale.ini"));
    ASSERT_TRUE(QFile::remove(ini));
    // A folder at the file's path makes the final write of Korvale.ini fail.
    ASSERT_TRUE(QDir().mkdir(ini));  // a folder where the file should be cannot be replaced
    // With Korvale.ini gone, the port is given on the command line so the run still listens on the
    // test's port.
    k.setArguments({QStringLiteral("--port"), QString::number(k.port())});
    ASSERT_TRUE(k.start());
    // The failed write turns the run's exit code into 1.
    EXPECT_EQ(k.stop(), 1);
    const QString line =
        k.lines().filter(QStringLiteral("Unable to write")).join(QLatin1Char('\n'));
    // The line names the file, then its full path in brackets, then the reason after ": ".
    EXPECT_TRUE(line.startsWith(QStringLiteral("**** Unable to write Korvale.ini (") + ini +
                                QStringLiteral("): ")))
        << line.toStdString();
}

TEST(Settings, ValuesThatCannotWorkAreNamedAtStart) {
    // One setting to write, the display line (or its start) expected for it, and whether the
    // server still listens despite the value.
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* line;
        bool listens;
    };
    // A bad port stops the start. A bad timeout is named but the server runs. The last case is
    // written under frmProperties and named on the display as [Config] KeepAliveTimeSec.
    const Case cases[] = {
        {"Config", "Port", "99999",
         "**** Setting [Config] Port is \"99999\": it must be a whole number from 1 to 65535 ****",
         false},
        {"Config", "Port", "abc", "**** Setting [Config] Port is \"abc\"", false},
        {"frmProperties", "UserSessionTimeoutMin_Text", "abc",
         "**** Setting [frmProperties] UserSessionTimeoutMin_Text is \"abc\"", true},
        {"frmProperties", "KeepAliveTimeSecEdit_Text", "-1",
         "**** Setting [Config] KeepAliveTimeSec is \"-1\"", true},
    };
    for (const Case& c : cases) {
        KorvaleProcess k;
        // Only runs that are expected to listen need a free port.
        if (c.listens) {
            k.useFreePort();
        }
        k.setIni(QString::fromLatin1(c.section), QString::fromLatin1(c.key),
                 QString::fromLatin1(c.value));
        if (c.listens) {
            ASSERT_TRUE(k.start());
            EXPECT_TRUE(k.waitForLine(QString::fromLatin1(c.line))) << c.key;
            k.stop();
        } else {
            // The refused start has already printed its line, so a short wait is enough.
            EXPECT_FALSE(k.start());
            EXPECT_TRUE(k.waitForLine(QString::fromLatin1(c.line), 100)) << c.key;
            EXPECT_EQ(k.stop(), 1) << c.key;
        }
    }
}

TEST(Settings, HangUpReadsTheSettingsAgain) {
    KorvaleProcess k;
    k.useFreePort();
    k.setIni(QStringLiteral("frmProperties"), QStringLiteral("CloudName_Text"),
             QStringLiteral("First Cloud"));
    ASSERT_TRUE(k.start());
    EXPECT_TRUE(k.curl({QStringLiteral("URL/")}).out.contains("First Cloud"));

    k.setIni(QStringLiteral("frmProperties"), QStringLiteral("CloudName_Text"),
             QStringLiteral("Second Cloud"));
    ::kill(static_cast<pid_t>(k.processId()), SIGHUP);
    ASSERT_TRUE(k.waitForLine(QStringLiteral("Settings read again from ")));
    EXPECT_TRUE(k.curl({QStringLiteral("URL/")}).out.contains("Second Cloud"));

    // A new port: the listener moves there.
    const quint16 oldPort = k.port();
    const quint16 newPort = k.useFreePort();
    // The ports must differ, or the wait below could pass without the listener moving.
    ASSERT_NE(oldPort, newPort);
    ::kill(static_cast<pid_t>(k.processId()), SIGHUP);
    ASSERT_TRUE(k.waitForLine(QStringLiteral("Server is waiting for connections on port ") +
                              QString::number(newPort)));
    // The name read at the first re-read still holds after the move to the new port.
    EXPECT_TRUE(k.curl({QStringLiteral("URL/")}).out.contains("Second Cloud"));
    k.stop();
}
