// One user name is one person, users.txt is never lost to the shipped accounts, and the session
// file holds the users' records only: against the real program.
#include "apptestsupport.h"
#include "korvaleprocess.h"
#include "platform/inifile/inifile.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo-changed\tadmin@localhost\tFalse\r\n"
    "False\tanna\tanna-pass-1\tanna@localhost\tFalse\r\n"
    "False\tanna \tother-pass-2\tanna2@localhost\tFalse\r\n"
    "False\t\xC4\xB0\tdotted-pass\tdot@localhost\tFalse\r\n";  // U+0130, capital I with dot

// Creates the parent folders, then has ImageMagick's convert draw a plain 32x24 orange image, so
// each gallery has one real file named photo.jpg to look for.
void makeJpeg(const QString& name) {
    QDir().mkpath(QFileInfo(name).absolutePath());
    ASSERT_EQ(QProcess::execute(QStringLiteral("convert"),
                                {QStringLiteral("-size"), QStringLiteral("32x24"),
                                 QStringLiteral("xc:orange"), name}),
              0);
}

class UserNames : public ::testing::Test {
protected:
    // Only anna and U+0130 get a folder with a photo and an orig copy, so finding "photo.jpg"
    // proves that the request reached that user's own folder.
    void SetUp() override {
        ASSERT_TRUE(k.layOut(kUsers));
        for (const QString& user : {QStringLiteral("anna"), QString(QChar(0x130))}) {
            makeJpeg(root(user + QStringLiteral("/photo.jpg")));
            makeJpeg(root(user + QStringLiteral("/orig/photo.jpg")));
        }
    }
    void TearDown() override { k.stop(); }

    QString root(const QString& relative) const {
        return k.path(QStringLiteral("WebServData/wwwRoot/") + relative);
    }
    QString usersFile() const { return k.path(QStringLiteral("WebServData/Template/users.txt")); }
    QString sessionsFile() const {
        return k.path(QStringLiteral("WebServData/Template/Sessions.ini"));
    }
    // Posts the body unchanged as Latin-1, so percent escapes and "+" reach the server exactly as
    // a browser form would send them.
    QByteArray loginPage(const QByteArray& body) {
        return k
            .curl({QStringLiteral("-A"), QStringLiteral("browser"), QStringLiteral("--data-binary"),
                   QString::fromLatin1(body), QStringLiteral("URL/login.kvl")})
            .out;
    }
    // The gallery data of `folder` as `uname` with `sid` sees it.
    QByteArray gallery(const QByteArray& folder, const QByteArray& uname, const QString& sid) {
        // `folder` and `uname` are already percent-encoded and go into the query as they are.
        return k
            .request(QStringLiteral("/%1?getfiles=1&sid=%2&uname=%3")
                         .arg(QString::fromLatin1(folder), sid, QString::fromLatin1(uname)))
            .body;
    }

    KorvaleProcess k;
};

TEST_F(UserNames, EveryNameThatCanBeCreatedLogsIn) {
    ASSERT_TRUE(k.start());
    // U+0130 sent as one code point, and as "i" followed by U+0307 (combining dot above). Both
    // must log in with the dotted user's password and see that user's folder.
    for (const QByteArray& typed : {QByteArray("%C4%B0"), QByteArray("i%CC%87")}) {
        const QByteArray page = loginPage("username=" + typed + "&password=dotted-pass");
        const QString sid = sidOf(page);
        ASSERT_FALSE(sid.isEmpty()) << typed.constData() << "\n" << page.constData();
        EXPECT_TRUE(gallery("%C4%B0", typed, sid).contains("photo.jpg")) << typed.constData();
    }
}

TEST_F(UserNames, ARowThatBreaksTheRuleLoadsIsNamedAndCannotPassForAnother) {
    ASSERT_TRUE(k.start());
    // The refused row is reported with its line number and its name, and the server still starts
    // with the remaining rows.
    EXPECT_TRUE(
        k.waitForLine(QStringLiteral("users.txt line 4: the user name \"anna \" is refused")))
        << k.lines().join('\n').toStdString();
    const QString annaSid = k.login("anna", "anna-pass-1");
    ASSERT_FALSE(annaSid.isEmpty());
    // "anna+" decodes to "anna " and must not log in with the refused row's password.
    EXPECT_TRUE(loginPage("username=anna+&password=other-pass-2")
                    .contains("Can not be found, or wrong password"));
    // A trailing space, a leading space, an ideographic space (U+3000) and a zero-width space
    // (U+200B) must not pass for anna, even with anna's own sid.
    for (const QByteArray& other : {QByteArray("anna%20"), QByteArray("%20anna"),
                                    QByteArray("anna%E3%80%80"), QByteArray("anna%E2%80%8B")}) {
        EXPECT_FALSE(gallery("anna", other, annaSid).contains("photo.jpg")) << other.constData();
    }
    // Anna is still logged in.
    EXPECT_TRUE(gallery("anna", "anna", annaSid).contains("photo.jpg"));
}

