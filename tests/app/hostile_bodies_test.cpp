// Bodies and logins meant to exhaust the server or lock others out: each endpoint takes the body
// it needs (413 above it, decided on the announced length before any byte is read), a name
// guessed from many addresses does not lock its owner out, the notification checks the whole
// session and its rate, and the log file is owner-only from its creation.
#include "accounts/sessiontime.h"
#include "apptestsupport.h"
#include "korvaleprocess.h"
#include "platform/inifile/inifile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <memory>
#include <vector>

namespace {

const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@example.test\tFalse\r\n"
    "False\tguest\ttinsoyer\tguest@example.test\tFalse\r\n"
    "False\tcarol\tsinger\tcarol@example.test\tFalse\r\n";

// What each endpoint takes at most, as a client sees it.
constexpr qint64 kLoginLimit = 8 * 1024;
constexpr qint64 kFormLimit = 16 * 1024;
constexpr qint64 kNotificationLimit = 128 * 1024;
constexpr qint64 kUploadLimit = 1073741824;

const QByteArray kTooLargeText = "Request body too large";
const QByteArray kFailure = "Can not be found, or wrong password";
const QByteArray kSessionError =
    "<html><body>Error validating user session, please relogin</body></html>";
const QByteArray kCarolReply =
    R"({"reply":"project carol does not require notification to carol@example.test"})";
const QByteArray kRelogin = "(probably session expired)";
const QString kSessionsFile = QStringLiteral("WebServData/Template/Sessions.ini");
const QString kLoginDelayVariable = QStringLiteral("KORVALE_LOGIN_BASE_DELAY_MS");

struct Reply {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// The last answer in curl's "-i" output (a "100 Continue" comes before it).
Reply lastAnswer(const QByteArray& out) {
    Reply reply;
    qsizetype at = 0;
    while (true) {
        const qsizetype headEnd = out.indexOf("\r\n\r\n", at);
        if (headEnd < 0) {
            return reply;
        }
        reply.head = out.mid(at, headEnd - at);
        reply.status = reply.head.split(' ').value(1).toInt();
        reply.body = out.mid(headEnd + 4);
        if (reply.status != 100) {
            return reply;
        }
        at = headEnd + 4;
    }
}

QByteArray notification(const QString& user, const QString& folder, const QString& sid) {
    return R"({"username":")" + user.toUtf8() + R"(","userpath":")" + folder.toUtf8() +
           R"(","sid":")" + sid.toUtf8() +
           R"(","filescount":1,"files":{"files":[{"filename":"a.jpg","filesize":1}]}})";
}

// `body` made exactly `size` bytes long by a filler that the endpoint reads past.
QByteArray padded(QByteArray body, qint64 size, char filler) {
    body.append(QByteArray(size - body.size(), filler));
    return body;
}

}  // namespace

