// Galleries of folders larger than a page: pages, their order and links, and the folder index
// following uploads and files put in by hand, over real connections to the running program.
#include "apptestsupport.h"
#include "korvaleprocess.h"
#include "support/waits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

#include <utime.h>

namespace {

const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tanna\twonder\tanna@localhost\tFalse\r\n";

constexpr int kPageSize = 4;

QByteArray sampleJpeg() {
    static const QByteArray bytes = [] {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("s.jpg"));
        QProcess::execute(
            QStringLiteral("convert"),
            {QStringLiteral("-size"), QStringLiteral("16x12"), QStringLiteral("xc:teal"), name});
        return KorvaleProcess::readFile(name);
    }();
    return bytes;
}

// The names a gallery page shows, in its order.
QStringList shownNames(const QByteArray& page) {
    QStringList names;
    static const QRegularExpression row(
        QStringLiteral("<tr><td><a href=\"/[^\"]*/orig/([^?\"]*)\\?"));
    for (auto it = row.globalMatch(QString::fromUtf8(page)); it.hasNext();) {
        names.append(it.next().captured(1));
    }
    return names;
}

}  // namespace

class Library : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(sampleJpeg().isEmpty());
        ASSERT_TRUE(k.layOut(kUsers));
        k.setIni(QStringLiteral("frmProperties"), QStringLiteral("GalleryPageSize_Text"),
                 QString::number(kPageSize));
        k.removeBandwidthLimit();
    }
    void TearDown() override { k.stop(); }

    QString root(const QString& relative) const {
        return k.path(QStringLiteral("WebServData/wwwRoot/") + relative);
    }

    // Thumbnails (with originals) `first`..`last` in `folder`, each a little newer than the
    // one before, by creation and by change time alike.
    void addPictures(const QString& folder, int first, int last) {
        for (int i = first; i <= last; ++i) {
            addPicture(folder, QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')), i);
        }
    }
    void addPicture(const QString& folder, const QString& stem, int order) {
        const QString original = root(folder + QStringLiteral("/orig/") + stem + ".png");
        writeFile(root(folder + QLatin1Char('/') + stem + ".jpg"), sampleJpeg());
        writeFile(original, "original " + stem.toUtf8());
        const utimbuf times{1700000000 + order, 1700000000 + order};
        ASSERT_EQ(::utime(QFile::encodeName(original).constData(), &times), 0);
        ASSERT_TRUE(waitForLaterFileTimes(original));  // the next one is created later
    }

    QString login(const QByteArray& body) {
        return sidOf(k.curl({QStringLiteral("--data-binary"), QString::fromLatin1(body),
                             QStringLiteral("URL/login.kvl")})
                         .out);
    }

    QByteArray gallery(const QString& folder, const QString& sid, const QString& uname,
                       const QString& extra = {}) {
        return k
            .curl({QStringLiteral("URL/%1?getfiles=1&sid=%2&uname=%3%4")
                       .arg(folder, sid, uname, extra)})
            .out;
    }

    // Polls the gallery until `predicate` holds of it (the watcher is asynchronous).
    template <typename Predicate>
    testing::AssertionResult galleryBecomes(const QString& sid, Predicate predicate) {
        return waitUntil(
            [&] { return predicate(gallery(QStringLiteral("anna"), sid, QStringLiteral("anna"))); },
            "the gallery to show the change", std::chrono::seconds(5),
            std::chrono::milliseconds(50));
    }

    KorvaleProcess k;
};

