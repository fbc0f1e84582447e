/*
 * Tests UsersTable on its own: the two default rows and their passwords, and lookups that ignore
 * letter case, take the first match and move the current row. It also covers inserting and
 * removing rows, the cut of text fields to 100 characters, and storing a new password as a hash.
 */
#include "accounts/userstable.h"
#include "accounts/passwordhash.h"

#include <gtest/gtest.h>

using namespace korvale::accounts;

namespace {

// A row with no email and no notify flag; admin defaults to false.
UserRow plainRow(const QString& name, const QString& password, std::optional<bool> admin = false) {
    return UserRow{admin, name, password, QString(), std::nullopt};
}

TEST(UsersTable, StartsWithTheTwoDefaultRows) {
    UsersTable table;
    ASSERT_EQ(table.size(), 2);
    EXPECT_EQ(table.row(0).username, "admin");
    EXPECT_TRUE(table.row(0).isAdmin());
    EXPECT_FALSE(table.row(0).wantsNotification());
    EXPECT_EQ(table.row(1).username, "guest");
    EXPECT_FALSE(table.row(1).isAdmin());
    EXPECT_TRUE(table.row(1).wantsNotification());
    EXPECT_TRUE(table.checkUserPassword("admin", "kelpo"));
    EXPECT_TRUE(table.checkUserPassword("guest", "tinsoyer"));
}

TEST(UsersTable, DefaultPasswordsComeFromTheGivenAccounts) {
    // Default passwords are taken from DefaultAccounts when the table is built.
    DefaultAccounts accounts;
    accounts.adminPassword = "from-settings";
    UsersTable table(accounts);
    EXPECT_TRUE(table.checkUserPassword("admin", "from-settings"));
    EXPECT_FALSE(table.checkUserPassword("admin", "kelpo"));
}

TEST(UsersTable, LookupsIgnoreCaseAndTakeTheFirstMatch) {
    UsersTable table;
    table.setRows({plainRow("bob", "first", true), plainRow("BOB", "second", false),
                   plainRow("carol", "", std::nullopt)});
    struct {
        const char* name;
        const char* password;
        bool ok;
    } const cases[] = {
        {"bob", "first", true},  {"BOB", "first", true}, {"Bob", "second", false},
        {"bob", "FIRST", false}, {"carol", "", true},    {"carol", "x", false},
        {"nobody", "", false},   {"", "", false},
    };
    // Worked: Bob matches the first row, bob, whose password is first, so second fails even though
    // row BOB has it. An empty password matches only an empty stored one.
    for (const auto& c : cases) {
        EXPECT_EQ(table.checkUserPassword(c.name, c.password), c.ok) << c.name << "/" << c.password;
    }
    EXPECT_TRUE(table.isAdmin("BOB"));
    EXPECT_FALSE(table.isAdmin("carol"));  // empty flag counts as false
    EXPECT_FALSE(table.isAdmin("nobody"));
    EXPECT_EQ(table.storedUserName("CAROL"), QString("carol"));
    EXPECT_EQ(table.storedUserName("nobody"), std::nullopt);
}

TEST(UsersTable, LookupMovesTheCurrentRow) {
    UsersTable table;
    EXPECT_EQ(table.currentRow(), 0);
    // A found name makes its row current; a name not found leaves the current row where it was.
    table.isAdmin("GUEST");
    EXPECT_EQ(table.currentRow(), 1);
    table.isAdmin("nobody");
    EXPECT_EQ(table.currentRow(), 1);
}

TEST(UsersTable, InsertGoesBeforeAndAppendAtTheEnd) {
    UsersTable table;
    table.appendRow(plainRow("zed", "z"));
    // Inserting at 1 puts mid before guest and makes it the current row.
    table.insertRow(1, plainRow("mid", "m"));
    QStringList names;
    for (const UserRow& r : table.rows()) {
        names << r.username;
    }
    EXPECT_EQ(names, QStringList({"admin", "mid", "guest", "zed"}));
    EXPECT_EQ(table.currentRow(), 1);
    table.removeRow(3);
    table.removeRow(0);
    EXPECT_EQ(table.size(), 2);
}

TEST(UsersTable, TextFieldsAreCutToOneHundredCharacters) {
    UsersTable table;
    table.appendRow(
        UserRow{false, QString(150, u'n'), QString(150, u'p'), QString(101, u'e'), false});
    const UserRow& row = table.row(2);
    EXPECT_EQ(row.username.size(), 100);
    EXPECT_EQ(row.password.size(), 100);
    EXPECT_EQ(row.email.size(), 100);
    // A surrogate pair across the limit is dropped whole.
    table.appendRow(plainRow(QString(99, u'x') + u"\U0001F600"_qs, "p"));
    EXPECT_EQ(table.row(3).username, QString(99, u'x'));
}

TEST(UsersTable, SetPasswordStoresAHashThatChecks) {
    UsersTable table;
    // Row 1 is guest.
    table.setPassword(1, "new secret");
    EXPECT_TRUE(passwordhash::isHash(table.row(1).password));
    EXPECT_TRUE(table.checkUserPassword("guest", "new secret"));
    EXPECT_FALSE(table.checkUserPassword("guest", "tinsoyer"));
}

}  // namespace
