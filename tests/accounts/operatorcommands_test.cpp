/*
 * Tests the operator commands that add a user and change a user's password, e-mail address and
 * notify flag, each run against a users file in a temporary folder. The fixture answers prompts
 * from scripted lists through lambdas that record every prompt text, so a test can check both what
 * was asked and how often. Results are judged by reloading the file into a new table, not by the
 * table the command changed, so only what reached disk counts. The last test points std::cin at a
 * string buffer to check the terminal prompt.
 */
#include "accounts/operatorcommands.h"
#include "accounts/passwordhash.h"
#include "accounts/userrules.h"
#include "accounts/usersfile.h"
#include "accounts/userstable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using namespace korvale::accounts;

namespace {

class OperatorCommandTest : public ::testing::Test {
protected:
    // Removed with its contents when the test ends, so every test starts with no users file.
    QTemporaryDir m_dir;
    QString docRoot() const { return m_dir.filePath("wwwRoot"); }
    QString usersFile() const { return usersFilePath(m_dir.path()); }
    QString m_output;
    // Command messages are written into m_output, which tests search for expected text.
    QTextStream m_out{&m_output};
    // Shared by every lambda from answers() and noEmail(), so it holds password and e-mail prompts
    // in the order they were asked.
    QStringList m_prompts;

    // Answers the prompts in turn; nothing once the answers run out (end of input).
    // The e-mail prompt at the end of the input: the user gets no address.
    PasswordPrompt noEmail() { return answers({}); }

