/*
 * Tests the HTML the gallery builds for a user or an administrator: the table of picture rows, the
 * whole gallery page, the administrator's welcome page and the paged data page. GalleryPagesTest
 * lays out a document root and a template folder in a temporary directory. It writes an upload
 * template whose three placeholders the builders fill in, and adds thumbnails with optional
 * originals. DataPageTest adds reading one page of a folder from disk before building. Most
 * expectations are exact byte strings, so they also pin the markup, the CRLF line ends and the
 * escaping of names.
 */
#include "library/gallerypages.h"
#include "library/libraryerror.h"
#include "library/pagetext.h"

#include "fixtures.h"

#include "support/waits.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace korvale::library {
namespace {

using testing::readFile;
using testing::writeFile;

// Session id put in every request; it reappears in the filled upload form and in the sid parameter
// of each link.
constexpr char kSid[] = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
// The builders substitute %sessionid%, %username% and %userpath%; a bare form keeps the filled-in
// result easy to spell out in ownForm.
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

    // The upload form a user gets on their own folder, as kUploadTemplate fills it in.
    static QByteArray ownForm(const QByteArray& user) {
        // The filled template is followed by CRLF and <BR>. The path equals the user name, which
        // holds only when a user views their own folder.
        return QByteArray("<form data-sid=\"") + kSid + "\" data-user=\"" + user +
               "\" data-path=\"" + user + "\"></form>\r\n<BR>";
    }

    // Fields in declaration order: document root, template folder, user name, session id,
    // administrator flag.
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
            // Resizing an empty file gives it any size without writing its bytes, so originals of
            // several gibibytes can be tested.
            ASSERT_TRUE(file.resize(originalSize));  // sparse beyond a few bytes
        }
    }

    QTemporaryDir m_base;
    QString m_docs;
    QString m_templates;
};

TEST_F(GalleryPagesTest, RowLinksTheOriginalWithTheSession) {
    // 3 * 1049600 bytes is 3075 kb, more than 1024, so the size is shown as 3075 / 1024 = 3mb.
    addPicture(QStringLiteral("bob"), QStringLiteral("beach.jpg"), QStringLiteral("beach.avi"),
               3 * 1049600);
    // Both beach.avi and beach.jpg now exist under orig; the row must name the avi, which comes
    // first among the endings.
    addPicture(QStringLiteral("bob"), QStringLiteral("beach.jpg"), QStringLiteral("beach.jpg"));
    const QByteArray table =
        buildGalleryTable(galleryRequest(QStringLiteral("bob")), QStringLiteral("bob"));
    const QByteArray link = QByteArray("/bob/orig/beach.avi?sid=") + kSid + "&uname=bob";
    EXPECT_TRUE(table.startsWith("<table width=\"100%\"><tr><td><a href=\"" + link +
                                 "\">beach.avi<br>\r\n<img src=\"data:image/jpg;base64," +
                                 testing::sampleJpeg().toBase64() + "\" height=\"128px\""))
        << table.left(300).toStdString();
    EXPECT_TRUE(table.contains("<h6><a download=\"beach.avi\" href=\"" + link +
                               "\" title=\"beach.avi\">Download</a> Size: 3mb Created on: "));
    EXPECT_TRUE(table.endsWith("</h6></td></tr></table>"));
    // No link may point at the jpg original.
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
    // The time shown belongs to the original just created, so it must lie within ten minutes of
    // now.
    EXPECT_LT(qAbs(shown.secsTo(QDateTime::currentDateTime())), 600);
}

