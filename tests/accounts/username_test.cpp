/*
 * Tests the rule for user names and the key that names are compared by. The checks go through
 * userNameProblem and sameUserName directly, through UsersTable lookups, through runAddUserCommand
 * writing the users file and folders, and through loadUsersFile reporting names that break the
 * rule. The rule refuses white space at either end and control or format characters anywhere. Two
 * names count as the same when they are equal after NFC normalisation and full case folding.
 */
#include "accounts/username.h"
#include "accounts/operatorcommands.h"
#include "accounts/userrules.h"
#include "accounts/usersfile.h"
#include "accounts/userstable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvale::accounts;

namespace {

// The same name, once as one precomposed letter and once as a base letter plus a combining accent;
// the key must treat them as equal.
const QString kJoseComposed = u"jos\u00E9"_qs;
const QString kJoseDecomposed = u"jose\u0301"_qs;

TEST(UserNameRule, RefusesWhiteSpaceAtTheEndsAndControlOrFormatCharacters) {
    const QString refused[] = {
        "anna ",
        " anna",
        u"anna\u3000"_qs,                      // ideographic space
        u"\u00A0anna"_qs,                      // no-break space
        u"anna\u2007"_qs,                      // figure space
        u"anna\u0085"_qs,                      // next line
        u"anna\u200B"_qs,                      // zero-width space (format)
        u"an\u200Dna"_qs,                      // zero-width joiner inside
        u"\u202Eanna"_qs,                      // right-to-left override
        u"an\u2066na"_qs,                      // left-to-right isolate
        u"anna\uFEFF"_qs,                      // byte-order mark
        u"an\u00ADna"_qs,                      // soft hyphen
        QString::fromUcs4(U"an\U000E0041na"),  // a tag character, outside the BMP
        "an\x1bna",
    };
    for (const QString& name : refused) {
        EXPECT_TRUE(userNameProblem(name).has_value()) << name.toStdString();
    }
    // White space inside a name is allowed, even a non-ASCII space. So are both normal forms, and
    // letters whose case folding makes the string longer.
    const QString taken[] = {"anna",          "anna smith", u"anna\u3000smith"_qs, kJoseComposed,
                             kJoseDecomposed, u"\u0130"_qs, u"stra\u00DFe"_qs};
    for (const QString& name : taken) {
        EXPECT_FALSE(userNameProblem(name).has_value()) << name.toStdString();
    }
}

TEST(UserNameKey, ComparesAfterNfcAndFullCaseFolding) {
    struct {
        QString a;
        QString b;
        bool same;
    } const cases[] = {
        {kJoseComposed, kJoseDecomposed, true},
        {u"JOS\u00C9"_qs, kJoseDecomposed, true},
        {u"stra\u00DFe"_qs, "STRASSE", true},            // full folding: ß is ss
        {u"stra\u1E9Ee"_qs, "strasse", true},            // capital sharp s
        {u"\u0130"_qs, u"i\u0307"_qs, true},             // İ is i and a combining dot
        {u"\u0130"_qs, u"\u0130"_qs.toLower(), true},    // as a lower-cased login finds it
        {u"\uFB00"_qs, "FF", true},                      // the ligature ff
        {u"\u212A"_qs, "k", true},                       // Kelvin sign
        {u"\u03A3\u03B1"_qs, u"\u03C2\u03B1"_qs, true},  // sigma, final sigma
        {"anna", "anna ", false},
        {"anna", u"anna\u3000"_qs, false},
        {u"\u0130"_qs, "i", false},
        {"ss", "s", false},
    };
    // Worked: ß folds to ss, so straße and STRASSE match, while ss and s still differ. İ folds to
    // i plus a combining dot, so it matches that pair but not plain i.
    for (const auto& c : cases) {
        EXPECT_EQ(sameUserName(c.a, c.b), c.same)
            << c.a.toStdString() << " / " << c.b.toStdString();
    }
}

// Names with special case-mapping or normalisation behaviour; every variant typed, whether upper,
// lower or NFD, must find the stored spelling and check the password.
TEST(UserNameKey, EveryNameThatCanBeCreatedFindsItselfAsTyped) {
    UsersTable table;
    const QString names[] = {u"\u0130"_qs, u"stra\u00DFe"_qs, kJoseDecomposed,
                             u"\u1E9E"_qs, u"\u0149"_qs,      u"\u1F88"_qs};
    for (const QString& name : names) {
        ASSERT_FALSE(userNameProblem(name)) << name.toStdString();
        // Fields in column order: admin flag, name, password, email, notify.
        table.appendRow(UserRow{false, name, "password-1", QString(), false});
    }
    for (const QString& name : names) {
        for (const QString& typed : {name, name.toLower(), name.toUpper(),
                                     name.normalized(QString::NormalizationForm_D)}) {
            EXPECT_EQ(table.storedUserName(typed), name) << typed.toStdString();
            EXPECT_TRUE(table.checkUserPassword(typed, "password-1")) << typed.toStdString();
        }
    }
}

// A row whose name breaks the rule still counts for folder lookups but is not found for logins. It
// does not shadow the valid row either: anna checks only against password-a.
TEST(UserNameKey, RowsThatBreakTheRuleAreFoundButCannotLogIn) {
    UsersTable table;
    table.setRows({UserRow{false, "anna", "password-a", QString(), false},
                   UserRow{false, "anna ", "password-b", QString(), false}});
    EXPECT_EQ(table.findUser("anna "), 1);  // its folder is still a user's folder
    EXPECT_EQ(table.findLoginUser("anna "), -1);
    EXPECT_FALSE(table.checkUserPassword("anna ", "password-b"));
    EXPECT_TRUE(table.checkUserPassword("anna", "password-a"));
    EXPECT_FALSE(table.checkUserPassword("anna", "password-b"));
}

// Runs the add-user command against a temporary folder holding a wwwRoot document folder; m_out
// collects what the command prints, which is shown when an assertion fails.
class NameCommandTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    QString m_output;
    QTextStream m_out{&m_output};
    QString docRoot() const { return m_dir.filePath("wwwRoot"); }
    QString usersFile() const { return usersFilePath(m_dir.path()); }
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(docRoot())); }
    int addUser(const QString& name) {
        // A fresh table on each call, so the only things carried over between calls are the users
        // file and the folders under docRoot.
        UsersTable table;
        QStringList given = {"password-1", "password-1"};
        return runAddUserCommand(
            table, usersFile(), docRoot(), name,
            [given](const QString&) mutable -> std::optional<QString> {
                return given.isEmpty() ? std::nullopt : std::optional(given.takeFirst());
            },
            [](const QString&) { return std::optional<QString>(); }, m_out);
    }
};

