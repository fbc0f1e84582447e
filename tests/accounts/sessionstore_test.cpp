#include "accounts/sessionstore.h"
#include "accounts/accountserrors.h"
#include "accounts/username.h"
#include "console/activitylog.h"
#include "platform/inifile/inifile.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/resource.h>
#include <csignal>

using namespace korvale::accounts;
using korvale::inifile::IniFile;

namespace {

// The activity lines the store reports, kept for the test.
struct KeptLines : korvale::console::ActivityLog {
    QStringList lines;
    void display(const QString& text) override { lines.append(text); }
    void show(const QString& text) override { lines.append(text); }
};

// The time-out as the settings read it from its text.
SessionTimeoutValue timeoutOf(const QString& text) {
    return {korvale::settings::wholeNumber(text), text};
}

const QDateTime kNoon(QDate(2024, 12, 1), QTime(12, 0, 0));
const SessionRequest kBrowser{"Mozilla/5.0 (X11)", ""};

class SessionStoreTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    QDateTime m_now = kNoon;
    QString m_timeout = "4";
    SessionStore m_store{
        SessionSettings{[this] { return m_dir.path(); }, [this] { return timeoutOf(m_timeout); }},
        [this] { return m_now; }, QLocale::c()};

    QString text(const QDateTime& when) const { return m_store.dateTimeText(when); }
    QString fileValue(const QString& section, const QString& key) const {
        return IniFile(m_store.sessionsFilePath()).readString(section, key, "<absent>");
    }
    QByteArray fileBytes() const {
        QFile f(m_store.sessionsFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(SessionStoreTest, LoginWritesTheRecordInOrder) {
    const QString id = m_store.startSession("guest", SessionRequest{"UA 1", "10.0.0.9"});
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                   "[0-9A-F]{12}$")
                    .match(id)
                    .hasMatch())
        << id.toStdString();
    const IniFile ini(m_store.sessionsFilePath());
    EXPECT_EQ(ini.keys("guest"),
              QStringList({"session", "prevLoginDate", "loginDate", "lastUsedDate", "totalLogins",
                           "User-Agent", "X-Forwarded-For"}));
    EXPECT_EQ(ini.readString("guest", "session", ""), id);
    EXPECT_EQ(ini.readString("guest", "prevLoginDate", ""), "never");
    EXPECT_EQ(ini.readString("guest", "loginDate", ""), "1 Dec 2024 12:00:00");
    EXPECT_EQ(ini.readString("guest", "lastUsedDate", ""), "1 Dec 2024 12:00:00");
    EXPECT_EQ(ini.readString("guest", "totalLogins", ""), "1");
    EXPECT_EQ(ini.readString("guest", "User-Agent", ""), "UA 1");
    EXPECT_EQ(ini.readString("guest", "X-Forwarded-For", ""), "10.0.0.9");
    EXPECT_EQ(QFile::permissions(m_store.sessionsFilePath()),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);

    m_now = kNoon.addSecs(3600);
    const QString second = m_store.startSession("GUEST", kBrowser);
    EXPECT_NE(second, id);
    EXPECT_EQ(fileValue("guest", "prevLoginDate"), "1 Dec 2024 12:00:00");
    EXPECT_EQ(fileValue("guest", "loginDate"), "1 Dec 2024 13:00:00");
    EXPECT_EQ(fileValue("guest", "totalLogins"), "2");
    EXPECT_EQ(IniFile(m_store.sessionsFilePath()).sections(), QStringList{"guest"});
}

TEST_F(SessionStoreTest, NonNumericLoginCountStartsAgain) {
    IniFile ini(m_store.sessionsFilePath());
    ini.writeString("bob", "totalLogins", "many");
    ASSERT_TRUE(ini.save());
    m_store.startSession("bob", kBrowser);
    EXPECT_EQ(fileValue("bob", "totalLogins"), "1");
}

struct TimeoutCase {
    const char* timeout;
    int secondsAfterLogin;
    bool valid;
};

class SessionTimeout : public SessionStoreTest,
                       public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SessionTimeout, ValidOnlyStrictlyBeforeExpiry) {
    const QString id = m_store.startSession("guest", kBrowser);
    const QByteArray before = fileBytes();
    m_timeout = GetParam().timeout;
    m_now = kNoon.addSecs(GetParam().secondsAfterLogin);
    EXPECT_EQ(m_store.validateSession(kBrowser, "guest", id), GetParam().valid);
    m_store.flush();
    if (GetParam().valid) {
        EXPECT_EQ(fileValue("guest", "lastUsedDate"), text(m_now));
    } else {
        EXPECT_EQ(fileBytes(), before);  // a failed validation writes nothing
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionTimeout,
                         ::testing::Values(TimeoutCase{"4", 0, true},
                                           TimeoutCase{"4", 239, true},   // 12:03:59
                                           TimeoutCase{"4", 240, false},  // 12:04:00
                                           TimeoutCase{"1", 59, true}, TimeoutCase{"1", 60, false},
                                           TimeoutCase{"0", 0, false}, TimeoutCase{"-3", 0, false},
                                           TimeoutCase{"2147483647", 86400 * 365, true}));

TEST_F(SessionStoreTest, UseKeepsTheSessionAliveAndListKeepsOldValue) {
    const QString id = m_store.startSession("guest", kBrowser);
    m_now = kNoon.addSecs(239);
    ASSERT_TRUE(m_store.validateSession(kBrowser, "guest", id));
    EXPECT_EQ(m_store.value("lastUsedDate"), "1 Dec 2024 12:00:00");  // loaded before the write
    m_now = kNoon.addSecs(239 + 239);
    EXPECT_TRUE(m_store.validateSession(kBrowser, "GUEST", id));  // other letter case, same record
    m_store.flush();
    EXPECT_EQ(fileValue("guest", "lastUsedDate"), "1 Dec 2024 12:07:58");
}

struct BindingCase {
    const char* label;
    SessionRequest atLogin;
    SessionRequest atUse;
    bool valid;
};

class SessionBinding : public SessionStoreTest,
                       public ::testing::WithParamInterface<BindingCase> {};

TEST_P(SessionBinding, HeadersMustMatchExactly) {
    const QString id = m_store.startSession("bob", GetParam().atLogin);
    EXPECT_EQ(m_store.validateSession(GetParam().atUse, "bob", id), GetParam().valid)
        << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionBinding,
    ::testing::Values(BindingCase{"same", {"UA", "1.2.3.4"}, {"UA", "1.2.3.4"}, true},
                      BindingCase{"changed agent", {"UA", ""}, {"UA2", ""}, false},
                      BindingCase{"agent case", {"UA", ""}, {"ua", ""}, false},
                      BindingCase{"no agent both", {"", ""}, {"", ""}, true},
                      BindingCase{"agent dropped", {"UA", ""}, {"", ""}, false},
                      BindingCase{"agent with blanks", {" UA ", ""}, {" UA ", ""}, true},
                      BindingCase{"proxy changed", {"UA", "1.2.3.4"}, {"UA", "1.2.3.5"}, false},
                      BindingCase{"proxy added", {"UA", ""}, {"UA", "1.2.3.4"}, false}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(SessionStoreTest, OnlyTheLaterOfTwoLoginsValidates) {
    const SessionRequest firefox{"Firefox", ""};
    const SessionRequest chrome{"Chrome", ""};
    const QString first = m_store.startSession("guest", firefox);
    const QString second = m_store.startSession("guest", chrome);
    EXPECT_FALSE(m_store.validateSession(firefox, "guest", first));
    EXPECT_FALSE(m_store.validateSession(chrome, "guest", first));
    EXPECT_TRUE(m_store.validateSession(chrome, "guest", second));
}

TEST_F(SessionStoreTest, EmptyOrWrongSidIsRefused) {
    const QString id = m_store.startSession("guest", kBrowser);
    EXPECT_FALSE(m_store.validateSession(kBrowser, "guest", ""));
    EXPECT_FALSE(m_store.validateSession(kBrowser, "guest", id.toLower()));
    // No record: every value is empty, so an empty sid would otherwise match.
    EXPECT_FALSE(m_store.validateSession(SessionRequest{}, "nobody", ""));
    EXPECT_FALSE(m_store.sessionIdMatches("nobody", ""));
    EXPECT_TRUE(m_store.sessionIdMatches("guest", id));
    // The values of "guest" are still loaded; an empty name must not borrow them.
    EXPECT_FALSE(m_store.sessionIdMatches("", id));
}

TEST_F(SessionStoreTest, UnreadableLastUseDoesNotValidate) {
    const QString variants[] = {"<delete>", "", "2024-12-01T12:00:00", "garbage"};
    for (const QString& variant : variants) {
        m_now = kNoon;
        const QString id = m_store.startSession("guest", kBrowser);
        IniFile ini(m_store.sessionsFilePath());
        if (variant == "<delete>") {
            ini.deleteKey("guest", "lastUsedDate");
        } else {
            ini.writeString("guest", "lastUsedDate", variant);
        }
        ASSERT_TRUE(ini.save());
        m_now = kNoon.addDays(30);
        EXPECT_FALSE(m_store.validateSession(kBrowser, "guest", id)) << variant.toStdString();
        m_store.flush();
        // Not refreshed either: the session stays dead.
        EXPECT_NE(fileValue("guest", "lastUsedDate"), text(m_now)) << variant.toStdString();
    }
}

// A last use ahead of the clock (the file edited, or the clock set back) does not validate,
// however short the way to it; the same second does.
TEST_F(SessionStoreTest, LastUseInTheFutureDoesNotValidate) {
    const struct {
        qint64 aheadSeconds;
        bool valid;
    } cases[] = {{0, true}, {1, false}, {60, false}, {365 * 24 * 3600, false}};
    for (const auto& c : cases) {
        m_now = kNoon;
        const QString id = m_store.startSession("guest", kBrowser);
        IniFile ini(m_store.sessionsFilePath());
        ini.writeString("guest", "lastUsedDate", text(kNoon.addSecs(c.aheadSeconds)));
        ASSERT_TRUE(ini.save());
        EXPECT_EQ(m_store.validateSession(kBrowser, "guest", id), c.valid) << c.aheadSeconds;
    }
}

// A time written under another locale cannot be read back, so an old session does not come
// back to life after the locale changes.
TEST_F(SessionStoreTest, SessionFromAnotherLocaleDoesNotValidate) {
    SessionStore german(
        SessionSettings{[this] { return m_dir.path(); }, [this] { return timeoutOf(m_timeout); }},
        [this] { return m_now; }, QLocale(QLocale::German, QLocale::Germany));
    const QString id = german.startSession("guest", kBrowser);
    EXPECT_TRUE(german.validateSession(kBrowser, "guest", id));
    EXPECT_FALSE(m_store.validateSession(kBrowser, "guest", id));
}

TEST_F(SessionStoreTest, NonNumericTimeoutThrowsOnlyWhenReached) {
    const QString id = m_store.startSession("guest", kBrowser);
    for (const char* bad : {"four", "", "4.5", "4 min", "0x4"}) {
        m_timeout = bad;
        EXPECT_THROW(m_store.validateSession(kBrowser, "guest", id), SettingsError) << bad;
        // Checks before the time-out fail first and never read the setting.
        EXPECT_FALSE(m_store.validateSession(SessionRequest{"other", ""}, "guest", id));
        EXPECT_FALSE(m_store.validateSession(kBrowser, "guest", "wrong"));
    }
    m_timeout = "four";
    try {
        m_store.validateSession(kBrowser, "guest", id);
        FAIL() << "no exception";
    } catch (const AccountsError& e) {
        EXPECT_EQ(e.kind(), "SettingsError");
        EXPECT_TRUE(e.message().contains("four"));
    }
}

TEST_F(SessionStoreTest, UnwritableFileThrowsWithItsName) {
    SessionStore broken{SessionSettings{[this] { return m_dir.filePath("missing"); },
                                        [] { return timeoutOf("4"); }},
                        [this] { return m_now; }, QLocale::c()};
    try {
        broken.startSession("guest", kBrowser);
        FAIL() << "no exception";
    } catch (const SessionFileError& e) {
        EXPECT_EQ(e.message(), "Unable to write to " + m_dir.filePath("missing/Sessions.ini"));
        EXPECT_EQ(e.kind(), "SessionFileError");
    }
}

// The store keeps what it read, but every change on disk is seen at the next request, even
// one that keeps the size and lands within the same second.
TEST_F(SessionStoreTest, ChangesOnDiskAreSeenAtOnce) {
    const QString id = m_store.startSession("guest", kBrowser);
    EXPECT_TRUE(m_store.validateSession(kBrowser, "guest", id));
    QString other = id;
    other[0] = other[0] == u'A' ? u'B' : u'A';  // same length
    for (int round = 0; round < 3; ++round) {
        IniFile ini(m_store.sessionsFilePath());
        ini.writeString("guest", "session", round % 2 == 0 ? other : id);
        ASSERT_TRUE(ini.save(true));
        EXPECT_EQ(m_store.validateSession(kBrowser, "guest", id), round % 2 != 0) << round;
        EXPECT_EQ(m_store.sessionIdMatches("guest", other), round % 2 == 0) << round;
    }
    ASSERT_TRUE(QFile::remove(m_store.sessionsFilePath()));
    EXPECT_FALSE(m_store.validateSession(kBrowser, "guest", id));
    // A login after the file vanished writes a file of its own record only.
    m_store.startSession("alice", kBrowser);
    EXPECT_EQ(IniFile(m_store.sessionsFilePath()).sections(), QStringList{"alice"});
}

// A disk that takes no more bytes (here: a file size limit of a few bytes) must not turn
// every gated request into an error: the session stays valid, and the failure is told once
// until a refresh is saved again.
TEST_F(SessionStoreTest, RefreshThatCannotBeSavedKeepsTheSessionAndReportsOnce) {
    KeptLines log;
    const QStringList& reports = log.lines;
    m_store.setActivityLog(log);
    const QString id = m_store.startSession("guest", kBrowser);
    const QByteArray before = fileBytes();

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit tiny = old;
    tiny.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    bool valid[3];
    for (int i = 0; i < 3; ++i) {
        m_now = kNoon.addSecs(60 * (i + 1));
        valid[i] = m_store.validateSession(kBrowser, "guest", id);
        m_store.flush();
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    for (bool v : valid) {
        EXPECT_TRUE(v);
    }
    EXPECT_EQ(fileBytes(), before);  // the old file is left whole
    ASSERT_EQ(reports.size(), 1) << reports.join('\n').toStdString();
    EXPECT_TRUE(reports[0].startsWith("Unable to write to " + m_store.sessionsFilePath()));

    // Within the time-out of the last refresh that was saved, a refresh is saved again.
    m_now = kNoon.addSecs(210);
    EXPECT_TRUE(m_store.validateSession(kBrowser, "guest", id));
    m_store.flush();
    EXPECT_EQ(fileValue("guest", "lastUsedDate"), text(m_now));
    EXPECT_EQ(reports.size(), 1);
}

TEST_F(SessionStoreTest, LoadIsSkippedOnlyForTheCurrentName) {
    const QString id = m_store.startSession("guest", kBrowser);
    EXPECT_EQ(m_store.loadSessionValues("guest", false).size(), 7);
    EXPECT_EQ(m_store.value("SESSION"), id);
    EXPECT_EQ(m_store.currentUserVariables().front(), "session=" + id);
    // The current name stays empty: an empty name keeps what was loaded last.
    EXPECT_TRUE(m_store.currentUserName().isEmpty());
    EXPECT_EQ(m_store.loadSessionValues("", false).size(), 7);
    EXPECT_TRUE(m_store.loadSessionValues("", true).isEmpty());
    EXPECT_TRUE(m_store.loadSessionValues("nobody", false).isEmpty());
    EXPECT_EQ(m_store.value("session"), "");
}

// A refresh of the last use stays in memory until it is written behind: a busy gallery does
// not rewrite the file for every checked request. flush() and the store's end write it.
TEST_F(SessionStoreTest, RefreshesAreWrittenByFlushAndAtTheEnd) {
    const QString id = m_store.startSession("guest", kBrowser);
    const QByteArray atLogin = fileBytes();
    m_now = kNoon.addSecs(61);
    ASSERT_TRUE(m_store.validateSession(kBrowser, "guest", id));
    EXPECT_EQ(fileBytes(), atLogin);
    m_store.flush();
    EXPECT_EQ(fileValue("guest", "lastUsedDate"), "1 Dec 2024 12:01:01");

    {
        SessionStore other{SessionSettings{[this] { return m_dir.path(); },
                                           [this] { return timeoutOf(m_timeout); }},
                           [this] { return m_now; }, QLocale::c()};
        m_now = kNoon.addSecs(122);
        ASSERT_TRUE(other.validateSession(kBrowser, "guest", id));
        EXPECT_EQ(fileValue("guest", "lastUsedDate"), "1 Dec 2024 12:01:01");
    }
    EXPECT_EQ(fileValue("guest", "lastUsedDate"), "1 Dec 2024 12:02:02");
}

// Logins and log-outs are written at once, and carry the refreshes waiting in memory.
TEST_F(SessionStoreTest, LoginAndLogoutAreWrittenAtOnceWithWaitingRefreshes) {
    const QString bob = m_store.startSession("bob", kBrowser);
    m_now = kNoon.addSecs(30);
    ASSERT_TRUE(m_store.validateSession(kBrowser, "bob", bob));
    const QString alice = m_store.startSession("alice", kBrowser);
    EXPECT_EQ(fileValue("alice", "session"), alice);
    EXPECT_EQ(fileValue("bob", "lastUsedDate"), "1 Dec 2024 12:00:30");

    m_now = kNoon.addSecs(40);
    ASSERT_TRUE(m_store.validateSession(kBrowser, "alice", alice));
    m_store.endSession("BOB");
    const IniFile ini(m_store.sessionsFilePath());
    EXPECT_EQ(ini.sections(), QStringList{"alice"});
    EXPECT_EQ(ini.readString("alice", "lastUsedDate", ""), "1 Dec 2024 12:00:40");
    EXPECT_FALSE(m_store.validateSession(kBrowser, "bob", bob));
    EXPECT_TRUE(m_store.validateSession(kBrowser, "alice", alice));

    // A name without a record writes nothing.
    const QByteArray before = fileBytes();
    m_store.endSession("nobody");
    EXPECT_EQ(fileBytes(), before);
}

// The file changed by hand while a refresh waits: the hand's change is kept, not written over.
TEST_F(SessionStoreTest, ChangeOnDiskWinsOverAWaitingRefresh) {
    const QString id = m_store.startSession("guest", kBrowser);
    m_now = kNoon.addSecs(90);
    ASSERT_TRUE(m_store.validateSession(kBrowser, "guest", id));
    IniFile ini(m_store.sessionsFilePath());
    ini.writeString("guest", "session", "EDITED");
    ASSERT_TRUE(ini.save(true));
    const QByteArray edited = fileBytes();
    m_store.flush();
    EXPECT_EQ(fileBytes(), edited);
    EXPECT_FALSE(m_store.validateSession(kBrowser, "guest", id));
}

// With an event loop the refreshes reach the file without flush(), together: twenty users'
// checks in a row leave the file as it was until the loop runs.
TEST_F(SessionStoreTest, EventLoopWritesTheRefreshesBehind) {
    int argc = 1;
    char name[] = "sessionstore_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    m_store.setWriteBehind(std::chrono::milliseconds(20));
    constexpr int kUsers = 20;
    QStringList ids;
    for (int i = 0; i < kUsers; ++i) {
        ids.append(m_store.startSession(QString("user%1").arg(i), kBrowser));
    }
    const QByteArray atLogin = fileBytes();
    m_now = kNoon.addSecs(5);
    for (int i = 0; i < kUsers; ++i) {
        ASSERT_TRUE(m_store.validateSession(kBrowser, QString("user%1").arg(i), ids[i]));
    }
    EXPECT_EQ(fileBytes(), atLogin);

    QElapsedTimer waited;
    waited.start();
    const QString refreshed = text(m_now);
    while (fileValue("user19", "lastUsedDate") != refreshed && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const IniFile ini(m_store.sessionsFilePath());
    for (int i = 0; i < kUsers; ++i) {
        EXPECT_EQ(ini.readString(QString("user%1").arg(i), "lastUsedDate", ""), refreshed) << i;
    }
}

// A record is found as a user is: names that are one user share it, names that are two never
// do, whatever the file's own letter-case rule would say.
TEST_F(SessionStoreTest, RecordsAreMatchedAsUserNamesAre) {
    const QString annaId = m_store.startSession("anna", kBrowser);
    const QString others[] = {"anna ", " anna", u"anna\u3000"_qs, u"anna\u200B"_qs, "\tanna"};
    for (const QString& other : others) {
        EXPECT_FALSE(m_store.validateSession(kBrowser, other, annaId)) << other.toStdString();
        EXPECT_FALSE(m_store.sessionIdMatches(other, annaId)) << other.toStdString();
        m_store.endSession(other);  // not anna's log-out
    }
    EXPECT_TRUE(m_store.validateSession(kBrowser, "ANNA", annaId));

    const QString joseId = m_store.startSession(u"jos\u00E9"_qs, kBrowser);
    EXPECT_TRUE(m_store.validateSession(kBrowser, u"JOSE\u0301"_qs, joseId));
    const QString strasseId = m_store.startSession(u"stra\u00DFe"_qs, kBrowser);
    EXPECT_TRUE(m_store.validateSession(kBrowser, "STRASSE", strasseId));
    const QString dotId = m_store.startSession(u"\u0130"_qs, kBrowser);
    EXPECT_TRUE(m_store.validateSession(kBrowser, u"\u0130"_qs.toLower(), dotId));
    EXPECT_FALSE(m_store.validateSession(kBrowser, "i", dotId));

    // A login under another spelling of the name renews the one record.
    const QString again = m_store.startSession(u"JOSE\u0301"_qs, kBrowser);
    EXPECT_FALSE(m_store.validateSession(kBrowser, u"jos\u00E9"_qs, joseId));
    EXPECT_TRUE(m_store.validateSession(kBrowser, u"jos\u00E9"_qs, again));
    EXPECT_EQ(IniFile(m_store.sessionsFilePath()).sections().size(), 4);
}

// Records of names that are not users, and a second record of one name, are dropped when the
// file is read, and the file is written back with one record per user.
TEST(SessionStoreUsers, RecordsOfOthersAreDroppedAtLoad) {
    QTemporaryDir dir;
    constexpr int kStrangers = 20000;
    {
        QByteArray text;
        const auto record = [&text](const QByteArray& name, const QByteArray& id) {
            text += "[" + name + "]\r\nsession=" + id +
                    "\r\nprevLoginDate=never\r\nloginDate=1 Dec 2024 12:00:00\r\n"
                    "lastUsedDate=1 Dec 2024 12:00:00\r\ntotalLogins=1\r\n"
                    "User-Agent=Mozilla/5.0 (X11)\r\nX-Forwarded-For=\r\n\r\n";
        };
        record("carol", "CAROL-ID");
        for (int i = 0; i < kStrangers; ++i) {
            record("stranger" + QByteArray::number(i), "S" + QByteArray::number(i));
        }
        record("Carol", "SECOND-CAROL");
        record(
            "stra\xC3\x9F"
            "e",
            "STRASSE-1");  // "straße", then the same name as another
        record("STRASSE", "STRASSE-2");
        record("dave", "DAVE-ID");
        QFile f(dir.filePath("Sessions.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    const QStringList users = {"carol", "dave", "strasse"};
    SessionStore store(
        SessionSettings{[&dir] { return dir.path(); }, [] { return timeoutOf("4"); },
                        [&users](const QString& name) {
                            return std::any_of(users.cbegin(), users.cend(), [&](const QString& u) {
                                return sameUserName(u, name);
                            });
                        }},
        [] { return kNoon.addSecs(30); }, QLocale::c());
    EXPECT_TRUE(store.validateSession(kBrowser, "dave", "DAVE-ID"));
    EXPECT_TRUE(store.sessionIdMatches("carol", "CAROL-ID"));
    EXPECT_FALSE(store.sessionIdMatches("stranger7", "S7"));
    store.flush();
    const IniFile written(store.sessionsFilePath());
    const QStringList kept = {"carol", u"stra\u00DFe"_qs, "dave"};
    EXPECT_EQ(written.sections(), kept);
    EXPECT_EQ(written.readString("carol", "session", ""), "CAROL-ID");
    EXPECT_TRUE(store.sessionIdMatches("strasse", "STRASSE-1"));
    // A login works on the users' records alone.
    const QString id = store.startSession("carol", kBrowser);
    EXPECT_EQ(IniFile(store.sessionsFilePath()).sections(), kept);
    EXPECT_TRUE(store.sessionIdMatches("CAROL", id));
}

TEST(SessionHeaders, ValuesFollowTheHeaderRule) {
    const QList<QByteArray> lines = {"Host: x", "user-agent: Moz: 5", "X-Forwarded-For:1.2.3.4",
                                     "User-Agent: second", "X-Test: caf\xC3\xA9"};
    EXPECT_EQ(sessionHeaderValue(lines, "User-Agent"), "Moz=5");
    EXPECT_EQ(sessionHeaderValue(lines, "X-Forwarded-For"), "");  // no blank after the colon
    EXPECT_EQ(sessionHeaderValue(lines, "x-test"), u"caf\u00E9"_qs);
    EXPECT_EQ(sessionHeaderValue(lines, "Accept"), "");
    const SessionRequest r = sessionRequestFromHeaders(lines);
    EXPECT_EQ(r.userAgent, "Moz=5");
    EXPECT_EQ(r.forwardedFor, "");
}

}  // namespace
