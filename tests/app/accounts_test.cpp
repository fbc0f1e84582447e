// Logins, gallery requests and the picture gate over real connections to the running program.
#include "apptestsupport.h"
#include "korvaleprocess.h"
#include "platform/inifile/inifile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Plain-text passwords, which the program accepts at login and hashes when it writes the file
// back. One name is non-ASCII, in UTF-8, and one holds a space.
const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tguest\ttinsoyer\tguest@localhost\tFalse\r\n"
    "False\talice\twonder\talice@localhost\tTrue\r\n"
    "False\tb\xC3\xB6"
    "b\tpw\tbob@localhost\tFalse\r\n"
    "False\ta b\tpw\tab@localhost\tFalse\r\n";

// Makes a real 32 by 24 JPEG with the external convert command, creating its folder first; the
// assertion fails the test if the command does not exit with 0.
void makeJpeg(const QString& name) {
    QDir().mkpath(QFileInfo(name).absolutePath());
    ASSERT_EQ(QProcess::execute(QStringLiteral("convert"),
                                {QStringLiteral("-size"), QStringLiteral("32x24"),
                                 QStringLiteral("xc:orange"), name}),
              0);
}

}  // namespace

// Each test gets a laid-out site with five users, picture files and a running program; k is the
// process under test.
class Accounts : public ::testing::Test {
protected:
    void SetUp() override {
        // The first start lays out the default site; then the users and folders are put in.
        ASSERT_TRUE(k.layOut(kUsers));
        // The pictures made with makeJpeg are real JPEGs, while the files written as text only
        // carry picture extensions. public holds one name as .jpg, .JPG and .png, and each is
        // gated differently below.
        makeJpeg(root(QStringLiteral("alice/photo.jpg")));
        makeJpeg(root(QStringLiteral("alice/orig/photo.JPG")));
        writeFile(root(QStringLiteral("alice/orig/clip.png")), "png");
        makeJpeg(root(QStringLiteral("guest/g.jpg")));
        makeJpeg(root(QStringLiteral("public/open.jpg")));
        writeFile(root(QStringLiteral("public/open.JPG")), "upper");
        writeFile(root(QStringLiteral("public/open.png")), "png");
        writeFile(root(QStringLiteral("img/logo256x256.jpg")), "logo");
        ASSERT_TRUE(k.start());
    }
    // Stops the program started in SetUp, also after a failed assertion.
    void TearDown() override { k.stop(); }

    // Path of a file under the document root of the laid-out site.
    QString root(const QString& relative) const {
        return k.path(QStringLiteral("WebServData/wwwRoot/") + relative);
    }

    // POST /login.kvl; the page that comes back.
    QByteArray login(const QByteArray& body, const QString& agent = QStringLiteral("browser-A")) {
        // -A sets the User-Agent, which sessions are bound to, so each login is tied to one
        // browser name.
        return k
            .curl({QStringLiteral("-A"), agent, QStringLiteral("--data-binary"),
                   QString::fromLatin1(body), QStringLiteral("URL/login.kvl")})
            .out;
    }

    // Status code of a GET.
    QString status(const QString& path, const QString& agent = QStringLiteral("browser-A")) {
        // --path-as-is keeps dot segments and double slashes as written, so the server, not the
        // client, has to resolve them. The body is discarded and only the status code is printed.
        return QString::fromLatin1(
            k.curl({QStringLiteral("--path-as-is"), QStringLiteral("-A"), agent,
                    QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                    QStringLiteral("%{http_code}"), QStringLiteral("URL") + path})
                .out);
    }

    QByteArray get(const QString& path, const QString& agent = QStringLiteral("browser-A")) {
        return k.curl({QStringLiteral("-A"), agent, QStringLiteral("URL") + path}).out;
    }

    QString gallery(const QString& folder, const QString& uname, const QString& sid) {
        // The gallery request: the folder goes in the path, the session id and user name in the
        // query.
        return QStringLiteral("/%1?getfiles=1&sid=%2&uname=%3").arg(folder, sid, uname);
    }

    KorvaleProcess k;
};

