/*
 * Checks the page-text helpers against literal expected bytes: sizeText's rounding down through
 * kb, mb and gb, timeText's local timestamp layout, htmlEscape and urlEncoded, and pageHead.
 * pageHead gives a fixed HTML head, and when given a folder it adds links only to the gallery.css
 * and gallery.js files that exist there. A cloud name is added only when that script exists. The
 * size and escape tests are table-driven. The page-head tests create files in temporary folders
 * and compare each head with the plain pageHead(). The time-zone test changes TZ for the rest of
 * the process, so tests that run after it see that zone.
 */
#include "library/pagetext.h"
#include "platform/text/html.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTime>

#include <ctime>

namespace korvale::library {
namespace {

// One row of the table: a byte count and the exact text expected for it.
struct SizeCase {
    qint64 bytes;
    const char* text;
};

class SizeTextTest : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeTextTest, ShowsUnitWithoutBlank) {
    EXPECT_EQ(sizeText(GetParam().bytes), QByteArray(GetParam().text));
}

// Each unit is truncated, and the next unit starts only past 1024 of the smaller one. 1049599
// bytes is 1024 k plus 1023 bytes, so it stays 1024kb; 1049600 is 1025 * 1024 and gives 1mb. The
// last row shows that gb is the largest unit.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeTextTest,
    testing::Values(SizeCase{0, "0kb"}, SizeCase{1023, "0kb"}, SizeCase{1024, "1kb"},
                    SizeCase{1048576, "1024kb"},  // exactly 1024 k stays in kb
                    SizeCase{1049599, "1024kb"}, SizeCase{1049600, "1mb"},
                    SizeCase{1073741824, "1024mb"},  // 1 GiB: m = 1024 stays in mb
                    SizeCase{1074790399, "1024mb"}, SizeCase{1074790400, "1gb"},
                    SizeCase{4294967296, "4gb"},  // past 32 bits
                    SizeCase{5368709120, "5gb"},  // 5 GiB
                    SizeCase{5368709120 * 1024, "5120gb"}));

TEST(TimeTextTest, PutsMonthBeforeDayWithMilliseconds) {
    const QDateTime local(QDate(2024, 12, 25), QTime(13, 5, 9, 123));
    // Year, month and day, a 24-hour clock, and milliseconds padded to three digits.
    EXPECT_EQ(timeText(local), "2024-12-25 13:05:09.123");
}

TEST(TimeTextTest, ConvertsUniversalTimeToLocal) {
    // A zone far from UTC, so a missing conversion changes the day.
    qputenv("TZ", "Asia/Kolkata");
    // tzset makes the C library re-read TZ after qputenv changes it. The zone stays set for any
    // test that runs later in this process.
    tzset();
    const QDateTime local(QDate(2024, 3, 7), QTime(23, 59, 1, 7));
    // At UTC+5:30, 23:59 local is 18:29 UTC, so printing the UTC fields unconverted would fail the
    // check below.
    ASSERT_NE(local.toUTC().time().hour(), 23);
    EXPECT_EQ(timeText(local.toUTC()), "2024-03-07 23:59:01.007");
}

struct EscapeCase {
    const char* text;
    const char* escaped;
};