TEST_F(Library, PagesSplitALargeFolderNewestFirst) {
    struct Case {
        const char* folder;
        int pictures;
        QString query;
        int rows;             // on the page asked for
        const char* first;    // the first row's picture, or nullptr for none
        bool paged;           // the page links are there
        const char* current;  // the page the pager marks
    };
    const Case cases[] = {
        {"empty", 0, {}, 0, nullptr, false, nullptr},
        {"under", kPageSize - 1, {}, kPageSize - 1, "p003.png", false, nullptr},
        {"exact", kPageSize, {}, kPageSize, "p004.png", false, nullptr},
        {"over", kPageSize + 1, {}, kPageSize, "p005.png", true, "1"},
        {"over", kPageSize + 1, QStringLiteral("&page=2"), 1, "p001.png", true, "2"},
        {"over", kPageSize + 1, QStringLiteral("&page=99"), 1, "p001.png", true, "2"},
        {"over", kPageSize + 1, QStringLiteral("&page=abc"), kPageSize, "p005.png", true, "1"},
        {"over", kPageSize + 1, QStringLiteral("&page=-3"), kPageSize, "p005.png", true, "1"},
    };
    for (const Case& c : cases) {
        const QString folder = QString::fromLatin1(c.folder);
        QDir().mkpath(root(folder));
        if (!QFile::exists(root(folder + QStringLiteral("/p001.jpg")))) {
            addPictures(folder, 1, c.pictures);
        }
    }
    ASSERT_TRUE(k.start());
    const QString sid = login("username=admin&password=kelpo");
    ASSERT_FALSE(sid.isEmpty());
    for (const Case& c : cases) {
        const QString folder = QString::fromLatin1(c.folder);
        const QByteArray page = gallery(folder, sid, QStringLiteral("admin"), c.query);
        const QStringList names = shownNames(page);
        SCOPED_TRACE(folder.toStdString() + c.query.toStdString());
        EXPECT_TRUE(page.endsWith("</table></BODY></HTML>") || c.paged) << page.right(200).data();
        EXPECT_EQ(names.size(), c.rows);
        if (c.first) {
            ASSERT_FALSE(names.isEmpty());
            EXPECT_EQ(names.first(), QString::fromLatin1(c.first));
        }
        EXPECT_EQ(page.contains("class=\"kv-pages\""), c.paged);
        if (c.paged) {
            EXPECT_TRUE(page.contains(QByteArray("<strong aria-current=\"page\">") + c.current +
                                      "</strong>"));
            // Each link of the pager carries the session and a page number.
            const QByteArray link =
                "/" + folder.toUtf8() + "?getfiles=1&sid=" + sid.toUtf8() + "&uname=admin&page=";
            EXPECT_TRUE(page.contains(link));
        }
    }
    // Every picture of the folder is on exactly one page, in one order from page to page.
    const QStringList all =
        shownNames(gallery(QStringLiteral("over"), sid, QStringLiteral("admin"))) +
        shownNames(gallery(QStringLiteral("over"), sid, QStringLiteral("admin"),
                           QStringLiteral("&page=2")));
    EXPECT_EQ(all, (QStringList{"p005.png", "p004.png", "p003.png", "p002.png", "p001.png"}));
}

TEST_F(Library, TheAdministratorsFolderListIsPagedByName) {
    for (int i = 0; i < kPageSize + 2; ++i) {
        QDir().mkpath(root(QStringLiteral("folder%1").arg(i)));
    }
    ASSERT_TRUE(k.start());
    const QString sid = login("username=admin&password=kelpo");
    // The administrator has no folder of their own: "/" shows the list of the others.
    const QByteArray first =
        k.curl({QStringLiteral("URL/?getfiles=1&sid=%1&uname=admin").arg(sid)}).out;
    const QByteArray second =
        k.curl({QStringLiteral("URL/?getfiles=1&sid=%1&uname=admin&folders=2").arg(sid)}).out;
    const QRegularExpression folderLink(QStringLiteral("<tr><td><a href=\"/([^?]*)\\?getfiles=1"));
    QStringList listed;
    for (const QByteArray& page : {first, second}) {
        EXPECT_TRUE(page.contains("<P>List of Users:</P>"));
        EXPECT_TRUE(page.contains("class=\"kv-pages\""));
        int onPage = 0;
        for (auto it = folderLink.globalMatch(QString::fromUtf8(page)); it.hasNext(); ++onPage) {
            listed.append(it.next().captured(1));
        }
        EXPECT_LE(onPage, kPageSize);
    }
    QStringList sorted = listed;
    sorted.sort();
    EXPECT_EQ(listed, sorted);
    // The layout's own folders are listed too; the made ones each once.
    for (int i = 0; i < kPageSize + 2; ++i) {
        EXPECT_EQ(listed.count(QStringLiteral("folder%1").arg(i)), 1) << i;
    }
}

