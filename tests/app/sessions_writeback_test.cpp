// The session file written behind: a checked request refreshes the last use in memory, and the
// file gets the refreshes of many requests and users in one rewrite about a second later, at a
// stop, or with the next login; a login is on disk at once; a kill loses at most the refreshes
// of the last second, and the file stays whole.
#include "accounts/sessiontime.h"
#include "apptestsupport.h"
#include "korvaleprocess.h"
#include "platform/inifile/inifile.h"
#include "support/waits.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <optional>

namespace {

constexpr int kUsers = 12;
const QString kSessionsFile = QStringLiteral("WebServData/Template/Sessions.ini");
const QByteArray kWriteBehindVariable = "KORVALE_SESSION_WRITE_BEHIND_MS";
// Long enough that within a test only a stop, a login or a log-out writes the file.
const QByteArray kNeverWithinATest = "600000";
// How long a test waits at most for the file to show a refresh.
constexpr int kSettleMs = 10000;

QString userName(int i) {
    return QStringLiteral("user%1").arg(i);
}

QByteArray usersTable() {
    QByteArray table =
        "admin\tusername\tpassword\temail\tnotify\r\n"
        "True\tadmin\tkelpo\tadmin@example.test\tFalse\r\n";
    for (int i = 0; i < kUsers; ++i) {
        table += "False\t" + userName(i).toUtf8() + "\tpw" + QByteArray::number(i) +
                 "\tu@example.test\tFalse\r\n";
    }
    return table;
}

std::optional<QDateTime> timeOf(const QString& text) {
    return korvale::accounts::parseSessionDateTime(text, QLocale::system());
}

// Counts the times a file of one folder is put in place (renamed or linked in under its name).
class ReplacementCounter {
public:
    ReplacementCounter(const QString& folder, QByteArray name) : m_name(std::move(name)) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0) {
            ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                IN_MOVED_TO | IN_CREATE);
        }
    }
    ~ReplacementCounter() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    ReplacementCounter(const ReplacementCounter&) = delete;
    ReplacementCounter& operator=(const ReplacementCounter&) = delete;

    bool valid() const { return m_fd >= 0; }
    // The replacements seen so far.
    int count() {
        alignas(inotify_event) char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && QByteArray(event->name) == m_name) {
                    ++m_count;
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
        return m_count;
    }

private:
    QByteArray m_name;
    int m_fd = -1;
    int m_count = 0;
};

}  // namespace

class SessionsWriteBack : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(k.layOut(usersTable()));
        for (int i = 0; i < kUsers; ++i) {
            writeFile(k.path(QStringLiteral("WebServData/wwwRoot/%1/orig/a.txt").arg(userName(i))),
                      "a");
        }
    }
    void TearDown() override { k.stop(); }

    // Starts the program; `writeBehindMs` replaces the write-behind delay when given.
    void start(const QByteArray& writeBehindMs = {}) {
        if (!writeBehindMs.isEmpty()) {
            qputenv(kWriteBehindVariable, writeBehindMs);
        }
        const bool started = k.start();
        qunsetenv(kWriteBehindVariable);
        ASSERT_TRUE(started);
    }

    // Logs user `i` in; the session id the file holds as soon as the login is answered.
    QString login(int i) {
        k.curl({QStringLiteral("--data"),
                QStringLiteral("username=%1&password=pw%2").arg(userName(i)).arg(i),
                QStringLiteral("URL/login.kvl")});
        return stored(i, QStringLiteral("session"));
    }

    QString gatedUrl(int i, const QString& sid) const {
        return k.url(QStringLiteral("/%1/orig/a.txt?sid=%2&uname=%1").arg(userName(i), sid));
    }

    // GETs a file of each given user's folder in one curl run; the statuses, one per line.
    QByteArray getGated(const QList<std::pair<int, QString>>& users) {
        QStringList args{QStringLiteral("-w"), QStringLiteral("%{http_code}\\n")};
        for (const auto& [i, sid] : users) {
            args << QStringLiteral("-o") << QStringLiteral("/dev/null") << gatedUrl(i, sid);
        }
        return k.curl(args).out;
    }

    QString stored(int i, const QString& key) const {
        return korvale::inifile::IniFile(k.path(kSessionsFile)).readString(userName(i), key, {});
    }

    // Waits (bounded) until the file's last use of user `i` is no earlier than `when`.
    testing::AssertionResult waitForLastUse(int i, const QDateTime& when) const {
        return waitUntil(
            [&] {
                const std::optional<QDateTime> lastUse =
                    timeOf(stored(i, QStringLiteral("lastUsedDate")));
                return lastUse && *lastUse >= when;
            },
            "the file's last use of " + userName(i).toStdString(),
            std::chrono::milliseconds(kSettleMs), std::chrono::milliseconds(50));
    }

    // The time text has whole seconds: waits for the clock to enter the next one, after which
    // a check writes a new last use.
    static QDateTime nextSecond() {
        const qint64 second = QDateTime::currentSecsSinceEpoch();
        EXPECT_TRUE(waitUntil([second] { return QDateTime::currentSecsSinceEpoch() > second; },
                              "the clock to enter the next second", std::chrono::seconds(3),
                              std::chrono::milliseconds(1)));
        const QDateTime now = QDateTime::currentDateTime();
        return now.addMSecs(-now.time().msec());
    }

    KorvaleProcess k;
};

