// The upload notification over real connections: the running program posts its mail to a real
// SMTP server on loopback (STARTTLS with a CA made for the test, log-in checked).
#include "apptestsupport.h"
#include "korvaleprocess.h"
#include "platform/inifile/inifile.h"
#include "smtptestserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <iostream>

namespace {

// INI section names: frmProperties holds the SMTP settings, and Config holds the display and log
// switches.
const QString kProperties = QStringLiteral("frmProperties");
const QString kConfig = QStringLiteral("Config");

// Notify is True for admin, alice and bob. Carol's False gives the "does not require notification"
// reply in the cases below.
const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@example.test\tTrue\r\n"
    "False\tguest\ttinsoyer\tguest@example.test\tFalse\r\n"
    "False\talice\twonder\talice@example.test\tTrue\r\n"
    "False\tbob\tbuilder\tbob@example.test\tTrue\r\n"
    "False\tcarol\tsinger\tcarol@example.test\tFalse\r\n";

// Some refusals below come back as this page with status 200 rather than an error status.
const QByteArray kSessionError =
    "<html><body>Error validating user session, please relogin</body></html>";
// The exact body of a successful send.
const QByteArray kSent = R"({"reply":"emails sent"})";

// The body an upload page posts.
QByteArray notification(const QString& user, const QString& folder, const QString& sid,
                        const QByteArray& filesCount, const QByteArray& files) {
    // Built by plain concatenation, nothing escaped. filesCount goes in unquoted, so it can be a
    // number or a quoted string, and files is spliced into the inner array as given. No argument
    // may contain a quote.
    return R"({"username":")" + user.toUtf8() + R"(","userpath":")" + folder.toUtf8() +
           R"(","sid":")" + sid.toUtf8() + R"(","filescount":)" + filesCount +
           R"(,"files":{"files":[)" + files + "]}}";
}

// The second filesize is a JSON string, "9000". The mail shows it as "9000 bytes", the same as the
// numeric one.
const QByteArray kTwoFiles =
    R"({"filename":"beach.jpg","filesize":48213},{"filename":"party.mp4","filesize":"9000"})";

// One curl -i answer, split into status line, numeric status and body.
struct Reply {
    QByteArray statusLine;
    int status = 0;
    QByteArray body;
};

}  // namespace

class Mail : public ::testing::Test {
protected:
    // Made once for the whole suite and shared by every test's SMTP server; deleted after the last
    // test.
    static void SetUpTestSuite() { certificates = new TestCertificates; }
    static void TearDownTestSuite() {
        delete certificates;
        certificates = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(certificates->ok());
        ASSERT_TRUE(k.layOut(kUsers));
        // Header dump and log file on: neither may ever show the SMTP password.
        k.setIni(kConfig, QStringLiteral("DisplayHeader"), QStringLiteral("1"));
        k.setIni(kConfig, QStringLiteral("LogToFile"), QStringLiteral("1"));
        // The port is left out here. Each test sets it after its own server has started and its
        // port is known.
        k.setIni(kProperties, QStringLiteral("smtpHost_Text"), QStringLiteral("127.0.0.1"));
        k.setIni(kProperties, QStringLiteral("smtpUseraccount_Text"), SmtpTestServer::kUser);
        k.setIni(kProperties, QStringLiteral("smtpPassword_Text"), SmtpTestServer::kPassword);
        // The CA made for the test is trusted, so STARTTLS against the test server verifies. A
        // server showing a certificate from another CA is refused.
        k.setIni(kProperties, QStringLiteral("smtpCAFile_Text"), certificates->caFile());
        ASSERT_TRUE(k.start());
        // Each account logs in through login.kvl. The answers are ignored; the sids are read from
        // Sessions.ini below.
        const std::pair<const char*, const char*> accounts[] = {{"admin", "kelpo"},
                                                                {"guest", "tinsoyer"},
                                                                {"alice", "wonder"},
                                                                {"bob", "builder"},
                                                                {"carol", "singer"}};
        for (const auto& [name, password] : accounts) {
            k.curl({QStringLiteral("--data-binary"),
                    QStringLiteral("username=%1&password=%2")
                        .arg(QLatin1String(name), QLatin1String(password)),
                    QStringLiteral("URL/login.kvl")});
        }
        // The session ids the logins stored, as the upload page has them.
        const korvale::inifile::IniFile sessions(
            k.path(QStringLiteral("WebServData/Template/Sessions.ini")));
        for (const auto& [name, password] : accounts) {
            sid[QLatin1String(name)] =
                sessions.readString(QLatin1String(name), QStringLiteral("session"), {});
            // A stored session of 36 characters. A missing entry reads as the empty default and
            // fails here.
            ASSERT_EQ(sid[QLatin1String(name)].size(), 36) << name;
        }
    }