TEST_F(UserNames, AddUserRefusesNamesThatAreAnExistingOne) {
    // Runs without a server; the file is compared byte for byte afterwards to show that no refused
    // name was written.
    const QByteArray before = KorvaleProcess::readFile(usersFile());
    // Each name matches an existing one: by space, by case ("ANNA"), by the decomposed form of
    // U+0130, or by a hidden U+202E inside the name.
    const QString names[] = {QStringLiteral("anna "),
                             QStringLiteral(" anna"),
                             QStringLiteral("anna") + QChar(0x3000),
                             QStringLiteral("ANNA"),
                             QStringLiteral("i") + QChar(0x307),
                             QStringLiteral("an") + QChar(0x202E) + QStringLiteral("na")};
    for (const QString& name : names) {
        const KorvaleProcess::Result r = KorvaleProcess::command(
            {QStringLiteral("--base"), k.base(), QStringLiteral("--add-user"), name});
        EXPECT_EQ(r.exitCode, 1) << name.toStdString() << r.out.constData();
    }
    EXPECT_EQ(KorvaleProcess::readFile(usersFile()), before);
}

TEST_F(UserNames, AUsersFileDeletedWhileRunningIsWrittenAgain) {
    ASSERT_TRUE(k.start());
    ASSERT_TRUE(QFile::remove(usersFile()));
    // The file is rebuilt from the users held in memory, not from the shipped accounts, so anna
    // still logs in and admin keeps the changed password.
    EXPECT_TRUE(k.waitForLine(QStringLiteral("was deleted: written again from memory, 4 users")))
        << k.lines().join('\n').toStdString();
    EXPECT_TRUE(KorvaleProcess::readFile(usersFile()).contains("\tanna\t"));
    EXPECT_FALSE(k.login("anna", "anna-pass-1").isEmpty());
    EXPECT_TRUE(k.login("admin", "kelpo").isEmpty());
}

TEST_F(UserNames, AStartWithoutTheUsersFileWhereUsersWereIsRefused) {
    ASSERT_TRUE(k.start());
    k.stop();
    // The server is stopped before the file is removed, so the next start finds a folder that had
    // users but has no users file.
    ASSERT_TRUE(QFile::remove(usersFile()));
    // The start must fail before the server listens, exit with code 1, name the backup file and
    // the --reset-users flag, and not create users.txt.
    EXPECT_FALSE(k.start(QStringLiteral("Server is waiting for connections")));
    EXPECT_EQ(k.stop(), 1);
    const QString lines = k.lines().join('\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("is missing, but this folder had users")))
        << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("users.txt.bak"))) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("--reset-users"))) << lines.toStdString();
    EXPECT_FALSE(QFile::exists(usersFile()));

    // On purpose, the shipped accounts.
    k.setArguments({QStringLiteral("--reset-users")});
    // Only the explicit flag brings back the shipped admin with the password "kelpo".
    ASSERT_TRUE(k.start());
    EXPECT_FALSE(k.login("admin", "kelpo").isEmpty());
}

TEST(UserNamesHelp, TheResetIsDocumented) {
    const KorvaleProcess::Result r = KorvaleProcess::command({QStringLiteral("--help")});
    EXPECT_TRUE(r.out.contains("--reset-users")) << r.out.constData();
}

// A session file grown by records of names that are not users: they are dropped at the start's
// first use and the file is written back with the users' records alone.
TEST_F(UserNames, SessionRecordsOfOthersAreDropped) {
    // Fifty thousand sessions of names that are not users, then one record under "ANNA" holding an
    // old session.
    QByteArray text;
    for (int i = 0; i < 50000; ++i) {
        text += "[stranger" + QByteArray::number(i) +
                "]\r\nsession=0000\r\nloginDate=never\r\nlastUsedDate=never\r\n"
                "User-Agent=browser\r\nX-Forwarded-For=\r\n\r\n";
    }
    text += "[ANNA]\r\nsession=OLD\r\n\r\n";
    writeFile(sessionsFile(), text);
    ASSERT_TRUE(k.start());
    const QString sid = k.login("anna", "anna-pass-1");
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_TRUE(gallery("anna", "anna", sid).contains("photo.jpg"));
    k.stop();
    const korvale::inifile::IniFile written(sessionsFile());
    // After a login and a stop, the only section left is anna's, kept as "ANNA". Reading it as
    // "anna" must give the new sid in place of "OLD".
    EXPECT_EQ(written.sections(), QStringList({QStringLiteral("ANNA")}));
    EXPECT_EQ(written.readString(QStringLiteral("anna"), QStringLiteral("session"), {}), sid);
}

}  // namespace
