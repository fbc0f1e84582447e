/*
 * Tests the file helpers behind the gallery. They cover finding a thumbnail's original in the orig
 * folder by trying a fixed list of endings, Base64 encoding of buffers and whole files, and
 * listing a folder's thumbnails and its sub-folders. Each test builds its files in a fresh
 * temporary folder with writeFile, so cases never see each other's files.
 */
#include "library/galleryfiles.h"
#include "library/galleryrows.h"
#include "library/libraryerror.h"

#include "fixtures.h"

#include <QRandomGenerator>

namespace korvale::library {
namespace {

using testing::writeFile;

// One row of the table in TriesTheEndingsInOrder; label is printed when its check fails.
struct OriginalCase {
    const char* label;
    QStringList present;  // names in the orig folder
    const char* thumbnail;
    const char* expected;  // found name, or the thumbnail's own name when none
};

// From the cases: mpg comes before avi, avi before jpg, jpg before png, and ico last, while gif is
// found ahead of jpeg and mov. The stem runs to the last dot, and case is ignored but an exact
// spelling is preferred. With no match, the thumbnail's own name under orig comes back.
TEST(FindOriginalFileTest, TriesTheEndingsInOrder) {
    const OriginalCase cases[] = {
        {"avi before jpg", {"beach.jpg", "beach.avi"}, "beach.jpg", "beach.avi"},
        {"jpg before png", {"beach.png", "beach.jpg"}, "beach.jpg", "beach.jpg"},
        {"mpg first of all", {"clip.ico", "clip.mpeg", "clip.mpg"}, "clip.jpg", "clip.mpg"},
        {"last ending", {"icon.ico"}, "icon.jpg", "icon.ico"},
        {"none", {"other.avi", "beach.txt"}, "beach.jpg", "beach.jpg"},
        {"phone endings after the classic ones",
         {"beach.mov", "beach.jpeg", "beach.gif"},
         "beach.jpg",
         "beach.gif"},
        {"a phone's video", {"clip.mp4"}, "clip.jpg", "clip.mp4"},
        {"stem from last dot", {"a.b.png", "a.png"}, "a.b.jpg", "a.b.png"},
        {"upper-case upload", {"photo.PNG"}, "photo.jpg", "photo.PNG"},
        {"exact spelling wins", {"photo.PNG", "photo.png"}, "photo.jpg", "photo.png"},
        {"upper-case thumbnail", {"movie.AVI"}, "movie.JPG", "movie.AVI"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        // The thumbnail path handed over already points into orig, and a found original keeps that
        // folder.
        const QString orig = dir.filePath(QStringLiteral("orig/"));
        for (const QString& name : c.present) {
            writeFile(orig + name, "x");
        }
        const QString expected = orig + QLatin1String(c.expected);
        EXPECT_EQ(findOriginalFile(orig + QLatin1String(c.thumbnail), originalExtensions()),
                  expected)
            << c.label;
    }
}

TEST(FindOriginalFileTest, MissingFolderGivesTheNameItself) {
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("nowhere/orig/beach.jpg"));
    EXPECT_EQ(findOriginalFile(name, originalExtensions()), name);
}

TEST(Base64Test, MatchesTheStandardEncodingForEveryTailLength) {
    QByteArray bytes;
    // Sizes 0 through 69 cover every remainder modulo 3, and so every padding case, many times
    // over; the bytes are random, so each run checks different content.
    for (int size = 0; size < 70; ++size) {
        QByteArray out = "prefix";
        appendBase64(out, bytes);
        EXPECT_EQ(out, "prefix" + bytes.toBase64()) << size;
        bytes += char(QRandomGenerator::global()->bounded(256));
    }
}

TEST(Base64Test, EncodesAWholeFileOnOneLine) {
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("p.jpg"));
    const QByteArray jpeg = testing::sampleJpeg();
    ASSERT_FALSE(jpeg.isEmpty());
    writeFile(name, jpeg);
    const QByteArray encoded = fileAsBase64(name);
    EXPECT_FALSE(encoded.contains('\n'));
    EXPECT_EQ(QByteArray::fromBase64(encoded), jpeg);
}

TEST(Base64Test, UnreadableFileThrows) {
    QTemporaryDir dir;
    EXPECT_THROW(fileAsBase64(dir.filePath(QStringLiteral("gone.jpg"))), LibraryError);
}

TEST(ListingTest, ThumbnailsAreTheJpgFilesOfTheFolderItself) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("bob/"));
    for (const char* name : {"a.jpg", "B.JPG", "c.Jpg", "d.jpeg", "e.png", "jpg", "orig/f.jpg"}) {
        writeFile(folder + QLatin1String(name), "x");
    }
    // A directory whose name ends in .jpg must not be listed as a thumbnail.
    QDir().mkpath(folder + QStringLiteral("g.jpg"));  // a folder, not a thumbnail
    QStringList names = thumbnailNames(folder);
    names.sort();
    // Only names ending in .jpg, in any case, are listed. d.jpeg, e.png, the bare name jpg, the
    // folder g.jpg and the file under orig are left out.
    EXPECT_EQ(names, (QStringList{"B.JPG", "a.jpg", "c.Jpg"}));
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(thumbnailNames(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(ListingTest, SubFoldersOneLevelDeep) {
    QTemporaryDir dir;
    for (const char* name : {"alice/orig", "bob", "Bob Smith/x", ".hidden"}) {
        QDir(dir.path()).mkpath(QLatin1String(name));
    }
    writeFile(dir.filePath(QStringLiteral("file.txt")), "x");
    QStringList names = subFolderNames(dir.path());
    names.sort();
    // Hidden folders count and names with blanks stay whole. The orig and x folders one level
    // further down and the plain file are not listed.
    EXPECT_EQ(names, (QStringList{".hidden", "Bob Smith", "alice", "bob"}));
}

}  // namespace
}  // namespace korvale::library