class HostileBodies : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(k.layOut(kUsers));
        // Large bodies at loopback speed.
        k.removeBandwidthLimit();
        // Blocks of a (name, address) pair or an address last a minute: long enough that no
        // test outruns them.
        qputenv(kLoginDelayVariable.toUtf8(), "60000");
        const bool started = k.start();
        qunsetenv(kLoginDelayVariable.toUtf8());
        ASSERT_TRUE(started);
    }
    void TearDown() override { k.stop(); }

    // POSTs `body` (from a file, as it is) and gives the answer.
    Reply post(const QString& path, const QByteArray& body, QStringList extra = {}) {
        const QString bodyFile = k.path(QStringLiteral("body.bin"));
        writeFile(bodyFile, body);
        extra << QStringLiteral("-i") << QStringLiteral("--data-binary")
              << QStringLiteral("@") + bodyFile << QStringLiteral("URL") + path;
        return lastAnswer(k.curl(extra).out);
    }

    QByteArray login(const QString& name, const QString& password, const QString& from = {}) {
        QStringList args;
        if (!from.isEmpty()) {
            args << QStringLiteral("--interface") << from;
        }
        args << QStringLiteral("--data")
             << QStringLiteral("username=%1&password=%2").arg(name, password)
             << QStringLiteral("URL/login.kvl");
        return k.curl(args).out;
    }

    // Logs `name` in and gives the session id the login stored.
    QString sessionOf(const QString& name, const QString& password) {
        login(name, password);
        return storedSession(name, QStringLiteral("session"));
    }
    QString storedSession(const QString& name, const QString& key) const {
        const korvale::inifile::IniFile sessions(k.path(kSessionsFile));
        return sessions.readString(name, key, {});
    }
    void setLastUse(const QString& name, const QDateTime& when) {
        korvale::inifile::IniFile sessions(k.path(kSessionsFile));
        sessions.writeString(name, QStringLiteral("lastUsedDate"),
                             korvale::accounts::formatSessionDateTime(when, QLocale::system()));
        ASSERT_TRUE(sessions.save(true));
    }

    // Sends a request head announcing `length` body bytes, none of them, and gives the answer
    // that comes without them (status 0 when none comes).
    Reply announce(const QString& path, qint64 length) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), k.port());
        if (!socket.waitForConnected(5000)) {
            return {};
        }
        socket.write("POST " + path.toUtf8() +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/binary\r\n"
                     "Content-Length: " +
                     QByteArray::number(length) + "\r\n\r\n");
        QByteArray in;
        const QDeadlineTimer deadline(8000);
        while (socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            in += socket.readAll();
            const Reply reply = lastAnswer(in);
            const qsizetype lengthAt = reply.head.toLower().indexOf("content-length: ");
            if (reply.status != 0 && lengthAt >= 0 &&
                reply.body.size() >=
                    reply.head.mid(lengthAt + 16).split('\r').first().toLongLong()) {
                return reply;
            }
        }
        return lastAnswer(in);
    }

    qint64 residentKiB() const { return ::residentKiB(k.processId()); }

    KorvaleProcess k;
};

// A body above its endpoint's limit gets 413 and a short text as soon as its head is in (no
// byte of it is waited for), and nothing of it is parsed or kept: the form recorder's file
// does not grow, no notification is told, and the server's memory stays small. The 1 GiB limit
// of uploads answers as before.
TEST_F(HostileBodies, OversizedBodiesAreRefusedOnTheirAnnouncedLength) {
    const struct {
        const char* path;
        qint64 limit;
    } endpoints[] = {{"/login.kvl", kLoginLimit},
                     {"/cgi-bin/FormHandler", kFormLimit},
                     {"/sendemail.kvl", kNotificationLimit}};
    for (const auto& e : endpoints) {
        for (const qint64 length : {e.limit + 1, qint64(128) * 1024 * 1024, kUploadLimit + 1}) {
            const Reply r = announce(QLatin1String(e.path), length);
            EXPECT_EQ(r.status, 413) << e.path << " " << length;
            EXPECT_EQ(r.body, kTooLargeText) << e.path << " " << length;
        }
    }
    const Reply upload = announce(QStringLiteral("/cgi-bin/FileUpload/x.bin"), kUploadLimit + 1);
    EXPECT_EQ(upload.status, 403);
    EXPECT_TRUE(k.waitForLine(QStringLiteral("Upload size exceeded limit (1073741824)")));

    // Sent whole, 32 MiB of a name, a first name and a notification leave nothing behind.
    const QString recorded = k.path(QStringLiteral("FormHandler.txt"));
    const qint64 recordedBefore = QFileInfo(recorded).size();
    const qint64 residentBefore = residentKiB();
    ASSERT_GT(residentBefore, 0);
    const QByteArray huge(32 * 1024 * 1024, 'x');
    const struct {
        const char* path;
        QByteArray body;
    } bodies[] = {{"/login.kvl", "username=" + huge + "&password=x"},
                  {"/cgi-bin/FormHandler", "FirstName=" + huge + "&LastName=y"},
                  {"/sendemail.kvl", notification(QString::fromLatin1(huge),
                                                  QStringLiteral("carol"), QStringLiteral("x"))}};
    for (const auto& b : bodies) {
        const Reply r = post(QLatin1String(b.path), b.body);
        EXPECT_EQ(r.status, 413) << b.path;
        EXPECT_EQ(r.body, kTooLargeText) << b.path;
    }
    EXPECT_EQ(QFileInfo(recorded).size(), recordedBefore);
    // Generous: a body held, or a name kept, would take 32 MiB at least.
    EXPECT_LT(residentKiB() - residentBefore, 16 * 1024);
    EXPECT_FALSE(k.lines().join(u'\n').contains(QStringLiteral("Sent notification")));
}