TEST_F(NameCommandTest, AddUserRefusesANameThatIsAnExistingOne) {
    ASSERT_EQ(addUser("anna"), 0) << m_output.toStdString();
    ASSERT_EQ(addUser(kJoseComposed), 0) << m_output.toStdString();
    ASSERT_EQ(addUser(u"stra\u00DFe"_qs), 0) << m_output.toStdString();
    // Case variants, names with white space at an end or a format character inside, the decomposed
    // form of josé, and a folded ß; each must be refused with status 1.
    const QString sameAsExisting[] = {"ANNA",           "anna ",         " anna",  u"anna\u3000"_qs,
                                      u"an\u200Bna"_qs, kJoseDecomposed, "Strasse"};
    for (const QString& name : sameAsExisting) {
        EXPECT_EQ(addUser(name), 1) << name.toStdString();
    }
    UsersTable table;
    ASSERT_EQ(loadUsersFile(table, usersFile()).status, UsersFileResult::Status::Loaded);
    EXPECT_EQ(table.size(), 5);  // admin, guest and the three added
    // One folder for each accepted name, and none for any refused one.
    EXPECT_EQ(QDir(docRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 3);
}

TEST(UsersFileNames, RowsThatBreakTheRuleLoadAndAreNamed) {
    QTemporaryDir dir;
    const QString file = dir.filePath("users.txt");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("admin\tusername\tpassword\temail\tnotify\r\n"
                               "True\tadmin\tp\t\tFalse\r\n"
                               "False\tanna\tp\t\tFalse\r\n"
                               "False\tanna \tp\t\tFalse\r\n"
                               "False\tANNA\tp\t\tFalse\r\n"
                               "False\t\u202Eevil\tp\t\tFalse\r\n"
                               "False\t%1\tp\t\tFalse\r\n"
                               "False\t%2\tp\t\tFalse\r\n")
                    .arg(kJoseComposed, kJoseDecomposed)
                    .toUtf8());
    }
    UsersTable table;
    const UsersFileResult result = loadUsersFile(table, file);
    EXPECT_TRUE(result.error.isEmpty());
    // Rows that break the rule are kept; they are only reported in nameProblems, in file order.
    EXPECT_EQ(table.size(), 7);  // every row loads
    ASSERT_EQ(result.nameProblems.size(), 4) << result.nameProblems.join('\n').toStdString();
    EXPECT_TRUE(result.nameProblems[0].contains("line 4: the user name \"anna \""));
    EXPECT_TRUE(result.nameProblems[0].contains("white space"));
    EXPECT_TRUE(
        result.nameProblems[1].contains("line 5: the user name \"ANNA\" is the name of "
                                        "line 3 (\"anna\")"));
    // Shown escaped: the override cannot turn the line around.
    EXPECT_TRUE(result.nameProblems[2].contains("line 6: the user name \"\\u202eevil\""));
    EXPECT_TRUE(result.nameProblems[3].contains("line 8"));
    EXPECT_TRUE(result.nameProblems[3].contains("line 7"));
}

}  // namespace