    // After stop, in every test including the failure cases: the log file has content, and neither
    // the display nor the log shows the SMTP password.
    void TearDown() override {
        k.stop();
        const QString display = k.lines().join(QLatin1Char('\n'));
        const QByteArray log = KorvaleProcess::readFile(k.path(QStringLiteral("Korvale.log")));
        EXPECT_FALSE(log.isEmpty());
        EXPECT_FALSE(display.contains(SmtpTestServer::kPassword));
        EXPECT_FALSE(log.contains(SmtpTestServer::kPassword.toUtf8()));
    }

    // Changes settings in Korvale.ini and starts the program again.
    void restartWith(const QList<std::pair<QString, QString>>& properties) {
        // Stopped before the settings are written, so the next start reads the changed
        // Korvale.ini.
        k.stop();
        for (const auto& [key, value] : properties) {
            k.setIni(kProperties, key, value);
        }
        ASSERT_TRUE(k.start());
    }

    void useServer(const SmtpTestServer& server) {
        restartWith({{QStringLiteral("smtpPort_Text"), QString::number(server.port())}});
    }

    // The body is posted from a file with -i, so headers come back with it. For "HTTP/1.1 401
    // Error Emailing", statusLine is that whole line and status is the second space-separated
    // field, 401.
    Reply post(const QByteArray& body) {
        const QString file = k.path(QStringLiteral("notification.json"));
        writeFile(file, body);
        const KorvaleProcess::Result r = k.curl(
            {QStringLiteral("-i"), QStringLiteral("-H"),
             QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
             QLatin1Char('@') + file, QStringLiteral("URL/sendemail.kvl")});
        Reply reply;
        const qsizetype headEnd = r.out.indexOf("\r\n\r\n");
        reply.statusLine = r.out.left(r.out.indexOf("\r\n"));
        reply.status = reply.statusLine.split(' ').value(1).toInt();
        // The body starts after the first blank line; with no blank line it is empty.
        reply.body = headEnd >= 0 ? r.out.mid(headEnd + 4) : QByteArray();
        return reply;
    }

    // One pointer for the fixture, set and cleared by the suite hooks.
    static inline TestCertificates* certificates = nullptr;
    KorvaleProcess k;
    // Session id per user name, filled in SetUp.
    QHash<QString, QString> sid;
};

TEST_F(Mail, TheOwnerReceivesTheListOfNewFiles) {
    SmtpTestServer server(*certificates, {});
    ASSERT_TRUE(server.start());
    useServer(server);

    QElapsedTimer timer;
    timer.start();
    const Reply reply = post(notification(QStringLiteral("alice"), QStringLiteral("alice"),
                                          sid[QStringLiteral("alice")], "2", kTwoFiles));
    // The time is printed for information only, not asserted.
    std::cout << "one notification against the local server: " << timer.elapsed() << " ms\n";
    EXPECT_EQ(reply.statusLine, QByteArray("HTTP/1.1 200 OK"));
    EXPECT_EQ(reply.body, kSent);
    ASSERT_TRUE(server.waitForMessages(1));
    const QJsonObject m = server.messages().constFirst();
    // The recipient is alice's address from the users table; the envelope sender is the SMTP
    // account.
    EXPECT_EQ(m.value(QStringLiteral("rcpt_tos")).toArray(),
              QJsonArray{QStringLiteral("alice@example.test")});
    EXPECT_EQ(m.value(QStringLiteral("mail_from")).toString(), SmtpTestServer::kUser);
    // The test server reports that the mail arrived over TLS, i.e. after STARTTLS.
    EXPECT_TRUE(m.value(QStringLiteral("tls")).toBool());
    const QJsonObject headers = m.value(QStringLiteral("headers")).toObject();
    EXPECT_EQ(headers.value(QStringLiteral("to")).toString(), QStringLiteral("alice@example.test"));
    EXPECT_EQ(headers.value(QStringLiteral("from")).toString(), SmtpTestServer::kUser);
    EXPECT_FALSE(headers.value(QStringLiteral("date")).toString().isEmpty());
    EXPECT_FALSE(headers.value(QStringLiteral("message-id")).toString().isEmpty());
    EXPECT_EQ(m.value(QStringLiteral("subject")).toString(),
              QStringLiteral("Korvale: new files were uploaded to your account"));

    const QStringList lines = bodyLines(m);
    // The default body is ten lines: seven fixed ones, the total line, and one line per file.
    ASSERT_EQ(lines.size(), 10) << lines.join(u'|').toStdString();
    const QStringList memo = {
        QStringLiteral("Korvale auto generated message. "),
        QStringLiteral(" "),
        QStringLiteral("New files were uploaded to your account on Korvale. "),
        QStringLiteral("Please login http://localhost:9021/  "),
        QStringLiteral("to check. "),
        QStringLiteral(" "),
        QStringLiteral("Files List: "),
    };
    EXPECT_EQ(lines.mid(0, 7), memo);
    // The date text between "uploaded on " and the three trailing spaces has no fixed format; it
    // only has to start and end with a non-space.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Total #2 files, uploaded on \\S.*\\S   $"))
                    .match(lines[7])
                    .hasMatch())
        << lines[7].toStdString();
    // File lines end in spaces: three after every file but the last, one after the last.
    EXPECT_EQ(lines[8], QStringLiteral("beach.jpg (48213 bytes)   "));
    EXPECT_EQ(lines[9], QStringLiteral("party.mp4 (9000 bytes) "));

    // Waited for on the display before stop, so the log file read after stop also holds the line.
    ASSERT_TRUE(
        k.waitForLine(QStringLiteral(": Sent notification email to alice@example.test (alice).")));
    k.stop();
    const QByteArray log = KorvaleProcess::readFile(k.path(QStringLiteral("Korvale.log")));
    EXPECT_TRUE(log.contains(": Sent notification email to alice@example.test (alice)."));
}

