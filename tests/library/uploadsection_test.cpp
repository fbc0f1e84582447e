/*
 * Tests the upload section of a gallery page. It covers decoding template bytes into text with CR
 * LF line ends, and filling the three placeholders with HTML-escaped values. It also covers
 * building the section: an administrator sees a list of user folders followed by the upload form,
 * a user sees only the form for their own folder. The fixture puts a document folder and a
 * one-line fileupload.html in a temporary folder, and each test adjusts the GalleryRequest before
 * building. The last test fills the template shipped in the source tree and checks what it must
 * and must not contain.
 */
#include "library/uploadsection.h"

#include "fixtures.h"

namespace korvale::library {
namespace {

using testing::writeFile;

TEST(TemplateTextTest, DecodesByMarkOrUtf8ElseWindows1252AndEndsLinesWithCrLf) {
    struct Case {
        const char* label;
        QByteArray bytes;
        QString text;
    };
    // A byte order mark is honoured first, then valid UTF-8; otherwise the bytes are read as
    // Windows-1252. Every line, the last included, ends with CR LF, and empty input stays empty.
    // The UTF-16 rows give their length because their zero bytes would end a C string.
    const Case cases[] = {
        {"empty", "", ""},
        {"one line", "abc", "abc\r\n"},
        {"mixed ends", "a\nb\r\nc\rd\n", "a\r\nb\r\nc\r\nd\r\n"},
        {"blank lines", "\n\r\n", "\r\n\r\n"},
        {"utf-8 bom", "\xEF\xBB\xBFZo\xC3\xAB", QStringLiteral("Zo\u00eb\r\n")},
        {"utf-8 plain", "Zo\xC3\xAB", QStringLiteral("Zo\u00eb\r\n")},
        {"windows-1252", "Zo\xEB \x80 \x93q\x94",
         QStringLiteral("Zo\u00eb \u20ac \u201cq\u201d\r\n")},
        {"utf-16le bom", QByteArray("\xFF\xFEZ\0\xEB\0\n\0", 8), QStringLiteral("Z\u00eb\r\n")},
        {"utf-16be bom", QByteArray("\xFE\xFF\0Z\0\xEB", 6), QStringLiteral("Z\u00eb\r\n")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeTemplate(c.bytes), c.text) << c.label;
    }
}

TEST(FillUploadTemplateTest, ReplacesEveryPlaceholderWithItsEscapedValue) {
    // Only exact lower-case placeholders are replaced, so %USERNAME%, "100%" and a lone % stay as
    // written. The arguments are session id, user name and user path, each escaped for HTML (A&B
    // becomes A&amp;B).
    const QString text =
        QStringLiteral("%sessionid%|%username%|%userpath%|%username%|%USERNAME%|100%|%");
    EXPECT_EQ(fillUploadTemplate(text, QStringLiteral("S-1"), QStringLiteral("A&B"),
                                 QStringLiteral("<x>")),
              "S-1|A&amp;B|&lt;x&gt;|A&amp;B|%USERNAME%|100%|%");
}

TEST(FillUploadTemplateTest, ValuesAreNotSearchedAgain) {
    // The user name here is "%userpath%" itself. It comes out as text because filled values are
    // not scanned again for placeholders.
    EXPECT_EQ(fillUploadTemplate(QStringLiteral("[%username%][%userpath%]"), QStringLiteral("s"),
                                 QStringLiteral("%userpath%"), QStringLiteral("bob")),
              "[%userpath%][bob]");
}

// Each test gets a fresh temporary folder holding docs and tpl. The request starts as
// administrator "Admin" with session S1.
class UploadSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_request.documentFolder = m_dir.filePath(QStringLiteral("docs"));
        m_request.templateFolder = m_dir.filePath(QStringLiteral("tpl"));
        m_request.userName = QStringLiteral("Admin");
        m_request.sessionId = QStringLiteral("S1");
        m_request.isAdmin = true;
        QDir().mkpath(m_request.documentFolder);
        writeFile(m_request.templateFolder + QStringLiteral("/fileupload.html"),
                  "<i>%userpath%</i>\n");
    }
    QTemporaryDir m_dir;
    GalleryRequest m_request;
};

TEST_F(UploadSectionTest, AdministratorGetsFolderListAndForm) {
    QDir(m_request.documentFolder).mkpath(QStringLiteral("bob"));
    // The administrator's section is the folder list, a <BR>, the filled template ending in CR LF
    // from decodeTemplate, and a closing <BR>. Each folder links to itself with getfiles, the
    // session id and the requester's name.
    EXPECT_EQ(buildUploadSection(m_request, QStringLiteral("bob")),
              "<P>List of Users:</P><table><tr><td><a href=\"/bob?getfiles=1&sid=S1&uname=Admin\">"
              "bob</a><br></td></tr></table><BR><i>bob</i>\r\n<BR>");
}