TEST_F(GalleryPagesTest, MissingOriginalShowsTheThumbnailsOwnSize) {
    struct Case {
        qint64 size;
        const char* text;
    };
    // 1048576 bytes is exactly 1024 kb and is still shown in kb; 1049600 is 1025 kb, over the
    // limit, and shows as 1mb.
    for (const Case c : {Case{1048576, "1024kb"}, Case{1049600, "1mb"}}) {
        QTemporaryDir base;
        const QString folder = base.filePath(QStringLiteral("docs/bob/"));
        // There is no orig folder at all. The link still names orig/lone.jpg, but the size comes
        // from the thumbnail and no download link is given.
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
    // Each hostile name serves as both thumbnail and original, so it reaches the link text as well
    // as the href.
    addPicture(QStringLiteral("bob"), hostile, hostile);
    addPicture(QStringLiteral("bob"), quoted, quoted);
    const QString evilUser = QStringLiteral("\"><script>x</script>");
    GalleryRequest request = galleryRequest(evilUser);
    // Valid session, folder bob, no message; the user name is hostile too.
    const QByteArray page = buildGalleryPage(request, true, QStringLiteral("bob"), QString());
    EXPECT_FALSE(page.contains("<img src=x"));
    EXPECT_FALSE(page.contains("<script>"));
    EXPECT_FALSE(page.contains("\"q\""));
    // Text is HTML-escaped, with quotes as &quot;, while links are percent-encoded, down to the
    // parentheses and the slash in the uname parameter.
    EXPECT_TRUE(page.contains("Welcome, &quot;&gt;&lt;script&gt;x&lt;/script&gt;</H2>"));
    EXPECT_TRUE(page.contains("&lt;img src=x onerror=alert(1)&gt;.jpg<br>"));
    EXPECT_TRUE(page.contains("title=\"a&amp;b &quot;q&quot;.jpg\""));
    EXPECT_TRUE(page.contains("href=\"/bob/orig/a%26b%20%22q%22.jpg?sid="));
    EXPECT_TRUE(page.contains("href=\"/bob/orig/%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.jpg"));
    EXPECT_TRUE(page.contains("&uname=%22%3E%3Cscript%3Ex%3C%2Fscript%3E\""));
}

TEST_F(GalleryPagesTest, InvalidSessionGetsTheRefusal) {
    addPicture(QStringLiteral("bob"), QStringLiteral("a.jpg"));
    // With the session flag false the page is the fixed refusal, whatever the folder holds.
    EXPECT_EQ(buildGalleryPage(galleryRequest(QStringLiteral("bob")), false, {}, {}),
              "<HTML><BODY>Illigal access</BODY></HTML>");
}

TEST_F(GalleryPagesTest, EmptyFolderShowsTheUsersOwnFolder) {
    addPicture(QStringLiteral("bob"), QStringLiteral("mine.jpg"));
    addPicture(QStringLiteral("eve"), QStringLiteral("hers.jpg"));
    // An empty folder means the user's own; the message given last appears right after the
    // heading, before the form.
    const QByteArray page = buildGalleryPage(galleryRequest(QStringLiteral("bob")), true, {},
                                             QStringLiteral("<p>Uploaded</p>"));
    EXPECT_TRUE(page.startsWith(pageHead() + "bob</H2>\r\n<p>Uploaded</p>" + ownForm("bob") +
                                "<P>List of Images:</P><table width=\"100%\">"));
    EXPECT_TRUE(page.contains("/bob/orig/mine.jpg?"));
    // Another user's pictures never appear on the own page.
    EXPECT_FALSE(page.contains("hers.jpg"));
    EXPECT_TRUE(page.endsWith("</table></BODY></HTML>"));
}

// A user uploads into their own folder: the form, on their folder only, without the list of
// the others' folders.
TEST_F(GalleryPagesTest, UserGetsTheUploadFormForTheirOwnFolderOnly) {
    QDir(m_docs).mkpath(QStringLiteral("bob"));
    QDir(m_docs).mkpath(QStringLiteral("eve"));
    struct Case {
        const char* label;
        QString typed;   // as logged in
        QString folder;  // the page's folder; empty: the user's own
        QByteArray upload;
    };
    const Case cases[] = {
        {"own, implied", QStringLiteral("bob"), {}, ownForm("bob")},
        {"own, named", QStringLiteral("bob"), QStringLiteral("bob"), ownForm("bob")},
        {"own, other case", QStringLiteral("BOB"), QStringLiteral("bob"),
         QByteArray("<form data-sid=\"") + kSid +
             "\" data-user=\"BOB\" data-path=\"bob\"></form>\r\n<BR>"},
        {"another's", QStringLiteral("bob"), QStringLiteral("eve"), ""},
    };
    for (const Case& c : cases) {
        const QByteArray page = buildGalleryPage(galleryRequest(c.typed), true, c.folder, {});
        EXPECT_TRUE(page.contains("</H2>\r\n" + c.upload + "<P>List of Images:</P>")) << c.label;
        EXPECT_FALSE(page.contains("List of Users:")) << c.label;
        EXPECT_FALSE(page.contains("getfiles=1")) << c.label;  // no folder list
        // Counting forms makes sure no form appears anywhere else on the page.
        EXPECT_EQ(page.count("<form"), c.upload.isEmpty() ? 0 : 1) << c.label;
    }
}

TEST_F(GalleryPagesTest, AdministratorSeesAnotherFolderWithTheUploadForm) {
    addPicture(QStringLiteral("bob"), QStringLiteral("a.jpg"));
    const QByteArray page = buildGalleryPage(galleryRequest(QStringLiteral("Admin"), true), true,
                                             QStringLiteral("bob"), {});
    // An administrator's page starts with the list of every folder, each linked with getfiles=1,
    // before the form.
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
    // The administrator's page needs the form, so a missing template is an error here, unlike for
    // a user.
    EXPECT_THROW(buildGalleryPage(galleryRequest(QStringLiteral("Admin"), true), true,
                                  QStringLiteral("bob"), {}),
                 LibraryError);
}

// A user's pages are whole without the form: its template's absence is told, not thrown.
TEST_F(GalleryPagesTest, UserWithoutUploadTemplateGetsThePicturesWithoutTheForm) {
    QFile::remove(m_templates + QStringLiteral("fileupload.html"));
    addPicture(QStringLiteral("bob"), QStringLiteral("a.jpg"), QStringLiteral("a.jpg"));
    GalleryRequest request = galleryRequest(QStringLiteral("bob"));
    QStringList told;
    // The callback collects each report of the missing template; building two pages must report
    // twice, once for each.
    request.uploadFormMissing = [&told](const QString& problem) { told.append(problem); };
    FolderIndex index(m_docs + QStringLiteral("bob"));
    // rescan fills the index before gallerySlice takes page 1 of up to 100 pictures from it.
    index.rescan();
    const QByteArray pages[] = {
        buildGalleryPage(request, true, {}, {}),
        buildGalleryDataPage(request, QStringLiteral("bob"), gallerySlice(index, 1, 100))};
    for (const QByteArray& page : pages) {
        EXPECT_FALSE(page.contains("<form")) << page.toStdString();
        EXPECT_TRUE(page.contains("/bob/orig/a.jpg?sid=")) << page.toStdString();
    }
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told.front().contains(m_templates + QStringLiteral("fileupload.html")))
        << told.front().toStdString();
}

