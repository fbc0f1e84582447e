/*
 * Checks how a default page is filled from a request. substituteDefaultDocument replaces %Name%
 * variables with the cloud name or request header values, escaped for HTML and capped in size.
 * readTextLines turns files in several encodings into text with CRLF line ends, and
 * buildDefaultDocument throws FileReadError for a missing file. RequestLog hides credential
 * headers in its dump. requestOf builds the request each substitution case needs from raw header
 * lines.
 */
#include "http/pagevariables.h"
#include "http/httperrors.h"
#include "http/requestlog.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvale::http;

namespace {

struct SubstitutionCase {
    const char* label;
    const char* page;
    QList<QByteArray> headers;
    const char* expected;
};

// Keeps every line as given and also fills host and referer from lines starting with those names
// in any letter case; the text after the 6 or 9 characters of "host: " or "referer: " is the
// value, and a later match overwrites an earlier one.
DefaultDocumentRequest requestOf(const QList<QByteArray>& headers) {
    DefaultDocumentRequest r;
    r.headerLines = headers;
    for (const QByteArray& h : headers) {
        if (h.toLower().startsWith("host: ")) {
            r.host = h.mid(6);
        }
        if (h.toLower().startsWith("referer: ")) {
            r.referer = h.mid(9);
        }
    }
    return r;
}

}  // namespace

TEST(DefaultDocument, SubstitutesVariables) {
    const SubstitutionCase cases[] = {
        {"cloud name in any case", "<%cloudname%|%CloudName%>", {"Host: h"}, "<Sky|Sky>"},
        {"header names ignore case",
         "%HOST% %user-agent%",
         {"Host: box:9021", "User-Agent: curl/8"},
         "box:9021 curl/8"},
        {"header not sent stays", "%Cookie%", {"Host: h"}, "%Cookie%"},
        {"unknown text stays", "100% sure, 50%", {"Host: h"}, "100% sure, 50%"},
        {"referer uri without referer", "%RefererURI%", {"Host: box:9021"}, "http://box:9021/"},
        {"referer uri from referer",
         "%RefererURI%",
         {"Host: h", "Referer: http://a/b"},
         "http://a/b"},
        {"value with ': ' shows '='", "%X-Note%", {"Host: h", "X-Note: a: b"}, "a=b"},
        {"first of duplicate names", "%X-A%", {"Host: h", "X-A: one", "x-a: two"}, "one"},
        {"line without ': ' removes %%", "a%%b %Host%", {"Host: h", "Odd:line"}, "ab h"},
        {"request values are escaped",
         "<a href=\"%RefererURI%\">%Referer%</a> %User-Agent%",
         {"Host: h", "Referer: http://x/\"><script>", "User-Agent: a&b 'c'"},
         "<a href=\"http://x/&quot;&gt;&lt;script&gt;\">http://x/&quot;&gt;&lt;script&gt;</a> "
         "a&amp;b &#39;c&#39;"},
        // Values go in as sent: one naming other variables is not expanded again.
        {"values are not expanded again",
         "%User-Agent%|%Host%",
         {"Host: %User-Agent%%User-Agent%", "User-Agent: %Host%%CloudName%"},
         "%Host%%CloudName%|%User-Agent%%User-Agent%"},
    };
    // Each page is filled with the cloud name Sky and the case's headers, and compared whole.
    for (const SubstitutionCase& c : cases) {
        EXPECT_EQ(substituteDefaultDocument(QString::fromUtf8(c.page), QStringLiteral("Sky"),
                                            requestOf(c.headers)),
                  QString::fromUtf8(c.expected))
            << c.label;
    }
}

// Every line, the last included, must end in CRLF: a bare LF is widened, a UTF-8 byte order mark
// is dropped, bytes that are not valid UTF-8 are read as Windows-1252, and a UTF-16 little-endian
// mark selects that encoding.
TEST(DefaultDocument, ReadsLinesEndingEachInCrLf) {
    QTemporaryDir dir;
    struct Case {
        QByteArray bytes;
        QString text;
    };
    const Case cases[] = {
        {"a\nb", QStringLiteral("a\r\nb\r\n")},
        {"a\r\nb\r\n", QStringLiteral("a\r\nb\r\n")},
        {"\xEF\xBB\xBFZo\xC3\xAB", QStringLiteral("Zo\u00EB\r\n")},
        {"Zo\xEB", QStringLiteral("Zo\u00EB\r\n")},  // Windows-1252
        {QByteArray("\xFF\xFEZ\0o\0", 6), QStringLiteral("Zo\r\n")},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString name = dir.filePath(QString::number(n++));
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        EXPECT_EQ(readTextLines(name), c.text) << c.bytes.toStdString();
    }
}

TEST(DefaultDocument, MissingFileIsAnError) {
    EXPECT_THROW(
        buildDefaultDocument(QStringLiteral("/nonexistent/index.html"), QStringLiteral("Sky"), {}),
        FileReadError);
}

// Authorization, Cookie and Proxy-Authorization values become eight asterisks in any letter case,
// while a header whose name merely contains Cookie is shown in full.
TEST(RequestLog, HeaderDumpMasksCredentials) {
    const std::pair<QByteArray, QString> cases[] = {
        {"Authorization: Basic dGVzdDpmcm9uZA==", QStringLiteral("Authorization: ********")},
        {"cookie: sid=123", QStringLiteral("cookie: ********")},
        {"Proxy-Authorization: x", QStringLiteral("Proxy-Authorization: ********")},
        {"Host: box:9021", QStringLiteral("Host: box:9021")},
        {"X-Cookie-Note: visible", QStringLiteral("X-Cookie-Note: visible")},
    };
    for (const auto& [line, shown] : cases) {
        EXPECT_EQ(RequestLog::maskedHeaderLine(line), shown);
    }
}

// A page that names a long header many times stays bounded: each value is cut, and the values
// put in stop growing the page past their total limit.
TEST(DefaultDocument, ValuesAndPageAreCapped) {
    // Over 60'000 characters, named 1000 times. The first value is cut to kMaxVariableChars before
    // the first '|', which also drops the trailing tag. The page grows by no more than
    // kMaxFilledChars over its own length.
    const QByteArray longReferer = "http://x/" + QByteArray(60000, 'a') + "\"><script>";
    QString page;
    for (int i = 0; i < 1000; ++i) {
        page += QStringLiteral("%Referer%|");
    }
    const QString filled =
        substituteDefaultDocument(page, "Sky", requestOf({"Host: h", "Referer: " + longReferer}));
    EXPECT_LE(filled.size(), page.size() + kMaxFilledChars);
    EXPECT_TRUE(filled.startsWith("http://x/aaa"));
    EXPECT_EQ(filled.indexOf('|'), kMaxVariableChars);
    EXPECT_FALSE(filled.contains("<script>"));
    // A short value is put in whole and escaped.
    const QString shortPage = substituteDefaultDocument(
        "%Referer%", "Sky", requestOf({"Host: h", "Referer: \"><script>"}));
    EXPECT_EQ(shortPage, "&quot;&gt;&lt;script&gt;");
}