TEST_F(UploadSectionTest, UserGetsTheFormAloneOnTheirOwnFolderAndNothingOnAnother) {
    m_request.isAdmin = false;
    m_request.userName = QStringLiteral("Bob");
    // "Bob" gets the form for "bob" because the names match regardless of case, and an empty
    // section for a folder that is not his.
    EXPECT_EQ(buildUploadSection(m_request, QStringLiteral("bob")), "<i>bob</i>\r\n<BR>");
    EXPECT_EQ(buildUploadSection(m_request, QStringLiteral("eve")), "");
}

TEST_F(UploadSectionTest, AdministratorWithNobodyToListIsToldHowToAddAUser) {
    struct Case {
        const char* label;
        QStringList folders;  // in the document folder
        bool hasUsers;        // the users table holds a non-administrator
        QByteArray list;
    };
    // The hint follows the table when the only folder is the administrator's own (matched
    // regardless of case), or when the users table holds no non-administrator. One user's folder
    // with users present drops the hint.
    const QByteArray hint = kNoUsersHint;
    const QByteArray adminRow =
        "<tr><td><a href=\"/admin?getfiles=1&sid=S1&uname=Admin\">admin</a><br></td></tr>";
    const QByteArray bobRow =
        "<tr><td><a href=\"/bob?getfiles=1&sid=S1&uname=Admin\">bob</a><br></td></tr>";
    const Case cases[] = {
        {"no folders", {}, true, "<table></table>" + hint},
        {"own folder only",
         {QStringLiteral("admin")},
         true,
         "<table>" + adminRow + "</table>" + hint},
        {"no users in the table",
         {QStringLiteral("bob")},
         false,
         "<table>" + bobRow + "</table>" + hint},
        {"a user's folder", {QStringLiteral("bob")}, true, "<table>" + bobRow + "</table>"},
    };
    for (const Case& c : cases) {
        // A fresh docs folder per case keeps folders made for one case out of the next.
        QTemporaryDir docs;
        m_request.documentFolder = docs.path();
        m_request.hasUsers = c.hasUsers;
        for (const QString& folder : c.folders) {
            QDir(docs.path()).mkpath(folder);
        }
        EXPECT_EQ(buildFoldersList(m_request), c.list) << c.label;
    }
    EXPECT_TRUE(hint.contains("<code>korvale --add-user NAME</code>"));
    EXPECT_TRUE(hint.contains("Korvale Users Table"));
}

TEST_F(UploadSectionTest, FolderListOfMissingDocumentFolderIsTheHintAlone) {
    // A missing document folder, or none set, gives the hint with no table at all.
    m_request.documentFolder = m_dir.filePath(QStringLiteral("gone"));
    EXPECT_EQ(buildFoldersList(m_request), kNoUsersHint);
    m_request.documentFolder.clear();
    EXPECT_EQ(buildFoldersList(m_request), kNoUsersHint);
}

TEST_F(UploadSectionTest, FolderListEscapesNamesAndEncodesLinks) {
    QDir(m_request.documentFolder).mkpath(QStringLiteral("a&b <c>"));
    m_request.userName = QStringLiteral("J\u00f6 Doe");
    // Folder names are HTML-escaped in the link text but percent-encoded in the href. The
    // requester's name is percent-encoded as UTF-8.
    EXPECT_EQ(buildFoldersList(m_request),
              "<table><tr><td><a href=\"/a%26b%20%3Cc%3E?getfiles=1&sid=S1&uname=J%C3%B6%20Doe\">"
              "a&amp;b &lt;c&gt;</a><br></td></tr></table>");
}

TEST_F(UploadSectionTest, ShippedTemplateUsesAllThreePlaceholders) {
    // KORVALE_SOURCE_DIR points at the source tree, so this reads the template shipped with the
    // site rather than the fixture's.
    m_request.templateFolder = QStringLiteral(KORVALE_SOURCE_DIR "/site/Template");
    m_request.sessionId = QStringLiteral("SID-123");
    const QByteArray section = buildUploadSection(m_request, QStringLiteral("bob"));
    EXPECT_FALSE(section.contains("%sessionid%"));
    EXPECT_FALSE(section.contains("%username%"));
    EXPECT_FALSE(section.contains("%userpath%"));
    EXPECT_TRUE(section.contains("SID-123"));
    EXPECT_TRUE(section.contains("\"Admin\""));
    EXPECT_TRUE(section.contains("\"bob\""));
    EXPECT_TRUE(section.contains("/fileupload.kvl"));
    EXPECT_TRUE(section.contains("/sendemail.kvl"));
    EXPECT_FALSE(section.contains("<#"));  // would be taken for a template tag
    // The section may hold no absolute http or https address.
    EXPECT_FALSE(section.contains("http://"));
    EXPECT_FALSE(section.contains("https://"));
}

}  // namespace
}  // namespace korvale::library
