/*
 * Tests reading and writing the tab-separated users file with loadUsersFile and saveUsersFile.
 * Loading matches header columns by name and skips malformed lines while keeping the rest. It
 * stops at the first bad boolean and accepts several line ends and encodings. The result carries a
 * status and an error text, and the rows land in the table. Saving writes a fixed header and CR LF
 * lines, hashes plain passwords in both file and table, blanks tabs and line breaks inside values,
 * and leaves table and file alone when it fails.
 */
#include "accounts/usersfile.h"
#include "accounts/passwordhash.h"
#include "accounts/userstable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvale::accounts;

namespace {

// The column order the saved file uses; each line ends in CR LF.
constexpr char kHeader[] = "admin\tusername\tpassword\temail\tnotify\r\n";

struct LoadCase {
    const char* label;
    QByteArray file;
    QStringList names;  // user names loaded, in order
    // The expected error text; empty when the load reports none.
    QString error;
};

class UsersFileTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    // The users file inside this test's own temporary folder.
    QString path() const { return usersFilePath(m_dir.path()); }
    void writeFile(const QByteArray& bytes) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray fileBytes() const {
        QFile f(path());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    // User names in table order, for comparing with a case's names.
    static QStringList names(const UsersTable& table) {
        QStringList out;
        for (const UserRow& r : table.rows()) {
            out << r.username;
        }
        return out;
    }
};

class UsersFileLoad : public UsersFileTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(UsersFileLoad, LoadsRowsAndReportsTheFault) {
    writeFile(GetParam().file);
    UsersTable table;
    const UsersFileResult result = loadUsersFile(table, path());
    // Every case is expected to report Loaded, even when lines were skipped or a boolean stopped
    // the load.
    EXPECT_EQ(result.status, UsersFileResult::Status::Loaded);
    EXPECT_EQ(names(table), GetParam().names);
    EXPECT_EQ(result.error, GetParam().error);
}

// Cases are named by their index. Worked: in the yes case, f reads as false for admin's notify,
// then bob's yes stops the load, so admin stays while bob and carol do not. The Windows-1252 case
// holds a byte that is not valid UTF-8, and expects it read in that code page.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsersFileLoad,
    ::testing::Values(
        LoadCase{"header only: nobody can log in", kHeader, {}, ""},
        LoadCase{"short line skipped, others load",
                 QByteArray(kHeader) + "True\tadmin\tp\te\tFalse\r\nFalse\tbob\r\n" +
                     "False\tcarol\tp\t\t\r\n",
                 {"admin", "carol"},
                 "Invalid stream format"},
        LoadCase{"long line skipped",
                 QByteArray(kHeader) + "True\tadmin\tp\te\tFalse\textra\r\nFalse\tann\tp\te\t\r\n",
                 {"ann"},
                 "Invalid stream format"},
        LoadCase{
            "empty trailing line",
            QByteArray(kHeader) + "True\tadmin\tp\te\tFalse\r\nFalse\tguest\tp\te\tTrue\r\n\r\n",
            {"admin", "guest"},
            "Invalid stream format"},
        LoadCase{"yes stops the load, earlier rows stay",
                 QByteArray(kHeader) + "True\tadmin\tp\te\tf\r\nFalse\tbob\tp\te\tyes\r\n" +
                     "False\tcarol\tp\te\tT\r\n",
                 {"admin"},
                 "'yes' is not a valid boolean value for field 'notify'"},
        LoadCase{"boolean error wins over a skipped line",
                 QByteArray(kHeader) + "False\tbob\r\nmaybe\tcarol\tp\te\tT\r\n",
                 {},
                 "'maybe' is not a valid boolean value for field 'admin'"},
        LoadCase{"LF and lone CR end lines",
                 "admin\tusername\tpassword\temail\tnotify\nTrue\ta\tp\te\tFalse\rFalse\tb\tp\te\t",
                 {"a", "b"},
                 ""},
        LoadCase{"NUL ends the text",
                 QByteArray(kHeader) + "True\ta\tp\te\tFalse\r\n" + QByteArray("\0", 1) +
                     "False\tb\tp\te\tFalse\r\n",
                 {"a"},
                 ""},
        LoadCase{"UTF-8 byte-order mark",
                 "\xEF\xBB\xBF" + QByteArray(kHeader) +
                     "True\tb\xC3\xB6"
                     "b\tp\te\tFalse\r\n",
                 {u"b\u00F6b"_qs},
                 ""},
        LoadCase{"Windows-1252 file",
                 QByteArray(kHeader) + "True\tJ\xF6rg\tp\te\tFalse\r\n",
                 {u"J\u00F6rg"_qs},
                 ""}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(UsersFileTest, HeaderColumnsAreMatchedByNameIgnoringCase) {
    // Columns come in another order and letter case, with two unknown columns and no email or
    // notify column: email loads empty and notify stays unset.
    writeFile("USERNAME\tPassword\tcolour\tRecId\tadmin\r\nbob\tpw\tred\t7\tt\r\n");
    UsersTable table;
    const auto result = loadUsersFile(table, path());
    ASSERT_TRUE(result.error.isEmpty());
    ASSERT_EQ(table.size(), 1);
    const UserRow expected{true, "bob", "pw", QString(), std::nullopt};
    EXPECT_EQ(table.row(0), expected);
    // The name lookup ignores letter case, so BOB finds bob.
    EXPECT_TRUE(table.checkUserPassword("BOB", "pw"));
}

TEST_F(UsersFileTest, BooleanPrefixesOfFalseThenTrue) {
    struct {
        const char* text;
        bool expected;
    } const cases[] = {{"f", false}, {"FA", false}, {"false", false}, {"FALSE", false},
                       {"t", true},  {"Tru", true}, {"TRUE", true}};
    // A value is true or false when it is a prefix, in any letter case, of True or False: Tru
    // gives true, FA gives false.
    for (const auto& c : cases) {
        // A header with just username and admin is enough for a row to load.
        writeFile(QByteArray("username\tadmin\r\nx\t") + c.text + "\r\n");
        UsersTable table;
        ASSERT_TRUE(loadUsersFile(table, path()).error.isEmpty()) << c.text;
        ASSERT_EQ(table.size(), 1);
        EXPECT_EQ(table.row(0).admin, std::optional<bool>(c.expected)) << c.text;
    }
}

TEST_F(UsersFileTest, MissingOrEmptyFileLeavesTheTable) {
    UsersTable table;
    EXPECT_EQ(loadUsersFile(table, path()).status, UsersFileResult::Status::Missing);
    writeFile("");
    // Zero bytes report Empty, unlike a missing file; in both cases the table keeps its two
    // default rows.
    EXPECT_EQ(loadUsersFile(table, path()).status, UsersFileResult::Status::Empty);
    EXPECT_EQ(names(table), QStringList({"admin", "guest"}));
}

TEST_F(UsersFileTest, SavedFileHasTheExactFormatAndIsOwnerOnly) {
    UsersTable table;
    // Unset admin and notify flags and an empty email must be written as empty cells.
    table.appendRow(UserRow{std::nullopt, "nobody", "pw", QString(), std::nullopt});
    ASSERT_TRUE(saveUsersFile(table, path()));
    const QByteArray bytes = fileBytes();
    ASSERT_TRUE(bytes.startsWith(kHeader));
    ASSERT_TRUE(bytes.endsWith("\r\n"));
    // Dropping the last newline before splitting gives one piece per line: header, admin, guest
    // and nobody make 4, each still ending in CR.
    const QList<QByteArray> lines = bytes.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 4);
    const QList<QList<QByteArray>> expected = {{"True", "admin", "*", "admin@example.org", "False"},
                                               {"False", "guest", "*", "guest@example.org", "True"},
                                               {"", "nobody", "*", "", ""}};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(lines[i + 1].endsWith('\r'));
        QList<QByteArray> cells = lines[i + 1].chopped(1).split('\t');
        ASSERT_EQ(cells.size(), 5);
        EXPECT_TRUE(passwordhash::isHash(QString::fromLatin1(cells[2])));
        // The hash text is not fixed by the test, so it is masked before the cells are compared.
        cells[2] = "*";
        EXPECT_EQ(cells, expected[i]);
    }
    // Read and write for the owner only; the User flags describe the running process, which owns
    // the file.
    EXPECT_EQ(QFile::permissions(path()), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST_F(UsersFileTest, PlainPasswordLogsInAndIsHashedAtNextSave) {
    writeFile(QByteArray(kHeader) + "False\tann\tsecret\tann@example.org\tTrue\r\n");
    UsersTable table;
    ASSERT_TRUE(loadUsersFile(table, path()).error.isEmpty());
    // A plain-text password from the file checks before any save.
    EXPECT_TRUE(table.checkUserPassword("ann", "secret"));
    ASSERT_TRUE(saveUsersFile(table, path()));
    EXPECT_FALSE(fileBytes().contains("secret"));
    EXPECT_TRUE(passwordhash::isHash(table.row(0).password));

    UsersTable again;
    ASSERT_TRUE(loadUsersFile(again, path()).error.isEmpty());
    // After the reload the hashed password checks; the name ignores letter case, the password does
    // not.
    EXPECT_TRUE(again.checkUserPassword("ANN", "secret"));
    EXPECT_FALSE(again.checkUserPassword("ann", "Secret"));
}

TEST_F(UsersFileTest, SaveAndReloadKeepRowsOrderAndValues) {
    UsersTable table;
    table.setRows({UserRow{true, "zed", "z", "z@example.org", std::nullopt},
                   UserRow{std::nullopt, u"b\u00F6b"_qs, "b", QString(), false},
                   UserRow{false, "amy", "a", "a@example.org", true}});
    // Saving must not move the current row.
    table.setCurrentRow(2);
    ASSERT_TRUE(saveUsersFile(table, path()));
    EXPECT_EQ(table.currentRow(), 2);
    UsersTable again;
    ASSERT_TRUE(loadUsersFile(again, path()).error.isEmpty());
    EXPECT_EQ(again.rows(), table.rows());
    // Letter case is ignored beyond ASCII too: BÖB finds böb.
    EXPECT_TRUE(again.checkUserPassword(u"B\u00D6B"_qs, "b"));
}

TEST_F(UsersFileTest, TabOrLineBreakInAValueIsWrittenAsBlank) {
    UsersTable table;
    table.setRows({UserRow{false, "a\tb", "p", "x\r\ny", false}});
    ASSERT_TRUE(saveUsersFile(table, path()));
    UsersTable again;
    ASSERT_TRUE(loadUsersFile(again, path()).error.isEmpty());
    ASSERT_EQ(again.size(), 1);
    // One tab becomes one space and CR LF becomes two spaces, so field and line boundaries stay
    // intact.
    EXPECT_EQ(again.row(0).username, "a b");
    EXPECT_EQ(again.row(0).email, "x  y");
}

TEST_F(UsersFileTest, FailedSaveLeavesTableAndFile) {
    writeFile("old");
    UsersTable table;
    const QString blocked = m_dir.filePath(QString(250, u'u'));  // no room for a temporary name
    {
        QFile f(blocked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    QString error;
    // A save to the long name must fail, give an error text, and touch neither the table nor the
    // file.
    EXPECT_FALSE(saveUsersFile(table, blocked, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(table.row(0).password, "kelpo");  // still plain: the table is unchanged
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "old");
}

TEST(UsersFilePath, AddsSeparatorOnlyWhenMissing) {
    // A trailing slash is not doubled.
    EXPECT_EQ(usersFilePath("/srv/Template"), "/srv/Template/users.txt");
    EXPECT_EQ(usersFilePath("/srv/Template/"), "/srv/Template/users.txt");
}

}  // namespace
