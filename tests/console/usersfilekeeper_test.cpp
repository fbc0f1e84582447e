/*
 * Tests of UsersFileKeeper, which loads a users file into a UsersTable, reports problems on an
 * ActivityDisplay, and writes the table back only when needed and never over newer data. Users
 * files here are tab-separated with a header row and CR LF line ends. The tests cover a partly
 * read file, a file changed or deleted on disk, a target that cannot be written, and the choice
 * between the shipped accounts and a warning when users.txt is missing.
 */
#include "console/usersfilekeeper.h"
#include "console/activitydisplay.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using korvale::accounts::UserRow;
using korvale::accounts::UsersTable;
using korvale::console::ActivityDisplay;
using korvale::console::UsersFileKeeper;

namespace {

// Returns empty bytes when the file is absent, which the tests use to show that nothing was
// written there.
QByteArray readFile(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate replaces any earlier content; a failed ASSERT here returns only from this helper.
void writeFile(const QString& name, const QByteArray& bytes) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The third row has only two fields, so reading stops there with one user loaded.
const QByteArray kPartial =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tpbkdf2-sha256$x\ta@localhost\tFalse\r\n"
    "False\tshort\r\n";

// A users file holding one administrator, read by a keeper.
struct KeptAdmin {
    // The members are built before this body runs, so the file path and keeper are ready when the
    // file is written and loaded.
    KeptAdmin() {
        writeFile(file,
                  "admin\tusername\tpassword\temail\tnotify\r\n"
                  "True\tadmin\tpbkdf2-sha256$x\ta@l\tFalse\r\n");
        keeper.load(file);
    }
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("users.txt"));
    // An empty log path: lines go to the screen list only.
    ActivityDisplay display{{}};
    UsersTable users;
    UsersFileKeeper keeper{users, display};
};

}  // namespace

TEST(UsersFileKeeper, APartlyReadFileIsKeptAsBackupWhenTheTableChanges) {
    const QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("users.txt"));
    writeFile(file, kPartial);
    ActivityDisplay display({});
    UsersTable users;
    UsersFileKeeper keeper(users, display);
    keeper.load(file);
    // Only the administrator row loads; the short row stops the read with a format message.
    ASSERT_EQ(users.size(), 1);
    EXPECT_TRUE(
        display.lines().join(QLatin1Char('\n')).contains(QStringLiteral("Invalid stream format")));

    // Nothing changed: nothing written.
    EXPECT_TRUE(keeper.save(file));
    EXPECT_EQ(readFile(file), kPartial);
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".bak")));

    // The operator adds a user: the old file is kept first.
    users.appendRow(UserRow{false, QStringLiteral("anna"), QStringLiteral("pw"),
                            QStringLiteral("anna@localhost"), false});
    // The first write after a partial read copies the old file to ".bak", so the rows that could
    // not be read survive.
    EXPECT_TRUE(keeper.save(file));
    EXPECT_EQ(readFile(file + QStringLiteral(".bak")), kPartial);
    // Passwords are saved hashed: the plain "pw" is stored with the pbkdf2-sha256 prefix.
    EXPECT_TRUE(readFile(file).contains("\tanna\tpbkdf2-sha256$"));
}

TEST(UsersFileKeeper, NeverWritesOverANewerFile) {
    KeptAdmin admin;
    const QString& file = admin.file;
    UsersTable& users = admin.users;
    UsersFileKeeper& keeper = admin.keeper;
    users.appendRow(UserRow{false, QStringLiteral("anna"), QStringLiteral("pw"), {}, false});
    const QByteArray newer =
        "admin\tusername\tpassword\temail\tnotify\r\nFalse\tbob\tpbkdf2-sha256$y\tb@l\tFalse\r\n";
    // The file is replaced after load, so it no longer matches what the keeper read.
    writeFile(file, newer);
    QString problem;
    // save refuses, returns false and fills in the reason.
    EXPECT_FALSE(keeper.save(file, &problem));
    EXPECT_EQ(readFile(file), newer);
    // The table is not lost: it is kept beside the file.
    EXPECT_TRUE(problem.contains(QStringLiteral("changed on disk"))) << problem.toStdString();
    EXPECT_TRUE(readFile(file + QStringLiteral(".unsaved")).contains("\tanna\t"));
}

// The settings name a folder that is gone: the table is kept beside the file it was read from,
// and the failure says which file, where and why.
TEST(UsersFileKeeper, ATableThatCannotBeWrittenIsKeptAsUnsaved) {
    KeptAdmin admin;
    const QString& file = admin.file;
    UsersTable& users = admin.users;
    UsersFileKeeper& keeper = admin.keeper;
    users.appendRow(
        UserRow{false, QStringLiteral("anna"), QStringLiteral("Seaside-42"), {}, false});

    // A path inside a folder that does not exist, so the write fails with ENOENT.
    const QString gone = admin.dir.filePath(QStringLiteral("gone/users.txt"));
    QString problem;
    EXPECT_FALSE(keeper.save(gone, &problem));
    EXPECT_TRUE(problem.startsWith(QStringLiteral("Unable to write users.txt (") + gone +
                                   QStringLiteral("): No such file or directory")))
        << problem.toStdString();
    // The unsaved copy is placed beside the file the table came from, not beside the failed
    // target.
    const QString kept = file + QStringLiteral(".unsaved");
    EXPECT_TRUE(problem.endsWith(QStringLiteral("the users table is kept in ") + kept))
        << problem.toStdString();
    EXPECT_TRUE(readFile(kept).contains("\tanna\tpbkdf2-sha256$"));
    EXPECT_FALSE(readFile(file).contains("anna"));
}

