// Logging out through the program: the session record goes, so the old sid opens nothing any
// more; a sid that is not the user's current one ends no session; the answer always sends the
// browser on to the login page ("303 See Other" to "/"), with or without that page.
#include "apptestsupport.h"
#include "korvaleprocess.h"

#include <gtest/gtest.h>

namespace {

// Tab-separated rows under a header line, with CRLF line ends. Only admin is an administrator.
// Both anna and alice log in, so each one's sid can be tried under the other's name.
const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tanna\tsunny\tanna@localhost\tFalse\r\n"
    "False\talice\twonder\talice@localhost\tFalse\r\n";

// The logout answer carries this markup whether or not a session ended. The tests only check that
// the body contains it, so the page around it can change.
const QByteArray kMessage = "<p id=\"kv-logged-out\" role=\"status\">You have logged out.</p>";
// The gallery answer contains this once the sid no longer holds, instead of the file list.
const QByteArray kRelogin = "Please <a href=\"/\">re-login</a>";
// The upload route gives this text for a sid that no longer holds. It is found in the body; unlike
// the delete route's refusal, it is not checked by status.
const QByteArray kUploadSessionError = "Error validating user session, please relogin";

}  // namespace

// Each test gets a fresh program with two users, each owning one original and one picture, both
// logged in before the test body runs.
class Logout : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(k.layOut(kUsers));
        // An original in orig and a picture of the same name beside it. The gallery then lists
        // x.jpg, and the original route has a file to serve.
        writeFile(root(QStringLiteral("anna/orig/x.jpg")), "original bytes");
        writeFile(root(QStringLiteral("anna/x.jpg")), "picture bytes");
        writeFile(root(QStringLiteral("alice/orig/y.jpg")), "original bytes");
        writeFile(root(QStringLiteral("alice/y.jpg")), "picture bytes");
        ASSERT_TRUE(k.start());
        anna = k.login("anna", "sunny");
        alice = k.login("alice", "wonder");
        // An empty sid means the login failed; every test below needs both sessions alive.
        ASSERT_FALSE(anna.isEmpty());
        ASSERT_FALSE(alice.isEmpty());
    }
    void TearDown() override { k.stop(); }

    QString root(const QString& relative) const {
        return k.path(QStringLiteral("WebServData/wwwRoot/") + relative);
    }

    using Reply = KorvaleProcess::Reply;
    // Posts form-encoded fields as a page form would. arg() puts uname and sid in as they are,
    // unencoded, so either may be empty.
    Reply logout(const QString& uname, const QString& sid) const {
        return k.request(
            QStringLiteral("/logout.kvl"),
            {QStringLiteral("--data"), QStringLiteral("uname=%1&sid=%2").arg(uname, sid)});
    }
    // Always anna's gallery. The body contains "x.jpg" while the given sid holds for anna, and
    // kRelogin once it does not.
    Reply gallery(const QString& sid) const {
        return k.request(QStringLiteral("/anna?getfiles=1&uname=anna&sid=") + sid);
    }

    KorvaleProcess k;
    QString anna;
    QString alice;
};

TEST_F(Logout, TheOldSidOpensNothingAfterwards) {
    const QString sid = anna;
    ASSERT_TRUE(gallery(sid).body.contains("x.jpg"));
    // Before logout the sid serves the original, so the 401 below comes from the logout alone.
    ASSERT_EQ(k.request(QStringLiteral("/anna/orig/x.jpg?uname=anna&sid=") + sid).status, 200);
    // The page's script asks whether its session holds before it follows a link.
    EXPECT_EQ(k.request(QStringLiteral("/session.kvl?uname=anna&sid=") + sid).status, 204);

    const Reply out = logout(QStringLiteral("anna"), sid);
    EXPECT_EQ(out.status, 303);
    EXPECT_TRUE(out.type.startsWith("text/html")) << out.type.toStdString();
    EXPECT_TRUE(out.body.contains(kMessage));

    // After logout each route refuses the old sid in its own way: the gallery by page text,
    // originals and the session check by 401, upload by message text, deletion by 401 with a JSON
    // error.
    EXPECT_TRUE(gallery(sid).body.contains(kRelogin));
    EXPECT_EQ(k.request(QStringLiteral("/anna/orig/x.jpg?uname=anna&sid=") + sid).status, 401);
    EXPECT_EQ(k.request(QStringLiteral("/session.kvl?uname=anna&sid=") + sid).status, 401);
    // The chunk is written by hand: filesize 4 matches the four bytes of "late", whose base64 goes
    // in "data".
    const QByteArray chunk =
        "{\"username\":\"anna\",\"userpath\":\"anna\",\"chunknumber\":0,"
        "\"sid\":\"" +
        sid.toUtf8() + "\",\"filesize\":4,\"filename\":\"late.txt\",\"data\":\"" +
        QByteArray("late").toBase64() + "\"}";
    EXPECT_TRUE(k.request(QStringLiteral("/fileupload.kvl"),
                          {QStringLiteral("--data-binary"), QString::fromUtf8(chunk)})
                    .body.contains(kUploadSessionError));
    // The refused chunk leaves no file behind.
    EXPECT_FALSE(QFileInfo::exists(root(QStringLiteral("anna/orig/late.txt"))));
    const Reply deleted = k.request(
        QStringLiteral("/delete.kvl"),
        {QStringLiteral("--data-binary"),
         QStringLiteral(R"({"username":"anna","userpath":"anna","sid":"%1","filename":"x.jpg"})")
             .arg(sid)});
    EXPECT_EQ(deleted.status, 401);
    EXPECT_EQ(deleted.body, "{\"error\":\"session\"}");
    // The refused deletion left the original where it was.
    EXPECT_TRUE(QFileInfo::exists(root(QStringLiteral("anna/orig/x.jpg"))));

    // A new login opens the gallery again.
    EXPECT_TRUE(gallery(k.login("anna", "sunny")).body.contains("x.jpg"));
}

