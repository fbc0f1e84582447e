// What a private site tells the browser on every answer it builds and every file it sends: no
// Referer to other sites (session ids travel in URLs), no sniffing of another type, no framing
// by other sites; and no cache keeps what a session opened. The bodies stay as they were.
#include "apptestsupport.h"
#include "korvaleprocess.h"

#include <gtest/gtest.h>

namespace {

// Only anna and the administrator exist; anna's session opens her files.
const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tanna\tsunny\tanna@localhost\tFalse\r\n";

// Each of these headers must occur exactly once in every answer, whatever its status.
const QByteArray kPolicyLines[] = {"Referrer-Policy: same-origin",
                                   "X-Content-Type-Options: nosniff",
                                   "Content-Security-Policy: frame-ancestors 'self'"};
// Expected exactly once on answers a session opened or a login produced, and never on the others.
const QByteArray kNoStore = "Cache-Control: no-store";

// How many lines of `head` are `line`.
qsizetype countLines(const QByteArray& head, const QByteArray& line) {
    qsizetype count = 0;
    // Lines are split on '\n' and trimmed, which drops the '\r' of header lines, so a header
    // counts only on an exact match, value included.
    for (const QByteArray& l : head.split('\n')) {
        count += l.trimmed() == line ? 1 : 0;
    }
    return count;
}

}  // namespace

class PrivatePages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(k.layOut(kUsers));
        // Files are written before the server starts: an original and a picture under anna and a
        // plain file at the root.
        writeFile(root(QStringLiteral("anna/orig/x.jpg")), "original bytes");
        writeFile(root(QStringLiteral("anna/x.jpg")), "picture bytes");
        writeFile(root(QStringLiteral("notes.txt")), "plain words\n");
        ASSERT_TRUE(k.start());
        sid = k.login("anna", "sunny");
        ASSERT_FALSE(sid.isEmpty());
    }
    void TearDown() override { k.stop(); }

    QString root(const QString& relative) const {
        return k.path(QStringLiteral("WebServData/wwwRoot/") + relative);
    }

    struct Answer {
        int status = 0;
        QByteArray head;
        QByteArray body;
    };
    // The head and body curl receives for `args` (the URL among them).
    Answer fetch(QStringList args) const {
        const QString headFile = k.path(QStringLiteral("head.txt"));
        const QString bodyFile = k.path(QStringLiteral("body.bin"));
        // The agent and output options come first, then the caller's arguments with the URL.
        args = QStringList{QStringLiteral("-A"), QStringLiteral("browser"),
                           QStringLiteral("-D"), headFile,
                           QStringLiteral("-o"), bodyFile} +
               args;
        k.curl(args);
        Answer a;
        a.head = KorvaleProcess::readFile(headFile);
        a.body = KorvaleProcess::readFile(bodyFile);
        // The status is read from characters 9 to 11 of the head's first line: "HTTP/1.1 401
        // Unauthorized" gives 401.
        a.status = a.head.mid(9, 3).toInt();
        return a;
    }

    KorvaleProcess k;
    QString sid;
};

TEST_F(PrivatePages, EveryAnswerCarriesThePolicyAndWhatASessionOpenedIsNotStored) {
    // Joined to a URL after "?" or "&" to open anna's files.
    const QString session = QStringLiteral("uname=anna&sid=") + sid;
    struct Case {
        const char* what;
        QStringList args;
        int status;
        bool sessionOpened;
        QByteArray body;  // when not empty: the body exactly
    };
    // A failed login is expected to carry no-store just as a successful one does.
    const Case cases[] = {
        {"the start page", {QStringLiteral("URL/")}, 200, false, {}},
        {"a plain file", {QStringLiteral("URL/notes.txt")}, 200, false, "plain words\n"},
        {"a standard error page", {QStringLiteral("URL/none.html")}, 404, false, {}},
        {"a user's file without a session",
         {QStringLiteral("URL/anna/orig/x.jpg")},
         401,
         false,
         {}},
        {"a user's file opened with the session",
         {QStringLiteral("URL/anna/orig/x.jpg?") + session},
         200,
         true,
         "original bytes"},
        {"a user's picture, its head only",
         {QStringLiteral("-I"), QStringLiteral("URL/anna/x.jpg?") + session},
         200,
         true,
         {}},
        {"the gallery page", {QStringLiteral("URL/anna?getfiles=1&") + session}, 200, true, {}},
        {"the login's answer",
         {QStringLiteral("--data"), QStringLiteral("username=anna&password=sunny"),
          QStringLiteral("URL/login.kvl")},
         200,
         true,
         {}},
        {"a failed login",
         {QStringLiteral("--data"), QStringLiteral("username=anna&password=wrong"),
          QStringLiteral("URL/login.kvl")},
         200,
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = fetch(c.args);
        EXPECT_EQ(a.status, c.status) << a.head.toStdString();
        for (const QByteArray& line : kPolicyLines) {
            EXPECT_EQ(countLines(a.head, line), 1) << line.toStdString() << "\n"
                                                   << a.head.toStdString();
        }
        // Counting the line also catches an answer that sends it twice or sends it where no
        // session opened anything.
        EXPECT_EQ(countLines(a.head, kNoStore), c.sessionOpened ? 1 : 0) << a.head.toStdString();
        if (!c.body.isEmpty()) {
            EXPECT_EQ(a.body, c.body);
        }
    }
    // The pages themselves are as before.
    const Answer start = fetch({QStringLiteral("URL/")});
    // The start page still holds its login form posting to /login.kvl.
    EXPECT_TRUE(start.body.contains("<form id=\"login\" method=\"post\" action=\"/login.kvl\">"));
}