TEST_F(GalleryPagesTest, MissingUserFolderGivesAnEmptyPictureList) {
    const QByteArray page =
        buildGalleryPage(galleryRequest(QStringLiteral("nobody")), true, {}, {});
    // With no folder on disk, nothing follows the heading of the list, not even an empty table.
    EXPECT_TRUE(page.endsWith("<P>List of Images:</P></BODY></HTML>"));
    EXPECT_TRUE(
        buildGalleryTable(galleryRequest(QStringLiteral("x")), QStringLiteral("nobody")).isEmpty());
}

TEST_F(GalleryPagesTest, AdministratorWelcomeListsEveryFolder) {
    QDir(m_docs).mkpath(QStringLiteral("Bob Smith"));
    const QByteArray page = buildAdminWelcomePage(galleryRequest(QStringLiteral("root"), true));
    // The blank in Bob Smith is percent-encoded in the link but kept in the link text.
    EXPECT_EQ(page, pageHead() +
                        "root</H2>\r\n<P>List of Users:</P><table><tr><td>"
                        "<a href=\"/Bob%20Smith?getfiles=1&sid=" +
                        kSid + "&uname=root\">Bob Smith</a><br></td></tr></table></BODY></HTML>");
}

class DataPageTest : public GalleryPagesTest {
protected:
    QByteArray dataPage(const GalleryRequest& request, const QString& folder,
                        qsizetype page = 1) const {
        // An empty folder stands for the user's own, as the builders treat it. The slice is read
        // from that folder on disk for the given page, counted from 1, with the request's page
        // size.
        const QString shown = folder.isEmpty() ? request.userName : folder;
        return buildGalleryDataPage(request, folder,
                                    readGallerySlice(m_docs + shown, page, request.pageSize));
    }
};