TEST_F(Logout, ASidThatIsNotTheUsersCurrentOneLogsNobodyOut) {
    struct Case {
        const char* what;
        QString uname;
        QString sid;
    };
    // Each case differs from anna's valid pair in one way: a sid nobody holds, the wrong user's
    // sid, no sid, or the right sid under a wrong or empty name.
    const Case cases[] = {
        {"a made-up sid", QStringLiteral("anna"),
         QStringLiteral("00000000-0000-0000-0000-000000000000")},
        {"another user's sid", QStringLiteral("anna"), alice},
        {"an empty sid", QStringLiteral("anna"), QString()},
        {"the right sid under another name", QStringLiteral("alice"), anna},
        {"no user name", QString(), anna},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply out = logout(c.uname, c.sid);
        EXPECT_EQ(out.status, 303);
        EXPECT_TRUE(out.body.contains(kMessage));
        // Checked after every case, so a failure points at the case that ended anna's session.
        EXPECT_TRUE(gallery(anna).body.contains("x.jpg"));
    }
    // Alice's own session survived her sid being tried for anna.
    EXPECT_TRUE(k.request(QStringLiteral("/alice?getfiles=1&uname=alice&sid=") + alice)
                    .body.contains("y.jpg"));
}

// The answer sends the browser to "/" by a GET, whatever the sid, so a reload posts nothing
// again; it needs no page of the site, and the session ends even when the start page is gone.
TEST_F(Logout, TheAnswerSendsTheBrowserToTheStartPage) {
    // -D - prints the response headers and -o /dev/null drops the body, so the exact status line
    // and Location header can be matched.
    const auto head = [this](const QString& sid) {
        return k
            .curl({QStringLiteral("-A"), QStringLiteral("browser"), QStringLiteral("-D"),
                   QStringLiteral("-"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                   QStringLiteral("--data"), QStringLiteral("uname=anna&sid=") + sid,
                   QStringLiteral("URL/logout.kvl")})
            .out;
    };
    struct Case {
        const char* what;
        bool startPage;
        QString sid;
        bool ends;
    };
    // The cases share one session and run in order. Both wrong-sid cases must come before the one
    // that ends anna's session, since each checks the gallery against ends.
    const Case cases[] = {
        {"a wrong sid", true, QStringLiteral("wrong"), false},
        {"a wrong sid, no start page", false, QStringLiteral("wrong"), false},
        {"the user's sid, no start page", false, anna, true},
    };
    const QString startPage = root(QStringLiteral("index.html"));
    // The start page's bytes are kept and written back after every case, so a case that removes it
    // leaves the next case with the page in place.
    const QByteArray startBytes = KorvaleProcess::readFile(startPage);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.startPage) {
            QFile::remove(startPage);
        }
        const QByteArray out = head(c.sid);
        EXPECT_TRUE(out.startsWith("HTTP/1.1 303 See Other\r\n")) << out.toStdString();
        EXPECT_TRUE(out.contains("\r\nLocation: /\r\n")) << out.toStdString();
        // The gallery still lists x.jpg exactly when the case must not have ended the session.
        EXPECT_EQ(gallery(anna).body.contains("x.jpg"), !c.ends);
        writeFile(startPage, startBytes);
    }
    EXPECT_FALSE(k.lines().join(QLatin1Char('\n')).contains(QStringLiteral("****")))
        << k.lines().join(QLatin1Char('\n')).toStdString();
}

// A body above the route's 8 KiB is refused before it is read: the session stays.
TEST_F(Logout, AnOversizedBodyIsRefused) {
    // The padding alone is 8192 bytes, so with the fields before it the body exceeds 8 KiB
    // whatever the sid's length.
    const QByteArray body = "uname=anna&sid=" + anna.toUtf8() + "&pad=" + QByteArray(8192, 'x');
    // The body goes into a file and is posted with @, so curl sends its bytes as they are.
    writeFile(k.path(QStringLiteral("big.txt")), body);
    const Reply out = k.request(
        QStringLiteral("/logout.kvl"),
        {QStringLiteral("--data-binary"), QStringLiteral("@") + k.path(QStringLiteral("big.txt"))});
    EXPECT_EQ(out.status, 413);
    EXPECT_EQ(out.body, "Request body too large");
    // The valid sid inside the refused body was never acted on: anna's session still holds.
    EXPECT_TRUE(gallery(anna).body.contains("x.jpg"));
}