TEST_F(Mail, AnAdministratorSendsForAUsersFolderAndTheCountIsTheList) {
    SmtpTestServer server(*certificates, {});
    ASSERT_TRUE(server.start());
    useServer(server);
    // An administrator, name in capitals, sends for the folder "Bob" with a filescount of 5 but
    // three files listed.
    const Reply reply = post(notification(
        QStringLiteral("ADMIN"), QStringLiteral("Bob"), sid[QStringLiteral("admin")], "5",
        R"({"filename":"a.jpg","filesize":1},{"filename":"b.jpg","filesize":2},)"
        R"({"filename":"c.jpg","filesize":3})"));
    EXPECT_EQ(reply.body, kSent);
    ASSERT_TRUE(server.waitForMessages(1));
    const QJsonObject m = server.messages().constFirst();
    // The folder's user gets it, not the administrator who sent it.
    EXPECT_EQ(m.value(QStringLiteral("rcpt_tos")).toArray(),
              QJsonArray{QStringLiteral("bob@example.test")});
    const QStringList lines = bodyLines(m);
    // Eleven lines: seven fixed, the total, three files. The total says 3, so the count comes from
    // the list, not from filescount.
    ASSERT_EQ(lines.size(), 11);
    EXPECT_TRUE(lines[7].startsWith(QStringLiteral("Total #3 files, uploaded on ")));
    EXPECT_EQ(lines[10], QStringLiteral("c.jpg (3 bytes) "));
    EXPECT_TRUE(
        k.waitForLine(QStringLiteral(": Sent notification email to bob@example.test (Bob).")));
}

