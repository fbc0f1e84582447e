#include "library/gallerypages.h"
#include "library/libraryerror.h"
#include "library/pagetext.h"

#include "fixtures.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace korvale::library {
namespace {

using testing::readFile;
using testing::writeFile;

constexpr char kSid[] = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr char kUploadTemplate[] =
    "<form data-sid=\"%sessionid%\" data-user=\"%username%\" "
    "data-path=\"%userpath%\"></form>";

class GalleryPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_base.isValid());
        m_docs = m_base.filePath(QStringLiteral("wwwRoot/"));
        m_templates = m_base.filePath(QStringLiteral("Template/"));
        QDir().mkpath(m_docs);
        QDir().mkpath(m_templates);
        writeFile(m_templates + QStringLiteral("fileupload.html"), kUploadTemplate);
    }

    GalleryRequest galleryRequest(const QString& user, bool admin = false) const {
        return {m_docs, m_templates, user, QString::fromLatin1(kSid), admin};
    }

    // A thumbnail in folder `folder` and, when `original` is given, an original in its orig.
    void addPicture(const QString& folder, const QString& thumbnail, const QString& original = {},
                    qint64 originalSize = 10) {
        writeFile(m_docs + folder + QLatin1Char('/') + thumbnail, testing::sampleJpeg());
        if (!original.isEmpty()) {
            const QString name = m_docs + folder + QStringLiteral("/orig/") + original;
            writeFile(name, {});
            QFile file(name);
            ASSERT_TRUE(file.resize(originalSize));  // sparse beyond a few bytes
        }
    }

    QTemporaryDir m_base;
    QString m_docs;
    QString m_templates;
};

TEST_F(GalleryPagesTest, RowLinksTheOriginalWithTheSession) {
    addPicture(QStringLiteral("bob"), QStringLiteral("beach.jpg"), QStringLiteral("beach.avi"),
               3 * 1049600);
    addPicture(QStringLiteral("bob"), QStringLiteral("beach.jpg"), QStringLiteral("beach.jpg"));
    const QByteArray table =
        buildGalleryTable(galleryRequest(QStringLiteral("bob")), QStringLiteral("bob"));
    const QByteArray link = QByteArray("/bob/orig/beach.avi?sid=") + kSid + "&uname=bob";
    EXPECT_TRUE(table.startsWith("<table width=\"100%\"><tr><td><a href=\"" + link +
                                 "\">beach.avi<br>\r\n<img src=\"data:image/jpg;base64," +
                                 testing::sampleJpeg().toBase64() + "\" height=\"128px\"></a>\r\n"))
        << table.left(300).toStdString();
    EXPECT_TRUE(table.contains("<h6><a download=\"beach.avi\" href=\"" + link +
                               "\" title=\"beach.avi\">Download</a> Size: 3mb Created on: "));
    EXPECT_TRUE(table.endsWith("</h6></td></tr></table>"));
    EXPECT_FALSE(table.contains("beach.jpg?"));
}

TEST_F(GalleryPagesTest, RowShowsTheOriginalsCreationTime) {
    addPicture(QStringLiteral("bob"), QStringLiteral("a.jpg"), QStringLiteral("a.png"));
    const QByteArray table =
        buildGalleryTable(galleryRequest(QStringLiteral("bob")), QStringLiteral("bob"));
    const QRegularExpression pattern(
        QStringLiteral("Created on: (\\d{4}-\\d\\d-\\d\\d "
                       "\\d\\d:\\d\\d:\\d\\d\\.\\d{3})</h6>"));
    const auto match = pattern.match(QString::fromUtf8(table));
    ASSERT_TRUE(match.hasMatch()) << table.right(200).toStdString();
    const QDateTime shown =
        QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    ASSERT_TRUE(shown.isValid());
    EXPECT_LT(qAbs(shown.secsTo(QDateTime::currentDateTime())), 600);
}

