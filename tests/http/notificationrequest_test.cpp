// The body an upload page posts to "/sendemail.kvl", and the mail text made from it.
#include "http/notificationrequest.h"
#include "http/uploadnotification.h"

#include <gtest/gtest.h>

using namespace korvale::http;

namespace {

// Mail body setting as lines; the %FilesList% line marks where the file list goes, and the empty
// strings are blank lines.
const QStringList kDefaultBody = {
    QStringLiteral("Korvale auto generated message."),
    QString(),
    QStringLiteral("New files were uploaded to your account on Korvale."),
    QStringLiteral("Please login http://localhost:9021/ "),
    QStringLiteral("to check."),
    QString(),
    QStringLiteral("Files List:"),
    QStringLiteral("%FilesList%"),
};

// Parses a body that must be accepted; a refusal is recorded with the body and its reason, and a
// default request is returned so the calling test can go on.
NotificationRequest parsed(const QByteArray& body) {
    auto result = parseNotificationRequest(body);
    if (const auto* bad = std::get_if<BadNotification>(&result)) {
        ADD_FAILURE() << body.toStdString() << " -> " << bad->reason.toStdString();
        return {};
    }
    return std::get<NotificationRequest>(result);
}

}  // namespace

TEST(NotificationRequest, ReadsTheMembersAsText) {
    const NotificationRequest r =
        parsed(R"({"username":"admin","userpath":"bob","sid":"1F3A-\u00e9","filescount":2,)"
               R"("files":{"files":[{"filename":"a b.jpg","filesize":1024},)"
               R"({"filename":"\"q\".mp4","filesize":"2.50e3"}]}})");
    EXPECT_EQ(r.userName, QStringLiteral("admin"));
    EXPECT_EQ(r.userPath, QStringLiteral("bob"));
    EXPECT_EQ(r.sessionId, QStringLiteral("1F3A-\u00e9"));
    EXPECT_EQ(r.filesCount, QStringLiteral("2"));
    ASSERT_EQ(r.files.size(), 2);
    EXPECT_EQ(r.files[0].name, QStringLiteral("a b.jpg"));
    EXPECT_EQ(r.files[0].size, QStringLiteral("1024"));
    EXPECT_EQ(r.files[1].name, QStringLiteral("\"q\".mp4"));
    EXPECT_EQ(r.files[1].size, QStringLiteral("2.50e3"));
}

TEST(NotificationRequest, NumbersKeepTheirLiteralTextAndTheFirstOfTwoNamesCounts) {
    // For duplicate keys the first wins, so username is alice, filename is one, and the later
    // files members are ignored. Keys match by exact case, so USERPATH is skipped. Unknown members
    // such as extra are skipped even when they nest arrays and objects.
    const NotificationRequest r = parsed(
        R"( { "username" : "alice" , "username":"mallory", "USERPATH":"x", "userpath":"alice",)"
        R"( "sid":"S", "filescount" : 3.0 , "files":{"files":[{"filesize": 1.5E+2 ,)"
        R"("filename":"one","filename":"two","extra":[1,{"a":2}]},)"
        R"({"filename":"n","filesize":null}],"files":[]},"files":"again"} )"
        "\n");
    EXPECT_EQ(r.userName, QStringLiteral("alice"));
    EXPECT_EQ(r.userPath, QStringLiteral("alice"));
    // 3.0 and 1.5E+2 keep their literal text, and a null size reads as the text null.
    EXPECT_EQ(r.filesCount, QStringLiteral("3.0"));
    ASSERT_EQ(r.files.size(), 2);
    EXPECT_EQ(r.files[0].name, QStringLiteral("one"));
    EXPECT_EQ(r.files[0].size, QStringLiteral("1.5E+2"));
    EXPECT_EQ(r.files[1].size, QStringLiteral("null"));
}

// Everything from the first zero byte on is dropped, so the trailing garbage does not spoil an
// otherwise valid body.
TEST(NotificationRequest, OnlyTheBytesBeforeAZeroByteCount) {
    const QByteArray body =
        QByteArray(R"({"username":"a","userpath":"a","sid":"s","filescount":"0",)"
                   R"("files":{"files":[]}})") +
        '\0' + "garbage";
    EXPECT_TRUE(parsed(body).files.isEmpty());
}

TEST(NotificationRequest, BodiesThatAreNoNotificationAreRefused) {
    const QByteArray good = R"("username":"a","userpath":"a","sid":"s","filescount":1,)";
    // These bodies are refused: empty or non-JSON text, and JSON that is not an object. Also an
    // object left open, anything after the closing brace, or each of the five required members
    // missing in turn. Also a name or sid that is not text, a files member that is not an object
    // holding an array named files, and an entry that is not an object or lacks filename or
    // filesize. Also a name that is not text, a trailing comma, a malformed number, and a byte
    // that is not valid UTF-8.
    const QByteArray bodies[] = {
        "",
        "not json",
        "[1,2]",
        "\"text\"",
        "{" + good + R"("files":{"files":[{"filename":"f","filesize":1}]})",  // left open
        "{" + good + R"("files":{"files":[{"filename":"f","filesize":1}]}} {})",
        "{" + good + R"("files":{"files":[{"filename":"f","filesize":1}]}} x)",
        R"({"userpath":"a","sid":"s","filescount":1,"files":{"files":[]}})",
        R"({"username":"a","sid":"s","filescount":1,"files":{"files":[]}})",
        R"({"username":"a","userpath":"a","filescount":1,"files":{"files":[]}})",
        R"({"username":"a","userpath":"a","sid":"s","files":{"files":[]}})",
        R"({"username":{"n":1},"userpath":"a","sid":"s","filescount":1,"files":{"files":[]}})",
        R"({"username":"a","userpath":"a","sid":[],"filescount":1,"files":{"files":[]}})",
        "{" + good.chopped(1) + "}",
        "{" + good + R"("files":[{"filename":"f","filesize":1}]})",
        "{" + good + R"("files":{"list":[]}})",
        "{" + good + R"("files":{"files":{"filename":"f","filesize":1}}})",
        "{" + good + R"("files":{"files":[{"filesize":1}]}})",
        "{" + good + R"("files":{"files":[{"filename":"f"}]}})",
        "{" + good + R"("files":{"files":[{"filename":["f"],"filesize":1}]}})",
        "{" + good + R"("files":{"files":["f"]}})",
        "{" + good + R"("files":{"files":[{"filename":"f","filesize":1},]}})",
        "{" + good + R"("files":{"files":[{"filename":"f","filesize":01x}]}})",
        "{" + good + "\"files\":{\"files\":[{\"filename\":\"\xff\",\"filesize\":1}]}}",
    };
    for (const QByteArray& body : bodies) {
        const auto result = parseNotificationRequest(body);
        const auto* bad = std::get_if<BadNotification>(&result);
        // Each body must come back as a BadNotification carrying a reason.
        ASSERT_NE(bad, nullptr) << body.toStdString();
        EXPECT_FALSE(bad->reason.isEmpty());
    }
}