TEST_F(Mail, RequestsThatSendNothing) {
    SmtpTestServer server(*certificates, {});
    ASSERT_TRUE(server.start());
    useServer(server);
    const QString alice = sid[QStringLiteral("alice")];
    const QString guest = sid[QStringLiteral("guest")];
    // Kept for the end: its mail must be the only one the server receives.
    const QByteArray good =
        notification(QStringLiteral("alice"), QStringLiteral("alice"), alice, "2", kTwoFiles);
    struct Case {
        const char* label;
        QByteArray body;
        int status;
        QByteArray reply;  // empty: any
    };
    // A folder named after no user gives the session page even with admin's valid sid. Guest's own
    // sid for alice's folder gives 403. Malformed bodies give 400. A non-numeric filescount gives
    // 500.
    const Case cases[] = {
        {"notify off",
         notification(QStringLiteral("carol"), QStringLiteral("carol"),
                      sid[QStringLiteral("carol")], "2", kTwoFiles),
         200, R"({"reply":"project carol does not require notification to carol@example.test"})"},
        {"a folder named after no user",
         notification(QStringLiteral("admin"), QStringLiteral("holidays"),
                      sid[QStringLiteral("admin")], "2", kTwoFiles),
         200, kSessionError},
        {"wrong sid",
         notification(QStringLiteral("alice"), QStringLiteral("alice"), guest, "2", kTwoFiles), 200,
         kSessionError},
        {"empty sid",
         notification(QStringLiteral("alice"), QStringLiteral("alice"), QString(), "2", kTwoFiles),
         200, kSessionError},
        {"another user's sid",
         notification(QStringLiteral("guest"), QStringLiteral("alice"), guest, "2", kTwoFiles),
         403,
         {}},
        {"not JSON", "username=alice&userpath=alice", 400, {}},
        {"a member missing", QByteArray(good).replace(R"("sid")", R"("sessionid")"), 400, {}},
        {"no inner array", QByteArray(good).replace(R"({"files":[)", R"({"list":[)"), 400, {}},
        {"a file without its name",
         QByteArray(good).replace(R"("filename")", R"("name")"),
         400,
         {}},
        {"filescount not a number",
         notification(QStringLiteral("alice"), QStringLiteral("alice"), alice, "\"two\"",
                      kTwoFiles),
         500,
         {}},
    };
    // All cases go to the same server; none may cause a mail, which the count of one at the end
    // confirms.
    for (const Case& c : cases) {
        const Reply reply = post(c.body);
        EXPECT_EQ(reply.status, c.status) << c.label << ": " << reply.statusLine.toStdString();
        if (!c.reply.isEmpty()) {
            EXPECT_EQ(reply.body, c.reply) << c.label;
        }
        // A 400 answer says something, but briefly: under 200 bytes.
        if (c.status == 400) {
            EXPECT_FALSE(reply.body.isEmpty()) << c.label;
            EXPECT_LT(reply.body.size(), 200) << c.label;
        }
    }
    // A reply names the folder as sent, and stays harmless inside a page.
    const Reply named =
        post(notification(QStringLiteral("carol"), QStringLiteral("CAROL"),
                          sid[QStringLiteral("carol")], "1", R"({"filename":"x","filesize":1})"));
    // The folder comes back spelt as sent, "CAROL", not as the user's name.
    EXPECT_EQ(named.body,
              R"({"reply":"project CAROL does not require notification to carol@example.test"})");
    // The last request is a good one: it is the only mail that arrives.
    EXPECT_EQ(post(good).body, kSent);
    // The good request was last, so exactly one message, to alice, is expected.
    ASSERT_TRUE(server.waitForMessages(1));
    EXPECT_EQ(server.messages().size(), 1);
    EXPECT_EQ(server.messages().constFirst().value(QStringLiteral("rcpt_tos")).toArray(),
              QJsonArray{QStringLiteral("alice@example.test")});
}

TEST_F(Mail, ThePlaceholderIsFoundInLowerCase) {
    SmtpTestServer server(*certificates, {});
    ASSERT_TRUE(server.start());
    // Custom body lines as a JSON array, with the placeholder written in lower case.
    restartWith({{QStringLiteral("smtpPort_Text"), QString::number(server.port())},
                 {QStringLiteral("smtpMailBody_Lines"),
                  QStringLiteral(R"(["New: %fileslist%",".","done"])")}});
    EXPECT_EQ(post(notification(QStringLiteral("bob"), QStringLiteral("bob"),
                                sid[QStringLiteral("bob")], "2", kTwoFiles))
                  .body,
              kSent);
    ASSERT_TRUE(server.waitForMessages(1));
    const QStringList lines = bodyLines(server.messages().constFirst());
    // Five lines: the placeholder line becomes "New: " plus the total, then two file lines, then
    // "." and "done".
    ASSERT_EQ(lines.size(), 5) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("New: Total #2 files, uploaded on ")));
    EXPECT_EQ(lines[2], QStringLiteral("party.mp4 (9000 bytes) "));
    // A line of one dot does not end the message early.
    EXPECT_EQ(lines[3], QStringLiteral(". "));
    EXPECT_EQ(lines[4], QStringLiteral("done "));
}