TEST_F(GalleryPagesTest, MissingOriginalShowsTheThumbnailsOwnSize) {
    struct Case {
        qint64 size;
        const char* text;
    };
    for (const Case c : {Case{1048576, "1024kb"}, Case{1049600, "1mb"}}) {
        QTemporaryDir base;
        const QString folder = base.filePath(QStringLiteral("docs/bob/"));
        writeFile(folder + QStringLiteral("lone.jpg"), QByteArray(c.size, 'j'));
        GalleryRequest request{base.filePath(QStringLiteral("docs")), m_templates,
                               QStringLiteral("bob"), QString::fromLatin1(kSid), false};
        const QByteArray table = buildGalleryTable(request, QStringLiteral("bob"));
        EXPECT_TRUE(table.contains(QByteArray("<a href=\"/bob/orig/lone.jpg?sid=") + kSid +
                                   "&uname=bob\">lone.jpg<br>"));
        EXPECT_TRUE(table.contains(QByteArray("<h6>original file missing! Size: ") + c.text +
                                   " Created on: "))
            << c.text;
        EXPECT_FALSE(table.contains("Download"));
    }
}

TEST_F(GalleryPagesTest, OriginalOfFiveGibibytesReadsFiveGb) {
    addPicture(QStringLiteral("bob"), QStringLiteral("big.jpg"), QStringLiteral("big.avi"),
               5368709120);
    const QByteArray table =
        buildGalleryTable(galleryRequest(QStringLiteral("bob")), QStringLiteral("bob"));
    EXPECT_TRUE(table.contains("Size: 5gb Created on: ")) << table.right(120).toStdString();
}

TEST_F(GalleryPagesTest, HostileNamesAreEscapedInTextAndEncodedInLinks) {
    const QString hostile = QStringLiteral("<img src=x onerror=alert(1)>.jpg");
    const QString quoted = QStringLiteral("a&b \"q\".jpg");
    addPicture(QStringLiteral("bob"), hostile, hostile);
    addPicture(QStringLiteral("bob"), quoted, quoted);
    const QString evilUser = QStringLiteral("\"><script>x</script>");
    GalleryRequest request = galleryRequest(evilUser);
    const QByteArray page = buildGalleryPage(request, true, QStringLiteral("bob"), QString());
    EXPECT_FALSE(page.contains("<img src=x"));
    EXPECT_FALSE(page.contains("<script>"));
    EXPECT_FALSE(page.contains("\"q\""));
    EXPECT_TRUE(page.contains("Welcome, &quot;&gt;&lt;script&gt;x&lt;/script&gt;</H2>"));
    EXPECT_TRUE(page.contains("&lt;img src=x onerror=alert(1)&gt;.jpg<br>"));
    EXPECT_TRUE(page.contains("title=\"a&amp;b &quot;q&quot;.jpg\""));
    EXPECT_TRUE(page.contains("href=\"/bob/orig/a%26b%20%22q%22.jpg?sid="));
    EXPECT_TRUE(page.contains("href=\"/bob/orig/%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.jpg"));
    EXPECT_TRUE(page.contains("&uname=%22%3E%3Cscript%3Ex%3C%2Fscript%3E\""));
}

TEST_F(GalleryPagesTest, InvalidSessionGetsTheRefusal) {
    addPicture(QStringLiteral("bob"), QStringLiteral("a.jpg"));
    EXPECT_EQ(buildGalleryPage(galleryRequest(QStringLiteral("bob")), false, {}, {}),
              "<HTML><BODY>Illigal access</BODY></HTML>");
}

TEST_F(GalleryPagesTest, EmptyFolderShowsTheUsersOwnFolder) {
    addPicture(QStringLiteral("bob"), QStringLiteral("mine.jpg"));
    addPicture(QStringLiteral("eve"), QStringLiteral("hers.jpg"));
    const QByteArray page = buildGalleryPage(galleryRequest(QStringLiteral("bob")), true, {},
                                             QStringLiteral("<p>Uploaded</p>"));
    EXPECT_TRUE(page.startsWith(pageHead() + "bob</H2>\r\n<p>Uploaded</p><P>List of Images:</P>"
                                             "<table width=\"100%\">"));
    EXPECT_TRUE(page.contains("/bob/orig/mine.jpg?"));
    EXPECT_FALSE(page.contains("hers.jpg"));
    EXPECT_TRUE(page.endsWith("</table></BODY></HTML>"));
}