TEST_F(DataPageTest, IsUtf8WithByteOrderMark) {
    addPicture(QStringLiteral("bob"), QStringLiteral("Zo\u00eb.jpg"),
               QStringLiteral("Zo\u00eb.png"));
    const QByteArray bytes = dataPage(galleryRequest(QStringLiteral("bob")), {});
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8(bytes);
    EXPECT_FALSE(utf8.hasError());
    // The data page's heading reads the user, then To:, the folder and project.
    EXPECT_TRUE(bytes.sliced(3).startsWith(pageHead() + "bob - To: bob project</H2>\r\n" +
                                           ownForm("bob") +
                                           "<P>List of Images:</P><table><tr><td>"));
    EXPECT_TRUE(text.contains(QStringLiteral(">Zo\u00eb.png<br>")));
    // Non-ASCII names are encoded as UTF-8 bytes in links, ë as %C3%AB.
    EXPECT_TRUE(bytes.contains("href=\"/bob/orig/Zo%C3%AB.png?sid="));
    EXPECT_TRUE(bytes.contains(testing::sampleJpeg().toBase64()));
    EXPECT_TRUE(bytes.endsWith("</h6></td></tr></table></BODY></HTML>"));
    // Building the page leaves no file matching *-data.html in the template folder.
    EXPECT_TRUE(QDir(m_templates).entryList({QStringLiteral("*-data.html")}).isEmpty());
}