TEST_F(Mail, FailuresGiveTheMailErrorReply) {
    // A port with nothing listening, for the ConnectError case.
    const quint16 deadPort = KorvaleProcess::freePort();
    ASSERT_NE(deadPort, 0);

    struct Case {
        const char* label;
        SmtpTestServer::Options server;
        QList<std::pair<QString, QString>> properties;  // over the server's port
        const char* kind;
    };
    // Each case names the kind that must follow "*** Exception" in the reply and on the display.
    const Case cases[] = {
        {"refused log-in",
         {},
         {{QStringLiteral("smtpPassword_Text"), QStringLiteral("not-it")}},
         "LoginError"},
        {"certificate from an unknown CA", {.strangerCertificate = true}, {}, "TlsError"},
        {"no STARTTLS", {.startTls = false}, {}, "TlsError"},
        {"port not a number",
         {},
         {{QStringLiteral("smtpPort_Text"), QStringLiteral("58x7")}},
         "SettingsError"},
        {"nothing listening",
         {},
         {{QStringLiteral("smtpPort_Text"), QString::number(deadPort)}},
         "ConnectError"},
    };
    for (const Case& c : cases) {
        // A new server per case with that case's options; it is destroyed at the end of each pass.
        SmtpTestServer server(*certificates, c.server);
        ASSERT_TRUE(server.start()) << c.label;
        QList<std::pair<QString, QString>> properties = {
            {QStringLiteral("smtpPort_Text"), QString::number(server.port())},
            {QStringLiteral("smtpPassword_Text"), SmtpTestServer::kPassword}};
        // The case's settings come after the defaults, so they replace them. Every case resets the
        // password first, because the refused log-in case changes it.
        properties += c.properties;
        restartWith(properties);
        const Reply reply = post(notification(QStringLiteral("alice"), QStringLiteral("alice"),
                                              sid[QStringLiteral("alice")], "2", kTwoFiles));
        EXPECT_EQ(reply.statusLine, QByteArray("HTTP/1.1 401 Error Emailing")) << c.label;
        const QByteArray start = QByteArray(R"({"reply":"*** Exception)") + c.kind + ": ";
        EXPECT_TRUE(reply.body.startsWith(start)) << c.label << ": " << reply.body.toStdString();
        EXPECT_TRUE(reply.body.endsWith(" Sending Email ***\"}")) << c.label;
        // No reply passes on the SMTP password, even when the log-in fails.
        EXPECT_FALSE(reply.body.contains(SmtpTestServer::kPassword.toUtf8())) << c.label;
        const QString line =
            QStringLiteral("*** Exception") + QLatin1String(c.kind) + QStringLiteral(": ");
        EXPECT_TRUE(k.waitForLine(line)) << c.label;
        EXPECT_TRUE(server.messages().isEmpty()) << c.label;
        // The failure is on the display, not in the log file.
        k.stop();
        const QByteArray log = KorvaleProcess::readFile(k.path(QStringLiteral("Korvale.log")));
        EXPECT_FALSE(log.contains("*** Exception")) << c.label;
        // Started again so the next case, and TearDown after the last one, find a running program.
        ASSERT_TRUE(k.start());
    }
}

TEST_F(Mail, OtherClientsAreServedWhileAMailWaits) {
    // The server keeps the message until releaseMessages is called, so the notification's request
    // stays open.
    SmtpTestServer server(*certificates, {.holdMessages = true});
    ASSERT_TRUE(server.start());
    useServer(server);
    const QString file = k.path(QStringLiteral("slow.json"));
    writeFile(file, notification(QStringLiteral("alice"), QStringLiteral("alice"),
                                 sid[QStringLiteral("alice")], "2", kTwoFiles));
    // A separate curl process, so the test goes on while that request waits.
    QProcess slow;
    slow.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("30"),
                QStringLiteral("--data-binary"), QLatin1Char('@') + file,
                k.url(QStringLiteral("/sendemail.kvl"))});
    ASSERT_TRUE(slow.waitForStarted());
    // The mail is on its way once the server's log shows the request, and waits once the
    // SMTP server holds it.
    ASSERT_TRUE(k.waitForLine(QStringLiteral("HTTP/1.1 POST /sendemail.kvl")));
    ASSERT_TRUE(server.waitForHeldMessage());
    QElapsedTimer timer;
    timer.start();
    // A plain page request made while the mail is held; the time it took is bounded below.
    const KorvaleProcess::Result page =
        k.curl({QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                QStringLiteral("%{http_code}"), QStringLiteral("URL/")});
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(page.out, QByteArray("200"));
    // Answered while the mail still waits on the server.
    EXPECT_EQ(slow.state(), QProcess::Running);
    EXPECT_LT(elapsed, 3000);
    server.releaseMessages();
    // The 30 s wait matches curl's own --max-time 30.
    ASSERT_TRUE(slow.waitForFinished(30000));
    EXPECT_EQ(slow.readAllStandardOutput(), kSent);
    EXPECT_EQ(server.messages().size(), 1);
}