// Bodies of exactly the limit are taken as before; uploads take bodies far above them.
TEST_F(HostileBodies, BodiesUpToTheLimitAndLargeUploadsAreTaken) {
    const Reply loggedIn =
        post(QStringLiteral("/login.kvl"),
             padded("username=guest&password=tinsoyer&filler=", kLoginLimit, 'x'));
    EXPECT_EQ(loggedIn.status, 200);
    EXPECT_TRUE(loggedIn.body.contains("Welcome, guest")) << loggedIn.body.left(300).toStdString();

    const Reply recorded = post(QStringLiteral("/cgi-bin/FormHandler"),
                                padded("LastName=Limit&FirstName=", kFormLimit, 'f'));
    EXPECT_EQ(recorded.status, 200);
    EXPECT_TRUE(KorvaleProcess::readFile(k.path(QStringLiteral("FormHandler.txt")))
                    .contains(QByteArray(kFormLimit - 40, 'f')));

    const QString carol = sessionOf(QStringLiteral("carol"), QStringLiteral("singer"));
    const Reply told =
        post(QStringLiteral("/sendemail.kvl"),
             padded(notification(QStringLiteral("carol"), QStringLiteral("carol"), carol),
                    kNotificationLimit, ' '),
             {QStringLiteral("-H"), QStringLiteral("Content-Type: application/json")});
    EXPECT_EQ(told.status, 200);
    EXPECT_EQ(told.body, kCarolReply);

    // 40 MiB straight into carol's folder.
    const QByteArray big(40 * 1024 * 1024, 'b');
    const Reply saved = post(
        QStringLiteral("/cgi-bin/FileUpload/big.bin?upath=carol&sid=%1&uname=carol").arg(carol),
        big, {QStringLiteral("-H"), QStringLiteral("Content-Type: application/binary")});
    EXPECT_EQ(saved.status, 200);
    EXPECT_TRUE(saved.body.contains("File saved")) << saved.body.left(300).toStdString();
    EXPECT_EQ(QFileInfo(k.path(QStringLiteral("WebServData/wwwRoot/carol/orig/big.bin"))).size(),
              big.size());
}