TEST_F(Library, TheIndexFollowsUploadsAndFilesPutInByHand) {
    QDir().mkpath(root(QStringLiteral("anna")));
    addPictures(QStringLiteral("anna"), 1, kPageSize + 1);
    ASSERT_TRUE(k.start());
    const QString sid = login("username=anna&password=wonder");
    ASSERT_FALSE(sid.isEmpty());
    ASSERT_EQ(shownNames(gallery(QStringLiteral("anna"), sid, QStringLiteral("anna"))).first(),
              QStringLiteral("p005.png"));

    // An upload leads page 1 of the page that answers it.
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("fresh.jpg"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("convert"),
                                {QStringLiteral("-size"), QStringLiteral("40x30"),
                                 QStringLiteral("xc:red"), picture}),
              0);
    const QByteArray answer =
        k.curl({QStringLiteral("--data-binary"), QStringLiteral("@") + picture,
                QStringLiteral("-H"), QStringLiteral("Content-Type: application/binary"),
                QStringLiteral("URL/cgi-bin/FileUpload/fresh.jpg?upath=anna&sid=%1&uname=anna")
                    .arg(sid)})
            .out;
    ASSERT_FALSE(shownNames(answer).isEmpty()) << answer.left(300).data();
    EXPECT_EQ(shownNames(answer).first(), QStringLiteral("fresh.jpg"));

    // Put in by hand, then taken away by hand.
    for (const char* upload : {"anna/orig/fresh.jpg", "anna/fresh.jpg"}) {  // newer than both
        ASSERT_TRUE(waitForLaterFileTimes(root(QString::fromLatin1(upload))));
    }
    writeFile(root(QStringLiteral("anna/orig/byhand.png")), "by hand");
    writeFile(root(QStringLiteral("anna/byhand.jpg")), sampleJpeg());
    EXPECT_TRUE(galleryBecomes(sid, [](const QByteArray& page) {
        const QStringList names = shownNames(page);
        return !names.isEmpty() && names.first() == QStringLiteral("byhand.png");
    }));
    ASSERT_TRUE(QFile::remove(root(QStringLiteral("anna/byhand.jpg"))));
    EXPECT_TRUE(galleryBecomes(sid, [](const QByteArray& page) {
        const QStringList names = shownNames(page);
        return !names.isEmpty() && names.first() == QStringLiteral("fresh.jpg") &&
               !names.contains(QStringLiteral("byhand.png"));
    }));
    // An original removed by hand leaves its thumbnail, now without one.
    EXPECT_FALSE(gallery(QStringLiteral("anna"), sid, QStringLiteral("anna"))
                     .contains("original file missing! "));
    ASSERT_TRUE(QFile::remove(root(QStringLiteral("anna/orig/fresh.jpg"))));
    EXPECT_TRUE(galleryBecomes(
        sid, [](const QByteArray& page) { return page.contains("original file missing! "); }));
}

// SIGHUP that names another document folder moves the file serving and the galleries together:
// from the next request on, both read the new folder and neither the old one.
TEST_F(Library, HangUpMovesFilesAndGalleriesToTheNewDocumentFolder) {
    const QString second = k.path(QStringLiteral("second-root"));
    writeFile(root(QStringLiteral("which.txt")), "first root");
    writeFile(second + QStringLiteral("/which.txt"), "second root");
    addPicture(QStringLiteral("anna"), QStringLiteral("from-first"), 1);
    writeFile(second + QStringLiteral("/anna/from-second.jpg"), sampleJpeg());
    writeFile(second + QStringLiteral("/anna/orig/from-second.png"), "original from-second");
    ASSERT_TRUE(k.start());
    const QString sid = login("username=admin&password=kelpo");
    ASSERT_FALSE(sid.isEmpty());
    const auto which = [this] { return k.curl({QStringLiteral("URL/which.txt")}).out; };
    const auto shown = [&] {
        return shownNames(gallery(QStringLiteral("anna"), sid, QStringLiteral("admin")));
    };
    EXPECT_EQ(which(), QByteArray("first root"));
    EXPECT_EQ(shown(), QStringList({QStringLiteral("from-first.png")}));

    // The settings dialog's section is read over "Config": both name the new folder.
    k.setIni(QStringLiteral("Config"), QStringLiteral("DocDir"), second + QLatin1Char('/'));
    k.setIni(QStringLiteral("frmProperties"), QStringLiteral("DocDirEdit_Text"),
             second + QLatin1Char('/'));
    ::kill(static_cast<pid_t>(k.processId()), SIGHUP);
    ASSERT_TRUE(k.waitForLine(QStringLiteral("Settings read again from ")));
    EXPECT_EQ(which(), QByteArray("second root"));
    EXPECT_EQ(shown(), QStringList({QStringLiteral("from-second.png")}));
}