// Whole numbers, negatives included, are read as they are. Empty text, a decimal point, an
// exponent, a word, null and the 11-digit 99999999999 all throw FilesCountError.
TEST(NotificationRequest, FilesCountMustBeAWholeNumber) {
    EXPECT_EQ(readFilesCount(QStringLiteral("5")), 5);
    EXPECT_EQ(readFilesCount(QStringLiteral("-2")), -2);
    for (const char* text : {"", "3.0", "five", "2e1", "null", "99999999999"}) {
        EXPECT_THROW(readFilesCount(QString::fromLatin1(text)), FilesCountError) << text;
    }
}

// The list starts with a Total line giving the count and time text, followed by one "name (size
// bytes)" line per file. mailBodyLines puts it in place of the placeholder line and adds one space
// at the end of each line, so the eight setting lines become 7 + 3 = 10. Every list line but the
// last carries two further spaces.
TEST(NotificationRequest, TwoFilesInTheDefaultBodyMakeTenLines) {
    const QString list = filesListText({{QStringLiteral("beach.jpg"), QStringLiteral("48213")},
                                        {QStringLiteral("party.mp4"), QStringLiteral("9000")}},
                                       QStringLiteral("01/07/2025 14:03:09"));
    const QStringList expected = {
        QStringLiteral("Korvale auto generated message. "),
        QStringLiteral(" "),
        QStringLiteral("New files were uploaded to your account on Korvale. "),
        QStringLiteral("Please login http://localhost:9021/  "),
        QStringLiteral("to check. "),
        QStringLiteral(" "),
        QStringLiteral("Files List: "),
        QStringLiteral("Total #2 files, uploaded on 01/07/2025 14:03:09   "),
        QStringLiteral("beach.jpg (48213 bytes)   "),
        QStringLiteral("party.mp4 (9000 bytes) "),
    };
    EXPECT_EQ(mailBodyLines(kDefaultBody, list), expected);
}

TEST(NotificationRequest, ThePlaceholderIsFoundInAnyLetterCaseAndFilledOnce) {
    // The first file's name holds the placeholder text itself; it is not filled a second time.
    const QString list = filesListText({{QStringLiteral("%FilesList%.jpg"), QStringLiteral("1")},
                                        {QStringLiteral("b"), QStringLiteral("2")},
                                        {QStringLiteral("c"), QStringLiteral("3")}},
                                       QStringLiteral("now"));
    EXPECT_TRUE(list.startsWith(QStringLiteral("Total #3 files, uploaded on now")));
    // The placeholder is matched in lower and upper case, each line holding it is filled, and the
    // text around it stays on the first and last lines of the inserted list.
    const QStringList lines = mailBodyLines(
        {QStringLiteral("Files: %fileslist%"), QStringLiteral("[%FILESLIST%]")}, list);
    const QStringList expected = {
        QStringLiteral("Files: Total #3 files, uploaded on now   "),
        QStringLiteral("%FilesList%.jpg (1 bytes)   "),
        QStringLiteral("b (2 bytes)   "),
        QStringLiteral("c (3 bytes) "),
        QStringLiteral("[Total #3 files, uploaded on now   "),
        QStringLiteral("%FilesList%.jpg (1 bytes)   "),
        QStringLiteral("b (2 bytes)   "),
        QStringLiteral("c (3 bytes)] "),
    };
    EXPECT_EQ(lines, expected);
}

TEST(NotificationRequest, AnEmptyBodySettingMakesNoLines) {
    // An empty setting gives no lines, while one empty line gives a single line holding only the
    // added space.
    EXPECT_TRUE(mailBodyLines({}, QStringLiteral("Total #0 files")).isEmpty());
    EXPECT_EQ(mailBodyLines({QString()}, QString()), QStringList{QStringLiteral(" ")});
}

TEST(NotificationRequest, RepliesStayValidJsonAndHarmlessInAPage) {
    EXPECT_EQ(UploadNotification::jsonReply(QStringLiteral("emails sent")),
              QByteArray(R"({"reply":"emails sent"})"));
    EXPECT_EQ(UploadNotification::jsonReply(QStringLiteral("a \"b\" c\\d")),
              QByteArray(R"({"reply":"a \"b\" c\\d"})"));
    EXPECT_EQ(UploadNotification::jsonReply(QStringLiteral("<script>&\n\u00e9")),
              QByteArray(R"({"reply":"\u003cscript\u003e\u0026\u000a)") + "\xC3\xA9\"}");
}