// Checks of many users in a burst give about one rewrite a second, not one per user.
TEST_F(SessionsWriteBack, ChecksOfManyUsersAreWrittenTogether) {
    start();
    QList<std::pair<int, QString>> users;
    for (int i = 0; i < kUsers; ++i) {
        users.append({i, login(i)});
        ASSERT_FALSE(users.last().second.isEmpty()) << i;
    }
    const QDateTime checked = nextSecond();
    ReplacementCounter counter(k.path(QStringLiteral("WebServData/Template")), "Sessions.ini");
    ASSERT_TRUE(counter.valid());
    QElapsedTimer burst;
    burst.start();
    EXPECT_EQ(getGated(users), QByteArray("200\n").repeated(kUsers));
    const double burstSeconds = burst.elapsed() / 1000.0;
    for (int i = 0; i < kUsers; ++i) {
        EXPECT_TRUE(waitForLastUse(i, checked)) << i;
    }
    // One write a second while the burst lasts, and the one after it.
    EXPECT_LE(counter.count(), static_cast<int>(std::ceil(burstSeconds)) + 1)
        << "burst of " << burstSeconds << " s";
    EXPECT_GE(counter.count(), 1);
}

// A refresh waits in memory; a stop writes it. A login is on disk at once and takes the
// waiting refreshes with it.
TEST_F(SessionsWriteBack, LoginsAndStopsWriteWhatWaits) {
    start(kNeverWithinATest);
    const QString first = login(0);
    ASSERT_FALSE(first.isEmpty());
    const QString loggedIn = stored(0, QStringLiteral("lastUsedDate"));

    const QDateTime checked = nextSecond();
    EXPECT_EQ(getGated({{0, first}}), "200\n");
    EXPECT_EQ(stored(0, QStringLiteral("lastUsedDate")), loggedIn);

    const QString second = login(1);
    ASSERT_FALSE(second.isEmpty());
    const std::optional<QDateTime> carried = timeOf(stored(0, QStringLiteral("lastUsedDate")));
    ASSERT_TRUE(carried);
    EXPECT_GE(*carried, checked);

    const QDateTime checkedAgain = nextSecond();
    EXPECT_EQ(getGated({{0, first}, {1, second}}), "200\n200\n");
    EXPECT_LT(*timeOf(stored(1, QStringLiteral("lastUsedDate"))), checkedAgain);
    EXPECT_EQ(k.stop(), 0);
    for (int i : {0, 1}) {
        const std::optional<QDateTime> lastUse = timeOf(stored(i, QStringLiteral("lastUsedDate")));
        ASSERT_TRUE(lastUse) << i;
        EXPECT_GE(*lastUse, checkedAgain) << i;
    }
}

// A refresh reaches the file without a stop or a login; a kill then keeps it, and the file is
// whole, every record with all its values.
TEST_F(SessionsWriteBack, KillKeepsWhatWasWrittenBehind) {
    start();
    QList<std::pair<int, QString>> users;
    for (int i = 0; i < 3; ++i) {
        users.append({i, login(i)});
        ASSERT_FALSE(users.last().second.isEmpty()) << i;
    }
    const QDateTime checked = nextSecond();
    EXPECT_EQ(getGated(users), QByteArray("200\n").repeated(3));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(waitForLastUse(i, checked)) << i;
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(k.processId()), SIGKILL), 0);
    k.stop();
    const korvale::inifile::IniFile file(k.path(kSessionsFile));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(file.keys(userName(i)).size(), 7) << i;
        EXPECT_EQ(file.readString(userName(i), QStringLiteral("session"), {}), users[i].second);
        const std::optional<QDateTime> lastUse =
            timeOf(file.readString(userName(i), QStringLiteral("lastUsedDate"), {}));
        ASSERT_TRUE(lastUse) << i;
        EXPECT_GE(*lastUse, checked) << i;
    }
}