TEST(UsersFileKeeper, AFileDeletedWhileRunningIsWrittenAgainFromMemory) {
    KeptAdmin admin;
    admin.users.appendRow(
        UserRow{false, QStringLiteral("anna"), QStringLiteral("pw-anna-1"), {}, false});
    ASSERT_TRUE(admin.keeper.save(admin.file));
    ASSERT_TRUE(QFile::remove(admin.file));
    // reload on a missing file writes the in-memory table back; the count of 2 is the
    // administrator plus the added user.
    admin.keeper.reload();  // what the folder watcher calls
    const QByteArray again = readFile(admin.file);
    EXPECT_TRUE(again.contains("\tadmin\t")) << again.constData();
    EXPECT_TRUE(again.contains("\tanna\t")) << again.constData();
    EXPECT_TRUE(admin.display.lines().join('\n').contains(
        admin.file + QStringLiteral(" was deleted: written again from memory, 2 users")));

    // Deleted again and not noticed before the end: the save at exit writes it.
    ASSERT_TRUE(QFile::remove(admin.file));
    // save also rewrites a missing file from memory.
    EXPECT_TRUE(admin.keeper.save(admin.file));
    EXPECT_TRUE(readFile(admin.file).contains("\tanna\t"));
}

// What shows that a folder had users: each of them alone keeps the shipped accounts out.
TEST(UsersFileKeeper, AMissingFileWhereUsersWereNeverBringsBackTheShippedAccounts) {
    // Each sign, alone in a fresh folder, shows that users existed there before: a ".bak", a
    // ".marker", or a Sessions.ini with a record.
    const struct {
        const char* file;
        QByteArray bytes;
        const char* named;
    } signs[] = {
        {"users.txt.bak", "admin\tusername\tpassword\temail\tnotify\r\n", "users.txt.bak"},
        {"users.txt.marker", "kept", "users.txt.marker"},
        {"Sessions.ini", "[anna]\r\nsession=X\r\n", "Sessions.ini"},
    };
    for (const auto& sign : signs) {
        const QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("users.txt"));
        writeFile(dir.filePath(QString::fromLatin1(sign.file)), sign.bytes);
        ActivityDisplay display({});
        UsersTable users;
        UsersFileKeeper keeper(users, display);
        keeper.load(file);
        // The folder looks used, so the table stays empty and the shipped accounts are not loaded.
        EXPECT_EQ(users.size(), 0) << sign.file;
        EXPECT_FALSE(users.checkUserPassword(QStringLiteral("admin"), QStringLiteral("kelpo")));
        const QString lost = keeper.lostUsers().join('\n');
        EXPECT_TRUE(lost.contains(QString::fromLatin1(sign.named))) << lost.toStdString();
        // The message names the sign, suggests copying back the ".bak" file, and gives the
        // --reset-users option.
        EXPECT_TRUE(lost.contains(QStringLiteral("copy %1.bak").arg(file))) << lost.toStdString();
        EXPECT_TRUE(lost.contains(QStringLiteral("--reset-users"))) << lost.toStdString();
        EXPECT_TRUE(keeper.save(file));
        // save writes nothing here, so users.txt stays missing instead of being created with an
        // empty table.
        EXPECT_FALSE(QFile::exists(file)) << sign.file;

        // On purpose: the shipped accounts.
        UsersTable fresh;
        UsersFileKeeper resetting(fresh, display);
        // With the reset asked for, the shipped accounts load despite the sign.
        resetting.setResetOnPurpose(true);
        resetting.load(file);
        EXPECT_TRUE(resetting.lostUsers().isEmpty());
        EXPECT_TRUE(fresh.checkUserPassword(QStringLiteral("admin"), QStringLiteral("kelpo")));
    }
}

TEST(UsersFileKeeper, AFreshFolderStartsWithTheShippedAccountsAndIsMarked) {
    const QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("users.txt"));
    // A Sessions.ini holding only a comment has no records, so unlike the case above it is not a
    // sign of earlier users.
    writeFile(dir.filePath(QStringLiteral("Sessions.ini")), "; no records\r\n");
    ActivityDisplay display({});
    UsersTable users;
    UsersFileKeeper keeper(users, display);
    keeper.load(file);
    EXPECT_TRUE(keeper.lostUsers().isEmpty());
    // A fresh folder gets the two shipped accounts.
    EXPECT_EQ(users.size(), 2);
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".marker")));
    ASSERT_TRUE(keeper.save(file));
    // The first save writes the marker, so a users.txt missing later counts as lost instead of
    // fresh.
    EXPECT_TRUE(QFile::exists(file + QStringLiteral(".marker")));
}

TEST(UsersFileKeeper, RowsThatBreakTheNameRuleAreNamedAtLoad) {
    const QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("users.txt"));
    writeFile(file,
              "admin\tusername\tpassword\temail\tnotify\r\n"
              "True\tadmin\tpbkdf2-sha256$x\ta@l\tFalse\r\n"
              "False\tanna \tpbkdf2-sha256$x\ta@l\tFalse\r\n");
    ActivityDisplay display({});
    UsersTable users;
    UsersFileKeeper keeper(users, display);
    keeper.load(file);
    EXPECT_EQ(users.size(), 2);
    EXPECT_TRUE(display.lines().join('\n').contains(
        QStringLiteral("%1 line 3: the user name \"anna \" is refused").arg(file)))
        << display.lines().join('\n').toStdString();
}