TEST_F(GalleryPagesTest, NonAdministratorGetsNoUploadSection) {
    QDir(m_docs).mkpath(QStringLiteral("bob"));
    const QByteArray page = buildGalleryPage(galleryRequest(QStringLiteral("bob")), true, {}, {});
    EXPECT_FALSE(page.contains("<P>List of Users:</P>"));
    EXPECT_FALSE(page.contains("<form"));
}

TEST_F(GalleryPagesTest, AdministratorSeesAnotherFolderWithTheUploadForm) {
    addPicture(QStringLiteral("bob"), QStringLiteral("a.jpg"));
    const QByteArray page = buildGalleryPage(galleryRequest(QStringLiteral("Admin"), true), true,
                                             QStringLiteral("bob"), {});
    EXPECT_TRUE(page.startsWith(pageHead() + "Admin</H2>\r\n<P>List of Users:</P><table>"));
    EXPECT_TRUE(page.contains(QByteArray("<tr><td><a href=\"/bob?getfiles=1&sid=") + kSid +
                              "&uname=Admin\">bob</a><br></td></tr></table><BR>"));
    EXPECT_TRUE(page.contains(QByteArray("<form data-sid=\"") + kSid +
                              "\" data-user=\"Admin\" data-path=\"bob\"></form>\r\n<BR>"
                              "<P>List of Images:</P>"));
    EXPECT_TRUE(page.contains("/bob/orig/a.jpg?sid="));
}

TEST_F(GalleryPagesTest, AdministratorWithoutUploadTemplateFails) {
    QFile::remove(m_templates + QStringLiteral("fileupload.html"));
    QDir(m_docs).mkpath(QStringLiteral("bob"));
    EXPECT_THROW(buildGalleryPage(galleryRequest(QStringLiteral("Admin"), true), true,
                                  QStringLiteral("bob"), {}),
                 LibraryError);
}

TEST_F(GalleryPagesTest, MissingUserFolderGivesAnEmptyPictureList) {
    const QByteArray page =
        buildGalleryPage(galleryRequest(QStringLiteral("nobody")), true, {}, {});
    EXPECT_TRUE(page.endsWith("<P>List of Images:</P></BODY></HTML>"));
    EXPECT_TRUE(
        buildGalleryTable(galleryRequest(QStringLiteral("x")), QStringLiteral("nobody")).isEmpty());
}

TEST_F(GalleryPagesTest, AdministratorWelcomeListsEveryFolder) {
    QDir(m_docs).mkpath(QStringLiteral("Bob Smith"));
    const QByteArray page = buildAdminWelcomePage(galleryRequest(QStringLiteral("root"), true));
    EXPECT_EQ(page, pageHead() +
                        "root</H2>\r\n<P>List of Users:</P><table><tr><td>"
                        "<a href=\"/Bob%20Smith?getfiles=1&sid=" +
                        kSid + "&uname=root\">Bob Smith</a><br></td></tr></table></BODY></HTML>");
}

class DataPageTest : public GalleryPagesTest {};