// Twelve wrong passwords for the administrator from twelve addresses do not keep the right
// one out from a thirteenth; guessing from one address is still refused unchecked, for the
// (name, address) pair and for the address whatever the name.
TEST_F(HostileBodies, AGuessedNameDoesNotLockOutItsOwner) {
    std::vector<std::unique_ptr<QProcess>> guesses;
    for (int n = 2; n <= 13; ++n) {
        auto curl = std::make_unique<QProcess>();
        curl->start(
            QStringLiteral("curl"),
            {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("20"),
             QStringLiteral("--interface"), QStringLiteral("127.0.0.%1").arg(n),
             QStringLiteral("--data"), QStringLiteral("username=admin&password=wrong%1").arg(n),
             k.url(QStringLiteral("/login.kvl"))});
        guesses.push_back(std::move(curl));
    }
    for (const auto& curl : guesses) {
        ASSERT_TRUE(curl->waitForFinished(30000));
        EXPECT_TRUE(curl->readAllStandardOutput().contains(kFailure));
    }
    const QByteArray owner =
        login(QStringLiteral("admin"), QStringLiteral("kelpo"), QStringLiteral("127.0.0.14"));
    EXPECT_TRUE(owner.contains("List of Users")) << owner.toStdString();

    // One address guessing one name: the pair is blocked there, not elsewhere.
    for (int i = 0; i < 5; ++i) {
        login(QStringLiteral("guest"), QStringLiteral("wrong%1").arg(i),
              QStringLiteral("127.0.0.20"));
    }
    EXPECT_TRUE(
        login(QStringLiteral("guest"), QStringLiteral("tinsoyer"), QStringLiteral("127.0.0.20"))
            .contains(kFailure));
    EXPECT_TRUE(
        k.waitForLine(QStringLiteral("Login attempts for \"guest\" from 127.0.0.20 refused")));
    EXPECT_TRUE(
        login(QStringLiteral("guest"), QStringLiteral("tinsoyer"), QStringLiteral("127.0.0.21"))
            .contains("Welcome, guest"));

    // One address guessing many names: the address is blocked for every name.
    for (int i = 0; i < 5; ++i) {
        login(QStringLiteral("nobody%1").arg(i), QStringLiteral("x"), QStringLiteral("127.0.0.30"));
    }
    EXPECT_TRUE(
        login(QStringLiteral("carol"), QStringLiteral("singer"), QStringLiteral("127.0.0.30"))
            .contains(kFailure));
    EXPECT_FALSE(
        login(QStringLiteral("carol"), QStringLiteral("singer"), QStringLiteral("127.0.0.31"))
            .contains(kFailure));
}

// The notification is granted only to a session that is valid as a whole: not to one presented
// by another User-Agent, not to an administrator's id replaced by a later login, not to one that
// has expired or whose last use lies in the future (a gallery refuses that one too).
TEST_F(HostileBodies, TheNotificationChecksTheWholeSession) {
    const QString oldAdmin = sessionOf(QStringLiteral("admin"), QStringLiteral("kelpo"));
    const QString admin = sessionOf(QStringLiteral("admin"), QStringLiteral("kelpo"));
    ASSERT_NE(oldAdmin, admin);
    const QString carol = sessionOf(QStringLiteral("carol"), QStringLiteral("singer"));
    const QString json = QStringLiteral("Content-Type: application/json");
    const auto tell = [&](const QString& user, const QString& sid, const QStringList& extra = {}) {
        return post(QStringLiteral("/sendemail.kvl"),
                    notification(user, QStringLiteral("carol"), sid),
                    QStringList{QStringLiteral("-H"), json} + extra);
    };
    const struct {
        const char* label;
        QString user;
        QString sid;
        QStringList extra;
        QByteArray reply;
    } cases[] = {
        {"carol herself", QStringLiteral("carol"), carol, {}, kCarolReply},
        {"the administrator", QStringLiteral("admin"), admin, {}, kCarolReply},
        {"another User-Agent",
         QStringLiteral("carol"),
         carol,
         {QStringLiteral("-A"), QStringLiteral("Other/1.0")},
         kSessionError},
        {"a replaced administrator id", QStringLiteral("admin"), oldAdmin, {}, kSessionError},
    };
    for (const auto& c : cases) {
        const Reply r = tell(c.user, c.sid, c.extra);
        EXPECT_EQ(r.status, 200) << c.label;
        EXPECT_EQ(r.body, c.reply) << c.label;
    }

    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        const char* label;
        QDateTime lastUse;
    } times[] = {{"expired", now.addDays(-2)}, {"last used tomorrow", now.addDays(1)}};
    for (const auto& t : times) {
        setLastUse(QStringLiteral("carol"), t.lastUse);
        EXPECT_EQ(tell(QStringLiteral("carol"), carol).body, kSessionError) << t.label;
        const QByteArray gallery =
            k.curl({QStringLiteral("URL/carol?getfiles=1&uname=carol&sid=") + carol}).out;
        EXPECT_TRUE(gallery.contains(kRelogin)) << t.label << gallery.left(300).toStdString();
    }
    setLastUse(QStringLiteral("carol"), now.addSecs(-1));
    EXPECT_EQ(tell(QStringLiteral("carol"), carol).body, kCarolReply);
}