// The five characters that can open or end markup or an attribute are <, >, &, " and '. Non-ASCII
// UTF-8 bytes and plain text pass through unchanged.
TEST(HtmlEscapeTest, ReplacesEveryCharacterThatOpensMarkup) {
    const EscapeCase cases[] = {
        {"<img src=x onerror=alert(1)>.jpg", "&lt;img src=x onerror=alert(1)&gt;.jpg"},
        {"a&b \"q\".jpg", "a&amp;b &quot;q&quot;.jpg"},
        {"it's", "it&#39;s"},
        {"Zo\xC3\xAB.jpg", "Zo\xC3\xAB.jpg"},
        {"plain name", "plain name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(korvale::htmlEscape(QString::fromUtf8(c.text)), QByteArray(c.escaped)) << c.text;
    }
}

// Letters, digits, hyphen, dot, underscore and tilde are kept. Everything else becomes %XX per
// UTF-8 byte, and a space becomes %20, not +.
TEST(UrlEncodeTest, KeepsOnlyUnreservedCharacters) {
    const EscapeCase cases[] = {
        {"Bob Smith", "Bob%20Smith"},
        {"a&b=c?d/e#f", "a%26b%3Dc%3Fd%2Fe%23f"},
        {"\"><script>", "%22%3E%3Cscript%3E"},
        {"Zo\xC3\xAB", "Zo%C3%AB"},
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"a.b_c~d", "a.b_c~d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(urlEncoded(QString::fromUtf8(c.text)), QByteArray(c.escaped)) << c.text;
    }
}

TEST(PageHeadTest, FifteenLinesInUtf8EndingInTheGreeting) {
    const QByteArray head = pageHead();
    // Fifteen lines joined by fourteen CRLF pairs: the head has no final line break and ends open,
    // inside the greeting.
    EXPECT_EQ(head.count("\r\n"), 14);
    EXPECT_FALSE(head.endsWith("\r\n"));
    EXPECT_TRUE(
        head.startsWith("<HTML><HEAD><meta http-equiv=\"content-type\" "
                        "content=\"text/html; charset=UTF-8\">"));
    EXPECT_TRUE(head.endsWith("</style></HEAD>\r\n<BODY><H2>Welcome, "));
    // Only UTF-8 is declared; no other code page name appears.
    EXPECT_FALSE(head.contains("Windows-1255"));
    // A phone may zoom the page.
    EXPECT_TRUE(head.contains("content=\"width=device-width, initial-scale=1.0\""));
    EXPECT_FALSE(head.contains("user-scalable"));
    EXPECT_FALSE(head.contains("maximum-scale"));
}

TEST(PageHeadTest, LinksTheSitesStyleAndScriptThatExist) {
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Creates an empty file of that name; opening it for writing is enough for the file to exist.
    const auto put = [&folder](const char* name) {
        QFile file(folder.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    const QByteArray style = "<link rel=\"stylesheet\" href=\"/gallery.css\">";
    const QByteArray script = "<script defer src=\"/gallery.js\"></script>";
    const QByteArray end = "</HEAD>\r\n<BODY><H2>Welcome, ";
    // A folder with neither file, or no folder at all, gives exactly the plain head.
    EXPECT_EQ(pageHead(folder.path()), pageHead());
    EXPECT_EQ(pageHead(QString()), pageHead());
    put("gallery.js");
    // With only the script present, its tag comes directly before </HEAD> and no style link is
    // added.
    EXPECT_TRUE(pageHead(folder.path()).endsWith(script + end));
    EXPECT_FALSE(pageHead(folder.path()).contains(style));
    put("gallery.css");
    const QByteArray both = pageHead(folder.path());
    // With both files, the style link comes before the script tag.
    EXPECT_TRUE(both.endsWith(style + script + end));
    // The two tags add exactly their own bytes; nothing else in the head changes.
    EXPECT_EQ(both.size(), pageHead().size() + style.size() + script.size());
    // A folder of that name is not the file.
    const QTemporaryDir other;
    // A directory named gallery.css does not count as the file, so the head stays plain.
    ASSERT_TRUE(QDir(other.path()).mkdir(QStringLiteral("gallery.css")));
    EXPECT_EQ(pageHead(other.path()), pageHead());
}

TEST(PageHeadTest, NamesTheCloudForTheScriptEscaped) {
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString cloud = QStringLiteral("Anna's <\"Cloud\"> & more");
    // The name is escaped as htmlEscape does it: quote to &#39;, < and > to entities, double
    // quotes to &quot;, & to &amp;.
    const QByteArray meta =
        "<meta name=\"korvale-cloud\" content=\"Anna&#39;s &lt;&quot;Cloud&quot;&gt; &amp; more\">";
    // Without the script there is nothing to read the name.
    EXPECT_EQ(pageHead(folder.path(), cloud), pageHead());
    QFile script(folder.filePath(QStringLiteral("gallery.js")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The cloud name is the second argument; the meta tag comes just before the script tag.
    const QByteArray head = pageHead(folder.path(), cloud);
    EXPECT_TRUE(head.endsWith(meta + "<script defer src=\"/gallery.js\"></script></HEAD>\r\n"
                                     "<BODY><H2>Welcome, "))
        << head.toStdString();
    // Everything before </HEAD> matches the plain head, so both tags are inserted only at its end.
    EXPECT_TRUE(head.startsWith(pageHead().first(pageHead().indexOf("</HEAD>"))));
    // Without a cloud name there is no meta tag, even though the script exists.
    EXPECT_FALSE(pageHead(folder.path()).contains("korvale-cloud"));
}

}  // namespace
}  // namespace korvale::library
