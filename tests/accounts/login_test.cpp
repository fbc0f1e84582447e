/*
 * Drives handleLogin with form bodies against a users table and a session store whose files live
 * in a temporary folder, with the clock held in m_now. The user and administrator pages are
 * stubbed with bracketed markers naming the typed name, the stored name and the session id, so a
 * test can see which page was built and from what. The parameterised cases cover how a name and
 * password are matched. The fixed tests cover page text and escaping, and how a login writes,
 * keeps or replaces the session in the sessions file.
 */
#include "accounts/login.h"
#include "accounts/sessionstore.h"
#include "accounts/userstable.h"
#include "platform/inifile/inifile.h"
#include "settings/settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvale::accounts;
using korvale::inifile::IniFile;

namespace {

// The time-out as the settings read it from its text.
SessionTimeoutValue timeoutOf(const QString& text) {
    // Keeps the parsed number and the text it came from.
    return {korvale::settings::wholeNumber(text), text};
}

// A browser user agent with an empty second field, used for every request and every validation.
const SessionRequest kBrowser{"Mozilla/5.0", ""};
constexpr char kHead[] = "<HEAD><BODY><H2>Welcome, ";

class LoginTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    // A fixed clock; tests move time only by changing m_now.
    QDateTime m_now{QDate(2024, 12, 1), QTime(12, 0, 0)};
    // The store asks for its folder, its time-out and the time through these callables, so the
    // later changes to m_now reach it.
    SessionStore m_sessions{
        SessionSettings{[this] { return m_dir.path(); }, [] { return timeoutOf("4"); }},
        [this] { return m_now; }, QLocale::c()};
    UsersTable m_users;
    bool m_userPageValidated = false;
    LoginPages m_pages{
        kHead,
        [](const LoginIdentity& id) {
            return "[folders " + id.typedName + "|" + id.storedName + "|" + id.sessionId + "]";
        },
        [this](const LoginIdentity& id) {
            // As the gallery page does: it validates the session just written.
            m_userPageValidated = m_sessions.validateSession(kBrowser, id.typedName, id.sessionId);
            return "[gallery " + id.typedName + "|" + id.storedName + "|" + id.sessionId + "]";
        }};