    PasswordPrompt answers(QStringList given) {
        // given is captured by value and the lambda is mutable, so takeFirst consumes the lambda's
        // own copy: answers({"a", "a"}) gives "a", "a", then nullopt for every later prompt.
        return [this, given](const QString& prompt) mutable -> std::optional<QString> {
            m_prompts << prompt;
            if (given.isEmpty()) {
                return std::nullopt;
            }
            return given.takeFirst();
        };
    }
    // Uses EXPECT_TRUE because gtest's ASSERT macros only work in functions returning void; a load
    // error marks the test failed but the table is still returned.
    UsersTable reloaded() const {
        UsersTable table;
        EXPECT_TRUE(loadUsersFile(table, usersFile()).error.isEmpty());
        return table;
    }
    // The document root must exist before a command can create a user folder inside it.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(docRoot())); }
};

TEST_F(OperatorCommandTest, AddUserCreatesFolderAndHashedRow) {
    UsersTable table;
    ASSERT_EQ(runAddUserCommand(table, usersFile(), docRoot(), "carol",
                                answers({"s3cret99", "s3cret99"}), noEmail(), m_out),
              0)
        << m_output.toStdString();
    EXPECT_EQ(m_prompts.size(), 3);  // the password twice, then the e-mail address
    EXPECT_TRUE(m_prompts.last().startsWith("E-mail address for carol"))
        << m_prompts.last().toStdString();
    EXPECT_TRUE(QFileInfo(QDir(docRoot()).filePath("carol")).isDir());
    UsersTable again = reloaded();
    // Two default rows come first, so the added user is index 2.
    ASSERT_EQ(again.size(), 3);
    EXPECT_EQ(again.row(2).username, "carol");
    EXPECT_FALSE(again.row(2).isAdmin());
    EXPECT_TRUE(passwordhash::isHash(again.row(2).password));
    EXPECT_TRUE(again.checkUserPassword("carol", "s3cret99"));
    QFile f(usersFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_FALSE(bytes.contains("s3cret99"));
    EXPECT_FALSE(bytes.contains("kelpo"));  // the default rows are hashed too
    // The users file must not be readable by group or others.
    EXPECT_EQ(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

TEST_F(OperatorCommandTest, AddUserKeepsRowsOfTheExistingFile) {
    UsersTable first;
    ASSERT_EQ(runAddUserCommand(first, usersFile(), docRoot(), "carol",
                                answers({"password-a", "password-a"}), noEmail(), m_out),
              0);
    UsersTable fresh;  // as a new run would start: default rows, then the file
    ASSERT_EQ(runAddUserCommand(fresh, usersFile(), docRoot(), "dave",
                                answers({"password-b", "password-b"}), noEmail(), m_out),
              0);
    UsersTable again = reloaded();
    // Two default rows, plus carol read back from the file, plus dave: carol survives only because
    // the second run loaded the file before saving.
    ASSERT_EQ(again.size(), 4);
    EXPECT_TRUE(again.checkUserPassword("carol", "password-a"));
    EXPECT_TRUE(again.checkUserPassword("dave", "password-b"));
}

TEST_F(OperatorCommandTest, RefusedNamesTouchNothing) {
    // Blank, path separators, dot names, control characters, a direction mark and a 101-character
    // name are all refused.
    const QString refused[] = {"",  "   ",  "a/b",  "a\\b",  "..",           "a..b",
                               ".", "a\tb", "a\nb", "x\x7f", u"a\u200Eb"_qs, QString(101, u'x')};
    for (const QString& name : refused) {
        UsersTable table;
        EXPECT_EQ(runAddUserCommand(table, usersFile(), docRoot(), name, answers({"p", "p"}),
                                    noEmail(), m_out),
                  1)
            << name.toStdString();
        EXPECT_TRUE(userNameProblem(name).has_value()) << name.toStdString();
    }
    // Names are refused before any password is asked.
    EXPECT_TRUE(m_prompts.isEmpty());
    EXPECT_FALSE(QFile::exists(usersFile()));
    EXPECT_TRUE(QDir(docRoot()).isEmpty());
    // Non-ASCII letters and an inner space are accepted.
    EXPECT_FALSE(userNameProblem(u"b\u00F6b smith"_qs).has_value());
}

TEST_F(OperatorCommandTest, PasswordProblemsWriteNothing) {
    // Different, empty, none, asked once only, and seven characters (one short of the rule).
    const QStringList cases[] = {
        {"one-password", "two-password"}, {"", ""}, {}, {"only once"}, {"seven77", "seven77"}};
    // An empty list makes the first prompt return nullopt; {"only once"} makes the confirmation
    // return nullopt.
    for (const QStringList& given : cases) {
        UsersTable table;
        EXPECT_EQ(runAddUserCommand(table, usersFile(), docRoot(), "carol", answers(given),
                                    noEmail(), m_out),
                  1)
            << given.join('|').toStdString();
    }
    EXPECT_FALSE(QFile::exists(usersFile()));
    EXPECT_FALSE(QFile::exists(QDir(docRoot()).filePath("carol")));
}

TEST_F(OperatorCommandTest, ExistingNameInOtherCaseIsRefused) {
    UsersTable table;
    EXPECT_EQ(runAddUserCommand(table, usersFile(), docRoot(), "ADMIN",
                                answers({"password", "password"}), noEmail(), m_out),
              1);
    // "ADMIN" matches the default admin row in another letter case, and the message points the
    // operator to --set-password.
    EXPECT_TRUE(m_output.contains("--set-password"));
}

TEST_F(OperatorCommandTest, FaultyUsersFileIsLeftAlone) {
    // The last row has two fields where the header has five.
    const QByteArray faulty =
        "admin\tusername\tpassword\temail\tnotify\r\nTrue\tadmin\tp\te\tFalse\r\nFalse\tbob\r\n";
    {
        QFile f(usersFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(faulty);
    }
    UsersTable table;
    EXPECT_EQ(runAddUserCommand(table, usersFile(), docRoot(), "carol",
                                answers({"password", "password"}), noEmail(), m_out),
              1);
    // The same faulty file also stops a password change.
    EXPECT_EQ(runSetPasswordCommand(table, usersFile(), "admin", answers({"password", "password"}),
                                    m_out),
              1);
    EXPECT_TRUE(m_output.contains("Invalid stream format"));
    QFile f(usersFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A refused run leaves the faulty bytes exactly as written.
    EXPECT_EQ(f.readAll(), faulty);
}

TEST_F(OperatorCommandTest, SetPasswordReplacesThePassword) {
    UsersTable table;
    // "Guest" finds the guest row whatever its letter case.
    ASSERT_EQ(runSetPasswordCommand(table, usersFile(), "Guest",
                                    answers({"new-password", "new-password"}), m_out),
              0)
        << m_output.toStdString();
    UsersTable again = reloaded();
    EXPECT_TRUE(again.checkUserPassword("guest", "new-password"));
    EXPECT_FALSE(again.checkUserPassword("guest", "tinsoyer"));
    // The admin row keeps its default password.
    EXPECT_TRUE(again.checkUserPassword("admin", "kelpo"));

    UsersTable other;
    // A fresh table with no such user returns 1.
    EXPECT_EQ(runSetPasswordCommand(other, usersFile(), "nobody", answers({"x", "x"}), m_out), 1);
}

TEST_F(OperatorCommandTest, AddUserStoresTheEmailAddressAsked) {
    struct Case {
        QString given;
        int status;
        QString stored;
    };
    // Blanks around the address are trimmed and an empty answer stores no address; malformed
    // addresses fail the whole command.
    const Case cases[] = {
        {"anna@example.org", 0, "anna@example.org"},
        {"  anna@example.org ", 0, "anna@example.org"},
        {"", 0, ""},
        {"not an address", 1, ""},
        {"anna@", 1, ""},
    };
    for (const Case& c : cases) {
        // Reset for each case, or the second add of anna would be refused as an existing name.
        QFile::remove(usersFile());
        QDir(docRoot()).removeRecursively();
        UsersTable table;
        EXPECT_EQ(runAddUserCommand(table, usersFile(), docRoot(), "anna",
                                    answers({"password", "password"}), answers({c.given}), m_out),
                  c.status)
            << c.given.toStdString();
        if (c.status == 0) {
            UsersTable again = reloaded();
            ASSERT_GE(again.findUser("anna"), 0);
            EXPECT_EQ(again.row(again.findUser("anna")).email, c.stored);
            // A new user starts without notification, even with an address.
            EXPECT_FALSE(again.row(again.findUser("anna")).wantsNotification());
        } else {
            EXPECT_FALSE(QFile::exists(usersFile())) << c.given.toStdString();
        }
    }
}

TEST_F(OperatorCommandTest, SetEmailAndNotifyChangeOneRow) {
    UsersTable table;
    // The name is matched in any letter case.
    ASSERT_EQ(runSetEmailCommand(table, usersFile(), "GUEST", "g@example.net", m_out), 0)
        << m_output.toStdString();
    ASSERT_EQ(runNotifyCommand(table, usersFile(), "guest", "on", m_out), 0);
    UsersTable again = reloaded();
    EXPECT_EQ(again.row(again.findUser("guest")).email, "g@example.net");
    EXPECT_TRUE(again.row(again.findUser("guest")).wantsNotification());
    EXPECT_FALSE(again.row(again.findUser("admin")).wantsNotification());
    EXPECT_TRUE(again.checkUserPassword("admin", "kelpo"));  // other rows as they were

    // "OFF" is accepted in capitals, while "yes" is refused further on.
    ASSERT_EQ(runNotifyCommand(table, usersFile(), "guest", "OFF", m_out), 0);
    ASSERT_EQ(runSetEmailCommand(table, usersFile(), "guest", "", m_out), 0);
    again = reloaded();
    EXPECT_FALSE(again.row(again.findUser("guest")).wantsNotification());
    EXPECT_EQ(again.row(again.findUser("guest")).email, "");

    // Refusals change nothing.
    const QByteArray before = [&] {
        QFile f(usersFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_EQ(runNotifyCommand(table, usersFile(), "guest", "yes", m_out), 1);
    EXPECT_EQ(runSetEmailCommand(table, usersFile(), "guest", "two words@x", m_out), 1);
    EXPECT_EQ(runSetEmailCommand(table, usersFile(), "nobody", "n@x", m_out), 1);
    EXPECT_EQ(runNotifyCommand(table, usersFile(), "nobody", "on", m_out), 1);
    QFile f(usersFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The four refused commands left the file byte for byte as before.
    EXPECT_EQ(f.readAll(), before);
    EXPECT_TRUE(m_output.contains("No user named \"nobody\""));
}

TEST_F(OperatorCommandTest, SetPasswordRefusesShortPasswords) {
    UsersTable table;
    EXPECT_EQ(
        runSetPasswordCommand(table, usersFile(), "guest", answers({"seven77", "seven77"}), m_out),
        1);
    EXPECT_TRUE(m_output.contains("at least 8 characters")) << m_output.toStdString();
    // A refused password saves nothing, not even the default rows.
    EXPECT_FALSE(QFile::exists(usersFile()));
}

TEST(TerminalPrompt, ReadsLinesUntilInputEnds) {
    std::istringstream input("first pw\r\nsecond\n");
    // Redirect std::cin to the string buffer and restore it before any expectation, so a failure
    // cannot leave std::cin pointing at a dead buffer.
    std::streambuf* saved = std::cin.rdbuf(input.rdbuf());
    const auto a = promptPasswordOnTerminal("Password: ");
    const auto b = promptPasswordOnTerminal("Again: ");
    const auto c = promptPasswordOnTerminal("More: ");
    std::cin.rdbuf(saved);
    // The "\r\n" ending is stripped along with "\n".
    EXPECT_EQ(a, QString("first pw"));
    EXPECT_EQ(b, QString("second"));
    // The third call finds the input ended and returns nullopt.
    EXPECT_EQ(c, std::nullopt);
}

}  // namespace