TEST_F(Accounts, LoginReadsFieldsByTheFormRule) {
    struct Case {
        QByteArray body;
        const char* greeting;
        bool hasPictures;  // picture links carry the session id
    };
    // The order of fields and the letter case of field names do not matter, and extra fields are
    // ignored. Percent escapes and + are decoded. hasPictures is false for böb and a b, who get no
    // pictures in SetUp.
    const Case cases[] = {
        {"username=alice&password=wonder", "Welcome, alice", true},
        {"password=wonder&username=alice", "Welcome, alice", true},
        {"USERNAME=alice&Password=wonder&x=1", "Welcome, alice", true},
        {"username=GUEST&password=tinsoyer", "Welcome, GUEST", true},
        {"username=b%C3%B6b&password=pw",
         "Welcome, b\xC3\xB6"
         "b",
         false},
        {"username=a+b&password=pw", "Welcome, a b", false},
    };
    for (const Case& c : cases) {
        const QByteArray page = login(c.body);
        EXPECT_TRUE(page.contains(c.greeting)) << c.body.toStdString() << "\n"
                                               << page.toStdString();
        // A session id is found only on pages with picture links.
        EXPECT_EQ(!sidOf(page).isEmpty(), c.hasPictures) << c.body.toStdString();
        EXPECT_TRUE(page.contains("List of Images")) << c.body.toStdString();
    }
    // The session record went to the section of the name as typed.
    const korvale::inifile::IniFile sessions(
        k.path(QStringLiteral("WebServData/Template/Sessions.ini")));
    // alice logged in three times above, and a b once.
    EXPECT_EQ(sessions.readString(QStringLiteral("a b"), QStringLiteral("totalLogins"), {}),
              QStringLiteral("1"));
    EXPECT_EQ(sessions.readString(QStringLiteral("alice"), QStringLiteral("totalLogins"), {}),
              QStringLiteral("3"));
    const QByteArray failed = login("username=alice&password=WONDER");
    // A failed login still names the user on its page.
    EXPECT_TRUE(failed.contains("<H2>Username: alice</H2>"));
    EXPECT_TRUE(failed.contains("Can not be found, or wrong password"));
}

TEST_F(Accounts, AdministratorGetsTheFolderListAndMayOpenAnyGallery) {
    const QByteArray page = login("username=admin&password=kelpo");
    EXPECT_TRUE(page.contains("<P>List of Users:</P>"));
    const QString sid = sidOf(page);
    ASSERT_FALSE(sid.isEmpty());
    const QByteArray data = get(gallery(QStringLiteral("alice"), QStringLiteral("admin"), sid));
    // The administrator's session opens another user's originals as well as the gallery.
    EXPECT_TRUE(data.contains("/alice/orig/photo.JPG?sid=")) << data.toStdString();
    EXPECT_EQ(status(QStringLiteral("/alice/orig/photo.JPG?sid=%1&uname=admin").arg(sid)),
              QStringLiteral("200"));
}

TEST_F(Accounts, UserFolderTakesTheStoredNameWhatEverTheLetterCaseTyped) {
    // Typed in capitals, the login still lists the stored name's folder, guest.
    const QByteArray page = login("username=GUEST&password=tinsoyer");
    const QString sid = sidOf(page);
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_TRUE(page.contains("g.jpg")) << page.toStdString();
    EXPECT_TRUE(
        get(gallery(QStringLiteral("guest"), QStringLiteral("GUEST"), sid)).contains("g.jpg"));
}