TEST_F(DataPageTest, WritesUtf8WithByteOrderMark) {
    addPicture(QStringLiteral("bob"), QStringLiteral("Zo\u00eb.jpg"),
               QStringLiteral("Zo\u00eb.png"));
    const DataPageResult result = writeGalleryDataPage(galleryRequest(QStringLiteral("bob")), {});
    ASSERT_EQ(result.status, DataPageStatus::Written);
    EXPECT_EQ(result.fileName, QStringLiteral("bob-data.html"));
    const QByteArray bytes = readFile(m_templates + result.fileName);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8(bytes);
    EXPECT_FALSE(utf8.hasError());
    EXPECT_TRUE(bytes.sliced(3).startsWith(pageHead() + "bob - To: bob project</H2>\r\n"
                                                        "<P>List of Images:</P><table><tr><td>"));
    EXPECT_TRUE(text.contains(QStringLiteral(">Zo\u00eb.png<br>")));
    EXPECT_TRUE(bytes.contains("href=\"/bob/orig/Zo%C3%AB.png?sid="));
    EXPECT_TRUE(bytes.contains(testing::sampleJpeg().toBase64()));
    EXPECT_TRUE(bytes.endsWith("</h6></td></tr></table></BODY></HTML>"));
    EXPECT_EQ(QDir(m_templates).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no leftovers
}

TEST_F(DataPageTest, ReplacesThePreviousPageWhole) {
    addPicture(QStringLiteral("bob"), QStringLiteral("one.jpg"));
    writeFile(m_templates + QStringLiteral("bob-data.html"), QByteArray(200000, 'z'));
    ASSERT_EQ(
        writeGalleryDataPage(galleryRequest(QStringLiteral("bob")), QStringLiteral("bob")).status,
        DataPageStatus::Written);
    const QByteArray bytes = readFile(m_templates + QStringLiteral("bob-data.html"));
    EXPECT_FALSE(bytes.contains("zzz"));
    EXPECT_TRUE(bytes.endsWith("</table></BODY></HTML>"));
}

TEST_F(DataPageTest, ManyRowsAreAllWritten) {
    // Enough rows to pass the size at which rows go to the file in pieces.
    const int count = 1 + (1 << 20) / int(testing::sampleJpeg().size());
    for (int i = 0; i < count; ++i) {
        addPicture(QStringLiteral("bob"), QStringLiteral("p%1.jpg").arg(i));
    }
    ASSERT_EQ(writeGalleryDataPage(galleryRequest(QStringLiteral("bob")), {}).status,
              DataPageStatus::Written);
    const QByteArray bytes = readFile(m_templates + QStringLiteral("bob-data.html"));
    EXPECT_EQ(bytes.count("<tr><td>"), count);
    EXPECT_TRUE(bytes.endsWith("</table></BODY></HTML>"));
}

TEST_F(DataPageTest, AdministratorPageCarriesTheUploadSection) {
    addPicture(QStringLiteral("bob"), QStringLiteral("a.jpg"));
    const auto result =
        writeGalleryDataPage(galleryRequest(QStringLiteral("Admin"), true), QStringLiteral("bob"));
    ASSERT_EQ(result.status, DataPageStatus::Written);
    const QByteArray bytes = readFile(m_templates + result.fileName);
    EXPECT_TRUE(bytes.contains("Admin - To: bob project</H2>\r\n<P>List of Users:</P><table>"));
    EXPECT_TRUE(bytes.contains("data-user=\"Admin\" data-path=\"bob\""));
}

TEST_F(DataPageTest, MissingFolderWritesNothing) {
    const auto result =
        writeGalleryDataPage(galleryRequest(QStringLiteral("bob")), QStringLiteral("ghost"));
    EXPECT_EQ(result.status, DataPageStatus::FolderMissing);
    EXPECT_FALSE(QFile::exists(m_templates + QStringLiteral("ghost-data.html")));
}

TEST_F(DataPageTest, FolderThatIsNotAPlainNameIsRefused) {
    QDir(m_docs).mkpath(QStringLiteral("bob"));
    for (const char* folder : {"..", "../wwwRoot", "bob/orig", "bob\\orig", "."}) {
        const auto result = writeGalleryDataPage(galleryRequest(QStringLiteral("bob")),
                                                 QString::fromLatin1(folder));
        EXPECT_EQ(result.status, DataPageStatus::Refused) << folder;
    }
    EXPECT_EQ(QDir(m_base.path()).entryList(QDir::Files).size(), 0);
}

TEST_F(DataPageTest, UnwritableTemplateFolderThrowsAndLeavesNoFile) {
    addPicture(QStringLiteral("bob"), QStringLiteral("a.jpg"));
    GalleryRequest request = galleryRequest(QStringLiteral("bob"));
    request.templateFolder = m_base.filePath(QStringLiteral("not-a-folder"));
    writeFile(request.templateFolder, "file");
    EXPECT_THROW(writeGalleryDataPage(request, {}), LibraryError);
    EXPECT_EQ(readFile(request.templateFolder), "file");
}

}  // namespace
}  // namespace korvale::library