// A folder of up to a page of pictures gets the page the gallery has always had, byte for byte,
// its rows newest first; built here from the files by the rules of that page.
TEST_F(DataPageTest, APageOfAFolderThatFitsIsTheWholeClassicPage) {
    struct Picture {
        const char* thumbnail;
        const char* original;  // nullptr: none
        qint64 size;
    };
    const Picture pictures[] = {
        {"old.jpg", "old.avi", 5368709120},  // 5 GiB
        {"middle.jpg", nullptr, 0},
        {"new.jpg", "new.png", 1049600},
    };
    for (const Picture& p : pictures) {
        addPicture(QStringLiteral("bob"), QString::fromLatin1(p.thumbnail),
                   p.original ? QString::fromLatin1(p.original) : QString(), p.size);
        const QString last = m_docs + QStringLiteral("bob/") +
                             (p.original ? QStringLiteral("orig/") + QString::fromLatin1(p.original)
                                         : QString::fromLatin1(p.thumbnail));
        // Each file waits until the next one can get a later time, so the three pictures have a
        // clear order by time.
        ASSERT_TRUE(waitForLaterFileTimes(last));  // the next one is created later
    }
    // Mirrors the size rule: whole kb up to 1024, then whole mb up to 1024, then gb, each by
    // integer division of the unit before.
    const auto sizeText = [](qint64 bytes) {
        const qint64 k = bytes / 1024;  // of the whole size: a 5 GiB video reads 5gb
        if (k <= 1024) {
            return QByteArray::number(k) + "kb";
        }
        const qint64 m = k / 1024;
        return m <= 1024 ? QByteArray::number(m) + "mb" : QByteArray::number(m / 1024) + "gb";
    };
    QByteArray rows;
    // Rows are expected newest first, so the pictures are walked from the end.
    for (auto p = std::rbegin(pictures); p != std::rend(pictures); ++p) {
        const QString folder = m_docs + QStringLiteral("bob/");
        const QByteArray n = p->original ? p->original : p->thumbnail;
        // The file described is the original when there is one, else the thumbnail; middle.jpg
        // therefore shows its thumbnail's size and name.
        const QFileInfo shown(p->original ? folder + QStringLiteral("orig/") + p->original
                                          : folder + p->thumbnail);
        const QDateTime born =
            shown.birthTime().isValid() ? shown.birthTime() : shown.lastModified();
        const QByteArray link = "/bob/orig/" + n + "?sid=" + kSid + "&uname=bob";
        // data-taken comes from the shown file's modification time in milliseconds, passed through
        // captureTimeAt and captureTimeText.
        rows += "<tr><td><a href=\"" + link + "\">" + n + "<br>\r\n" +
                "<img src=\"data:image/jpg;base64," + testing::sampleJpeg().toBase64() +
                "\" height=\"128px\" data-taken=\"" +
                captureTimeText(captureTimeAt(shown.lastModified().toMSecsSinceEpoch())) +
                "\"></a>\r\n<h6>" +
                (p->original ? "<a download=\"" + n + "\" href=\"" + link + "\" title=\"" + n +
                                   "\">Download</a> "
                             : QByteArray("original file missing! ")) +
                "Size: " + sizeText(shown.size()) + " Created on: " +
                born.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toLatin1() +
                "</h6></td></tr>";
    }
    const QByteArray expected = "\xEF\xBB\xBF" + pageHead() + "bob - To: bob project</H2>\r\n" +
                                ownForm("bob") + "<P>List of Images:</P><table>" + rows +
                                "</table></BODY></HTML>";
    GalleryRequest request = galleryRequest(QStringLiteral("bob"));
    // A page size equal to the number of pictures keeps them all on one page with no page links.
    request.pageSize = 3;
    const QByteArray built = dataPage(request, {});
    qsizetype same = 0;
    // Finds the first differing byte, so a failure prints both texts from there.
    while (same < std::min(built.size(), expected.size()) && built[same] == expected[same]) {
        ++same;
    }
    EXPECT_EQ(built, expected) << "from byte " << same << ": " << built.mid(same, 120).toStdString()
                               << "\n  expected: " << expected.mid(same, 120).toStdString();
    // One more picture than a page: now there are two pages, each with its links.
    request.pageSize = 2;
    const QByteArray first = dataPage(request, {});
    EXPECT_TRUE(first.contains("<P class=\"kv-pages\">"));
    // With size 2 the three pictures split into 2 rows on page 1 and 1 on page 2.
    EXPECT_EQ(first.count("<tr><td>"), 2);
    EXPECT_EQ(dataPage(request, {}, 2).count("<tr><td>"), 1);
}

TEST_F(DataPageTest, ManyRowsAreAllThere) {
    const int count = 120;
    for (int i = 0; i < count; ++i) {
        addPicture(QStringLiteral("bob"), QStringLiteral("p%1.jpg").arg(i));
    }
    GalleryRequest request = galleryRequest(QStringLiteral("bob"));
    // A page size of 120 holds all 120 pictures on one page.
    request.pageSize = count;
    const QByteArray bytes = dataPage(request, {});
    EXPECT_EQ(bytes.count("<tr><td>"), count);
    EXPECT_TRUE(bytes.endsWith("</table></BODY></HTML>"));
}

TEST_F(DataPageTest, AdministratorPageCarriesTheUploadSection) {
    addPicture(QStringLiteral("bob"), QStringLiteral("a.jpg"));
    const QByteArray bytes =
        dataPage(galleryRequest(QStringLiteral("Admin"), true), QStringLiteral("bob"));
    // An administrator's data page keeps the list of users between the heading and the form.
    EXPECT_TRUE(bytes.contains("Admin - To: bob project</H2>\r\n<P>List of Users:</P><table>"));
    EXPECT_TRUE(bytes.contains("data-user=\"Admin\" data-path=\"bob\""));
}

}  // namespace
}  // namespace korvale::library