TEST_F(Accounts, SessionsFollowTheLatestLoginAndTheBrowser) {
    const QString first =
        sidOf(login("username=alice&password=wonder", QStringLiteral("browser-A")));
    ASSERT_FALSE(first.isEmpty());
    // A failed login changes nothing.
    login("username=alice&password=nope", QStringLiteral("browser-A"));
    const QString picture = QStringLiteral("/alice/photo.jpg?sid=%1&uname=alice");
    EXPECT_EQ(status(picture.arg(first)), QStringLiteral("200"));
    // Another browser changes the User-Agent the session is bound to.
    EXPECT_EQ(status(picture.arg(first), QStringLiteral("browser-B")), QStringLiteral("401"));

    const QString second =
        sidOf(login("username=alice&password=wonder", QStringLiteral("browser-B")));
    ASSERT_FALSE(second.isEmpty());
    // A newer login replaces the older session, even for the browser that made it.
    EXPECT_EQ(status(picture.arg(first), QStringLiteral("browser-A")), QStringLiteral("401"));
    EXPECT_EQ(status(picture.arg(second), QStringLiteral("browser-B")), QStringLiteral("200"));
    EXPECT_TRUE(
        get(gallery(QStringLiteral("alice"), QStringLiteral("alice"), first)).contains("re-login"));
}

TEST_F(Accounts, GalleryAndPicturesBelongToTheirOwner) {
    const QString alice = sidOf(login("username=alice&password=wonder"));
    const QString guest = sidOf(login("username=guest&password=tinsoyer"));
    ASSERT_FALSE(alice.isEmpty());
    ASSERT_FALSE(guest.isEmpty());
    struct Case {
        QString path;
        const char* status;
    };
    const QString asAlice = QStringLiteral("?sid=") + alice + QStringLiteral("&uname=alice");
    const QString asGuest = QStringLiteral("?sid=") + guest + QStringLiteral("&uname=guest");
    // Worked: no session gives 401, another user's session 403, and the owner's session 200. In
    // public only the lower-case .jpg needs a session. Parent-folder names, other users' folders
    // and unknown folders as gallery folders all give 403.
    const Case cases[] = {
        {QStringLiteral("/alice/photo.jpg"), "401"},
        {QStringLiteral("/alice/photo.jpg") + asAlice, "200"},
        {QStringLiteral("/alice/photo.jpg") + asGuest, "403"},
        {QStringLiteral("/alice/orig/photo.JPG"), "401"},
        {QStringLiteral("/alice/orig/clip.png"), "401"},
        {QStringLiteral("/alice/orig/clip.png") + asAlice, "200"},
        {QStringLiteral("/ALICE/orig/clip.png") + asGuest, "403"},
        {QStringLiteral("/public/open.jpg"), "401"},
        {QStringLiteral("/public/open.jpg") + asGuest, "200"},
        {QStringLiteral("/public/open.JPG"), "200"},
        {QStringLiteral("/public/open.png"), "200"},
        {QStringLiteral("/img/logo256x256.jpg"), "200"},
        {QStringLiteral("/%2e%2e/Korvale.ini") + asAlice, "403"},
        {QStringLiteral("/guest?getfiles=1&sid=") + alice + QStringLiteral("&uname=alice"), "403"},
        {QStringLiteral("/..?getfiles=1&sid=") + alice + QStringLiteral("&uname=alice"), "403"},
        {QStringLiteral("/%2e%2e?getfiles=1&sid=") + alice + QStringLiteral("&uname=alice"), "403"},
        {QStringLiteral("/nobody?getfiles=1&sid=") + alice + QStringLiteral("&uname=alice"), "403"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status(c.path), QString::fromLatin1(c.status)) << c.path.toStdString();
    }
    // Nothing was written outside the document folder by any of that.
    EXPECT_FALSE(QFile::exists(k.path(QStringLiteral("WebServData/..-data.html"))));
    const QByteArray own = get(gallery(QStringLiteral("alice"), QStringLiteral("alice"), alice));
    EXPECT_TRUE(own.contains("/alice/orig/photo.JPG?sid="));
    EXPECT_TRUE(own.contains("sid=" + alice.toLatin1()));
}