// One session asks for a few notifications a minute at most; beyond them the answer is 429 with
// the time to wait, and another session is not held up by it.
TEST_F(HostileBodies, NotificationsOfASessionAreRateLimited) {
    const QString carol = sessionOf(QStringLiteral("carol"), QStringLiteral("singer"));
    const QString admin = sessionOf(QStringLiteral("admin"), QStringLiteral("kelpo"));
    const QStringList json = {QStringLiteral("-H"),
                              QStringLiteral("Content-Type: application/json")};
    constexpr int kPerMinute = 5;
    for (int i = 0; i < kPerMinute; ++i) {
        const Reply r =
            post(QStringLiteral("/sendemail.kvl"),
                 notification(QStringLiteral("carol"), QStringLiteral("carol"), carol), json);
        EXPECT_EQ(r.body, kCarolReply) << i;
    }
    const Reply over =
        post(QStringLiteral("/sendemail.kvl"),
             notification(QStringLiteral("carol"), QStringLiteral("carol"), carol), json);
    EXPECT_EQ(over.status, 429);
    EXPECT_TRUE(over.head.contains("Retry-After: ")) << over.head.toStdString();
    EXPECT_FALSE(over.body.isEmpty());
    EXPECT_EQ(post(QStringLiteral("/sendemail.kvl"),
                   notification(QStringLiteral("admin"), QStringLiteral("carol"), admin), json)
                  .body,
              kCarolReply);
}

// Korvale.log is created owner-only, even under a umask that takes nothing away: no moment
// exists in which another user could open it.
TEST_F(HostileBodies, TheLogFileIsOwnerOnlyFromItsCreation) {
    k.stop();
    k.setIni(QStringLiteral("Config"), QStringLiteral("LogToFile"), QStringLiteral("1"));
    const QString log = k.path(QStringLiteral("Korvale.log"));
    QFile::remove(log);
    const mode_t saved = ::umask(0);
    const bool started = k.start();
    ::umask(saved);
    ASSERT_TRUE(started);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    k.stop();

    // The mode the file is created with, as the system call has it.
    if (QProcess::execute(
            QStringLiteral("strace"),
            {QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("true")}) != 0) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    QFile::remove(log);
    const QString trace = k.path(QStringLiteral("trace.txt"));
    QProcess traced;
    traced.start(QStringLiteral("strace"),
                 {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                  QStringLiteral("trace=open,openat,creat"), QStringLiteral("-o"), trace,
                  QStringLiteral(KORVALE_EXECUTABLE), QStringLiteral("--headless"),
                  QStringLiteral("--base"), k.base()});
    ASSERT_TRUE(traced.waitForStarted(5000));
    for (int i = 0; i < 100 && !KorvaleProcess::readFile(log).contains("Log file opened"); ++i) {
        traced.waitForFinished(200);
    }
    // The program, not strace, ends as the operator would end it: its process id leads every
    // line of the trace.
    const qint64 programId = KorvaleProcess::readFile(trace).split(' ').first().toLongLong();
    ASSERT_GT(programId, 0);
    ::kill(static_cast<pid_t>(programId), SIGTERM);
    ASSERT_TRUE(traced.waitForFinished(10000));
    QByteArray creation;
    for (const QByteArray& line : KorvaleProcess::readFile(trace).split('\n')) {
        if (line.contains("Korvale.log\"") && line.contains("O_CREAT")) {
            creation = line;
        }
    }
    ASSERT_FALSE(creation.isEmpty());
    EXPECT_TRUE(creation.contains(", 0600)")) << creation.toStdString();
}