    void SetUp() override {
        // Only these two users are added; the cases that log in as guest and admin rely on users
        // the table holds without them. The password "a b" is reached by "a+b" in a body.
        m_users.appendRow(UserRow{false, u"b\u00F6b"_qs, "a b", QString(), false});
        m_users.appendRow(UserRow{false, "a b", "pw", QString(), false});
    }
    LoginResult login(const QByteArray& body) {
        return handleLogin(body, kBrowser, m_users, m_sessions, m_pages);
    }
    QByteArray sessionFile() const {
        QFile f(m_sessions.sessionsFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

struct LoginCase {
    const char* label;
    QByteArray body;
    LoginOutcome outcome;
    QString typedName;
    QString storedName;
};

class LoginCases : public LoginTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginCases, DecidesByTheUsersTable) {
    const LoginResult r = login(GetParam().body);
    EXPECT_EQ(r.outcome, GetParam().outcome) << GetParam().label;
    EXPECT_EQ(r.typedName, GetParam().typedName);
    EXPECT_EQ(r.userName, GetParam().storedName);
    // A failure leaves no session id and writes no sessions file at all; its page is built from
    // the name as typed.
    if (r.outcome == LoginOutcome::Failed) {
        EXPECT_TRUE(r.sessionId.isEmpty());
        EXPECT_EQ(r.page, loginFailurePage(GetParam().typedName));
        EXPECT_FALSE(QFile::exists(m_sessions.sessionsFilePath()));
        return;
    }
    // The session id is read back from the file under the typed name.
    EXPECT_EQ(IniFile(m_sessions.sessionsFilePath()).readString(r.typedName, "session", ""),
              r.sessionId);
    EXPECT_EQ(m_sessions.value("session"), r.sessionId);  // loaded after writing
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginCases,
    ::testing::Values(
        LoginCase{"user", "username=guest&password=tinsoyer", LoginOutcome::User, "guest", "guest"},
        LoginCase{"other case", "username=GUEST&password=tinsoyer", LoginOutcome::User, "GUEST",
                  "guest"},
        LoginCase{"fields reversed", "password=tinsoyer&username=guest", LoginOutcome::User,
                  "guest", "guest"},
        LoginCase{"field names in capitals", "USERNAME=guest&PASSWORD=tinsoyer", LoginOutcome::User,
                  "guest", "guest"},
        LoginCase{"administrator", "username=Admin&password=kelpo", LoginOutcome::Administrator,
                  "Admin", "admin"},
        LoginCase{"utf8 name, plus in password", "username=b%C3%B6b&password=a+b",
                  LoginOutcome::User, u"b\u00F6b"_qs, u"b\u00F6b"_qs},
        LoginCase{"plus in name", "username=a+b&password=pw", LoginOutcome::User, "a b", "a b"},
        LoginCase{"password case matters", "username=guest&password=Tinsoyer", LoginOutcome::Failed,
                  "guest", ""},
        LoginCase{"unknown user", "username=nobody&password=x", LoginOutcome::Failed, "nobody", ""},
        LoginCase{"no password field", "username=guest", LoginOutcome::Failed, "guest", ""},
        LoginCase{"empty body", "", LoginOutcome::Failed, "", ""},
        LoginCase{"percent at end", "password=tinsoyer&username=guest%", LoginOutcome::User,
                  "guest", "guest"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(LoginTest, UserPageGetsTheStoredFolderAndAValidSession) {
    const LoginResult r = login("username=GUEST&password=tinsoyer");
    ASSERT_EQ(r.outcome, LoginOutcome::User);
    // The page gets the typed name, and the stored name as the folder.
    EXPECT_EQ(r.page, "[gallery GUEST|guest|" + r.sessionId + "]");
    EXPECT_TRUE(m_userPageValidated);
    // "GUEST" and "guest" share one section.
    EXPECT_TRUE(m_sessions.validateSession(kBrowser, "guest", r.sessionId));
    EXPECT_EQ(IniFile(m_sessions.sessionsFilePath()).sections().size(), 1);
}

TEST_F(LoginTest, AdministratorWelcomePage) {
    const LoginResult r = login("username=admin&password=kelpo");
    ASSERT_EQ(r.outcome, LoginOutcome::Administrator);
    // The administrator page wraps the folders marker in the head text, the greeting and the user
    // list heading.
    EXPECT_EQ(r.page, QString(kHead) + "admin</H2>\r\n<P>List of Users:</P>[folders admin|admin|" +
                          r.sessionId + "]</BODY></HTML>");
}

TEST_F(LoginTest, FailurePageTextAndEscaping) {
    EXPECT_EQ(login("username=bob&password=x").page,
              "<HTML><HEAD><TITLE>Morvanta Visuals Cloud</TITLE></HEAD>\r\n<BODY><H2>Username: "
              "bob</H2>\r\n<P>Can not be found, or wrong password</P></BODY></HTML>");
    // <, >, & and " in a typed name are written as entities.
    const QString page = login("username=%3Cscript%3Ex%26%22&password=x").page;
    EXPECT_TRUE(page.contains("Username: &lt;script&gt;x&amp;&quot;</H2>")) << page.toStdString();
}

TEST_F(LoginTest, AdministratorNameIsEscapedInTheGreeting) {
    // An administrator row, whose name must be escaped in the greeting.
    m_users.appendRow(UserRow{true, "<b>boss", "pw", QString(), false});
    const LoginResult r = login("username=%3Cb%3Eboss&password=pw");
    ASSERT_EQ(r.outcome, LoginOutcome::Administrator);
    EXPECT_TRUE(r.page.startsWith(QString(kHead) + "&lt;b&gt;boss</H2>")) << r.page.toStdString();
}

TEST_F(LoginTest, FailedLoginLeavesAnEarlierSessionValid) {
    const LoginResult good = login("username=guest&password=tinsoyer");
    ASSERT_EQ(good.outcome, LoginOutcome::User);
    const QByteArray before = sessionFile();
    EXPECT_EQ(login("username=guest&password=wrong").outcome, LoginOutcome::Failed);
    EXPECT_EQ(sessionFile(), before);
    // A minute later, the earlier session still validates.
    m_now = m_now.addSecs(60);
    EXPECT_TRUE(m_sessions.validateSession(kBrowser, "guest", good.sessionId));
}

TEST_F(LoginTest, SecondLoginReplacesTheFirstSession) {
    const LoginResult first = login("username=guest&password=tinsoyer");
    const LoginResult second = login("username=guest&password=tinsoyer");
    EXPECT_FALSE(m_sessions.validateSession(kBrowser, "guest", first.sessionId));
    EXPECT_TRUE(m_sessions.validateSession(kBrowser, "guest", second.sessionId));
    // totalLogins counts both logins in the user's section.
    EXPECT_EQ(IniFile(m_sessions.sessionsFilePath()).readString("guest", "totalLogins", ""), "2");
}

}  // namespace