// Every road to a private file, for GET and HEAD alike: no session, another user's session, the
// owner's and an administrator's.
TEST_F(Accounts, AccessIsDecidedOnTheFileTheServerWouldOpen) {
    // Stopped first, so the new files and links exist before the program starts again.
    k.stop();
    writeFile(root(QStringLiteral("guest/orig/secret.png")), "guest secret");
    writeFile(root(QStringLiteral("guest/orig/x.png")), "x");
    makeJpeg(root(QStringLiteral("guest/orig/x.jpg")));
    writeFile(root(QStringLiteral("admin/orig/notes.png")), "admin notes");
    writeFile(root(QString::fromUtf8("b\xc3\xb6"
                                     "b/orig/secret.png")),
              "bob secret");
    // A sibling of the document folder whose name differs only in letter case.
    writeFile(k.path(QStringLiteral("WebServData/wwwroot/secret.txt")), "sibling");
    // shortcut points into alice's originals, and tpl points to a folder outside the document
    // root.
    ASSERT_TRUE(QFile::link(root(QStringLiteral("alice/orig")), root(QStringLiteral("shortcut"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("../Template"), root(QStringLiteral("tpl"))));
    ASSERT_TRUE(k.start());

    // Index 0 is no session; 1 to 3 are alice, guest and admin, matching names and the order of
    // each case's statuses.
    const QString sids[] = {
        QString(),
        sidOf(login("username=alice&password=wonder")),
        sidOf(login("username=guest&password=tinsoyer")),
        sidOf(login("username=admin&password=kelpo")),
    };
    const char* const names[] = {"", "alice", "guest", "admin"};
    struct Case {
        const char* path;
        const char* statuses;  // with no session, as alice, as guest, as admin
    };
    // Worked: logo256x256.jpg is a file, yet /img/logo256x256.jpg/../../guest/orig/x.jpg resolves
    // to guest's x.jpg, so it is gated as guest's and not as the open logo. Percent-escaped dots
    // or letters in the extension still reach a gated file. Every climb out of wwwRoot, escaped or
    // with backslashes, gives 403 for all four callers.
    const Case cases[] = {
        {"/guest/orig/secret.png", "401 403 200 200"},
        {"/logo256x256.jpg/../guest/orig/secret.png", "401 403 200 200"},
        {"/img/logo256x256.jpg/../../guest/orig/x.jpg", "401 403 200 200"},
        {"//guest/orig/x.png", "401 403 200 200"},
        {"/guest/./orig/x.png", "401 403 200 200"},
        {"/GUEST/orig/x.png", "401 403 404 404"},  // names are case-sensitive on disk
        {"/../wwwRoot/admin/orig/notes.png", "403 403 403 403"},
        {"/%2e%2e/wwwRoot/admin/orig/notes.png", "403 403 403 403"},
        {"/..%2fwwwRoot/admin/orig/notes.png", "403 403 403 403"},
        {"/..%5cwwwRoot/admin/orig/notes.png", "403 403 403 403"},
        {"/..\\wwwRoot\\admin\\orig\\notes.png", "403 403 403 403"},
        {"/../wwwroot/secret.txt", "403 403 403 403"},
        {"/b\xc3\xb6"
         "b/orig/secret.png",
         "401 403 403 200"},
        {"/b%C3%B6b/orig/secret.png", "401 403 403 200"},
        {"/public/open%2ejpg", "401 200 200 200"},
        {"/public/open.%6Apg", "401 200 200 200"},
        {"/shortcut/photo.JPG", "401 200 403 200"},  // a symlink into alice's folder
        {"/tpl/users.txt", "403 403 403 403"},       // a symlink out of the root
        {"/img/logo256x256.jpg", "200 200 200 200"},
    };
    for (const Case& c : cases) {
        // Four expected codes, one per caller, in sids order.
        const QStringList expected = QString::fromLatin1(c.statuses).split(u' ');
        for (int who = 0; who < 4; ++who) {
            QString path = QString::fromUtf8(c.path);
            if (who > 0) {
                ASSERT_FALSE(sids[who].isEmpty());
                // Callers with a session send its id and their own user name.
                path += QStringLiteral("?sid=") + sids[who] + QStringLiteral("&uname=") +
                        QLatin1String(names[who]);
            }
            for (const bool head : {false, true}) {
                // The same request options as status(), built here so that -I can be put in front.
                QStringList args{QStringLiteral("--path-as-is"), QStringLiteral("-A"),
                                 QStringLiteral("browser-A"),    QStringLiteral("-o"),
                                 QStringLiteral("/dev/null"),    QStringLiteral("-w"),
                                 QStringLiteral("%{http_code}"), QStringLiteral("URL") + path};
                if (head) {
                    // -I makes the request a HEAD, and it must be gated exactly like the GET.
                    args.prepend(QStringLiteral("-I"));
                }
                EXPECT_EQ(QString::fromLatin1(k.curl(args).out), expected[who])
                    << (head ? "HEAD " : "GET ") << c.path << " as " << names[who];
            }
        }
    }
}

TEST_F(Accounts, FolderListingsOfUserFoldersAreGatedToo) {
    k.stop();
    // Listings are turned on before the restart, so the gate is what refuses them.
    k.setIni(QStringLiteral("Config"), QStringLiteral("AllowDirList"), QStringLiteral("1"));
    ASSERT_TRUE(k.start());
    const QString guest = sidOf(login("username=guest&password=tinsoyer"));
    // Out of the root, with no session, and with another user's session give 403, 401 and 403. The
    // owner's folder lists its files, and public lists for anyone.
    EXPECT_EQ(status(QStringLiteral("/../wwwRoot/alice/orig/")), QStringLiteral("403"));
    EXPECT_EQ(status(QStringLiteral("/alice/orig/")), QStringLiteral("401"));
    EXPECT_EQ(status(QStringLiteral("/alice/orig/?sid=") + guest + QStringLiteral("&uname=guest")),
              QStringLiteral("403"));
    const QByteArray listing =
        get(QStringLiteral("/guest/?sid=") + guest + QStringLiteral("&uname=guest"));
    EXPECT_TRUE(listing.contains("g.jpg")) << listing.toStdString();
    EXPECT_TRUE(get(QStringLiteral("/public/")).contains("open.png"));
}

TEST_F(Accounts, GalleryWithoutSessionAsksForANewLogin) {
    const QByteArray page = get(QStringLiteral("/alice?getfiles=1&sid=&uname=alice"));
    // An empty sid gets this whole page and nothing more.
    EXPECT_EQ(page, QByteArray("<HTML><BODY><h1>Please <a href=\"/\">re-login</a> (probably "
                               "session expired)</h1></BODY></HTML>"));
    // Letter case of the query name matters: this is a plain folder request.
    EXPECT_EQ(status(QStringLiteral("/alice?GetFiles=1")), QStringLiteral("401"));
}

TEST(AccountsSettings, SessionTimeoutThatIsNotANumberFailsTheRequest) {
    KorvaleProcess k;
    k.useFreePort();
    // The program still starts with this value; the login request is what fails, with 500 and a
    // SettingsError line in the output.
    k.setIni(QStringLiteral("frmProperties"), QStringLiteral("UserSessionTimeoutMin_Text"),
             QStringLiteral("abc"));
    ASSERT_TRUE(k.start());
    const auto r = k.curl({QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                           QStringLiteral("%{http_code}"), QStringLiteral("--data"),
                           QStringLiteral("username=guest&password=tinsoyer"),
                           QStringLiteral("URL/login.kvl")});
    EXPECT_EQ(r.out, QByteArray("500"));
    EXPECT_TRUE(k.waitForLine(QStringLiteral("**** SettingsError: ")));
    k.stop();
}

TEST(OperatorCommands, AddedUserLogsInToTheNewFolder) {
    KorvaleProcess k;
    QProcess add;
    // Runs the program once as a command with --add-user, giving the password and its repeat on
    // standard input.
    add.start(QStringLiteral(KORVALE_EXECUTABLE),
              {QStringLiteral("--base"), k.base(), QStringLiteral("--add-user"),
               QStringLiteral("carol")});
    ASSERT_TRUE(add.waitForStarted());
    add.write("s3cret pass\ns3cret pass\n");
    add.closeWriteChannel();
    // Allows up to 30 seconds for the command to finish.
    ASSERT_TRUE(add.waitForFinished(30000));
    EXPECT_EQ(add.exitCode(), 0) << add.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo(k.path(QStringLiteral("WebServData/wwwRoot/carol"))).isDir());
    const QByteArray users =
        KorvaleProcess::readFile(k.path(QStringLiteral("WebServData/Template/users.txt")));
    // The stored password is a hash with a pbkdf2-sha256 prefix, and the plain password is nowhere
    // in the file.
    EXPECT_TRUE(users.contains("\tcarol\tpbkdf2-sha256$"));
    EXPECT_FALSE(users.contains("s3cret"));

    k.useFreePort();
    ASSERT_TRUE(k.start());
    // The space in the password is sent as +.
    const auto page =
        k.curl({QStringLiteral("--data"), QStringLiteral("username=carol&password=s3cret+pass"),
                QStringLiteral("URL/login.kvl")});
    EXPECT_TRUE(page.out.contains("Welcome, carol")) << page.out.toStdString();
    k.stop();
}

TEST(UsersFile, PlainTextPasswordsLogInAndAreHashedAtExit) {
    KorvaleProcess k;
    // The same plain-text users file as the fixture, laid out without the fixture.
    ASSERT_TRUE(k.layOut(kUsers));
    ASSERT_TRUE(k.start());
    EXPECT_TRUE(k.curl({QStringLiteral("--data"), QStringLiteral("username=alice&password=wonder"),
                        QStringLiteral("URL/login.kvl")})
                    .out.contains("Welcome, alice"));
    // Stopping the program is what rewrites the file with hashes.
    k.stop();
    const QByteArray users =
        KorvaleProcess::readFile(k.path(QStringLiteral("WebServData/Template/users.txt")));
    EXPECT_FALSE(users.contains("\twonder\t"));
    EXPECT_TRUE(users.contains("\talice\tpbkdf2-sha256$"));
    // No read or write bits may be set for group or others.
    EXPECT_EQ(QFile::permissions(k.path(QStringLiteral("WebServData/Template/users.txt"))) &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFileDevice::Permissions());
    // A second start reads the hashed file, and the same password still logs in.
    ASSERT_TRUE(k.start());
    EXPECT_TRUE(k.curl({QStringLiteral("--data"), QStringLiteral("username=alice&password=wonder"),
                        QStringLiteral("URL/login.kvl")})
                    .out.contains("Welcome, alice"));
    k.stop();
}

// The time-out is read once with the settings: each request whose check comes to a time-out that
// is no number fails alike, and one read again by SIGHUP counts from the next request on.
TEST(AccountsSettings, SessionTimeoutFollowsTheSettingsReadAgain) {
    KorvaleProcess k;
    ASSERT_TRUE(k.layOut(kUsers));
    k.setIni(QStringLiteral("frmProperties"), QStringLiteral("UserSessionTimeoutMin_Text"),
             QStringLiteral("abc"));
    // The program starts despite the value; only login requests run into it.
    ASSERT_TRUE(k.start());
    // The status line, then the page.
    const auto login = [&k] {
        return k
            .curl({QStringLiteral("-w"), QStringLiteral("%{http_code}\n"), QStringLiteral("--data"),
                   QStringLiteral("username=guest&password=tinsoyer"),
                   QStringLiteral("URL/login.kvl")})
            .out;
    };
    // The time-out is read once, so a failed request does not fix it: both attempts fail alike
    // with 500.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QByteArray page = login();
        EXPECT_TRUE(page.endsWith("500\n")) << page.right(100).toStdString();
        EXPECT_FALSE(page.contains("Welcome, guest"));
    }

    // The new time-out is written, then SIGHUP makes the program read its settings again. The log
    // line is awaited so the next request sees the new value.
    k.setIni(QStringLiteral("frmProperties"), QStringLiteral("UserSessionTimeoutMin_Text"),
             QStringLiteral("5"));
    ::kill(static_cast<pid_t>(k.processId()), SIGHUP);
    ASSERT_TRUE(k.waitForLine(QStringLiteral("Settings read again from ")));
    const QByteArray page = login();
    // Without a restart, the next login now succeeds with 200.
    EXPECT_TRUE(page.endsWith("200\n")) << page.right(100).toStdString();
    EXPECT_TRUE(page.contains("Welcome, guest"));
    k.stop();
}
