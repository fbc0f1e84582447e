/*
 * Tests UserFolder, which confines paths to one user's folder under a web root even after symbolic
 * links are followed. It covers building from a single folder name, judging whether a path lies
 * inside, opening files, making folders and clearing a picture's paths that lead out. The fixture
 * builds anna's and carl's folders in a temporary root plus a file outside that root. It also
 * gives anna links of each kind: to her own file, into carl's folder, absolute to the outside
 * file, dangling, and folder links leading in and out.
 */
#include "library/userfolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace korvale::library {
namespace {

// Returns void because ASSERT_TRUE may only be used in a function returning void. It makes the
// parent folders first.
void writeFile(const QString& name, const QByteArray& bytes) {
    QDir().mkpath(name.left(name.lastIndexOf(QLatin1Char('/'))));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
    file.write(bytes);
}

QByteArray readBack(const QString& name) {
    QFile file(name);
    // A file that cannot be opened reads back as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// symlink stores the target as given, so a relative target resolves from the link's own folder,
// not the working folder.
void link(const QString& target, const QString& name) {
    QDir().mkpath(name.left(name.lastIndexOf(QLatin1Char('/'))));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()),
              0)
        << name.toStdString();
}

// anna's folder with links of every kind, carl's beside it, and a file outside the root.
class UserFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(base.isValid());
        writeFile(root("anna/orig/own.jpg"), "anna's");
        writeFile(root("carl/orig/secret.jpg"), "carl's");
        writeFile(base.filePath(QStringLiteral("outside.txt")), "outside");
        link(QStringLiteral("own.jpg"), root("anna/orig/inner.jpg"));
        link(QStringLiteral("../../carl/orig/secret.jpg"), root("anna/orig/secretlink.jpg"));
        link(base.filePath(QStringLiteral("outside.txt")), root("anna/orig/absolute.txt"));
        link(QStringLiteral("../carl"), root("anna/carldir"));
        link(QStringLiteral("orig"), root("anna/photos"));
        link(QStringLiteral("nowhere"), root("anna/orig/dangling.jpg"));
        // root("") ends in "wwwRoot/", the root that holds every user's folder.
        folder = UserFolder::of(root(""), QStringLiteral("anna"));
        ASSERT_TRUE(folder);
    }

    QString root(const char* relative) const {
        return base.filePath(QStringLiteral("wwwRoot/")) + QString::fromUtf8(relative);
    }

    QTemporaryDir base;
    std::optional<UserFolder> folder;
};

TEST(UserFolderOfTest, TakesOnlyOneFolderName) {
    // Anything but one folder name is refused: empty, dot names, separators of either kind, and a
    // drive-style colon.
    for (const char* name : {"", ".", "..", "anna/carl", "../etc", "a\\b", "C:x"}) {
        EXPECT_FALSE(UserFolder::of(QStringLiteral("/srv/www"), QString::fromLatin1(name))) << name;
    }
    const auto anna = UserFolder::of(QStringLiteral("/srv/www/"), QStringLiteral("anna"));
    ASSERT_TRUE(anna);
    // Paths end in '/', and a root given with a trailing slash does not double it.
    EXPECT_EQ(anna->path(), QStringLiteral("/srv/www/anna/"));
    EXPECT_EQ(anna->origFolder(), QStringLiteral("/srv/www/anna/orig/"));
    EXPECT_EQ(anna->sizedFolder(), QStringLiteral("/srv/www/anna/.sized/"));
    EXPECT_EQ(anna->trashFolder(), QStringLiteral("/srv/www/anna/.trash/"));
    // places turns backslashes into separators and puts orig under the subfolder.
    EXPECT_EQ(anna->places(QStringLiteral("trip\\day1")).origFolder,
              QStringLiteral("/srv/www/anna/trip/day1/orig/"));
}

TEST_F(UserFolderTest, HoldsWhatLiesInsideOnceLinksAreFollowed) {
    struct Case {
        const char* path;
        bool held;
    };
    // Paths are judged after links are followed: inner.jpg and photos lead back inside, while
    // secretlink, absolute and carldir lead out. A path not there yet is held when its folders lie
    // inside, even unmade ones, but a dangling link is refused.
    const Case cases[] = {
        {"anna/orig/own.jpg", true},         {"anna/orig/inner.jpg", true},
        {"anna/orig/new.jpg", true},  // not there yet: by its folder
        {"anna/new/folder/x.jpg", true},     {"anna/photos/own.jpg", true},
        {"anna/orig/secretlink.jpg", false}, {"anna/orig/absolute.txt", false},
        {"anna/orig/dangling.jpg", false},   {"anna/carldir", false},
        {"anna/carldir/orig/", false},       {"anna/carldir/orig/new.jpg", false},
        {"carl/orig/secret.jpg", false},     {"anna/../carl/orig/secret.jpg", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(folder->holds(root(c.path)), c.held) << c.path;
    }
    // A relative path is taken from anna's folder, so carldir/orig lies in carl's folder.
    EXPECT_TRUE(folder->holds(QStringLiteral("orig/own.jpg")));
    EXPECT_FALSE(folder->holds(QStringLiteral("carldir/orig")));
}

TEST_F(UserFolderTest, OpensNothingThroughALinkThatLeadsOut) {
    struct Case {
        const char* path;
        bool opens;
    };
    // Opening succeeds only for files that lie inside once links are followed, and fileSize has a
    // value for exactly those.
    const Case cases[] = {
        {"anna/orig/own.jpg", true},       {"anna/orig/inner.jpg", true},
        {"anna/photos/own.jpg", true},     {"anna/orig/secretlink.jpg", false},
        {"anna/orig/absolute.txt", false}, {"anna/carldir/orig/secret.jpg", false},
        {"carl/orig/secret.jpg", false},
    };
    for (const Case& c : cases) {
        const int fd = folder->open(root(c.path), O_RDWR);
        EXPECT_EQ(fd >= 0, c.opens) << c.path;
        if (fd >= 0) {
            ::close(fd);
        }
        EXPECT_EQ(folder->fileSize(root(c.path)).has_value(), c.opens) << c.path;
    }
    // Made through a link that leads out: refused, nothing made there.
    const int made = folder->open(root("anna/carldir/orig/new.jpg"), O_WRONLY | O_CREAT, 0644);
    // Creating through carldir must fail, leaving no file in carl's orig folder and his secret
    // untouched.
    EXPECT_LT(made, 0);
    EXPECT_FALSE(QFile::exists(root("carl/orig/new.jpg")));
    EXPECT_EQ(readBack(root("carl/orig/secret.jpg")), "carl's");
}

TEST_F(UserFolderTest, MakesFoldersOnlyInside) {
    // makeFolder makes every missing level, here trip and orig, as long as it stays inside.
    EXPECT_TRUE(folder->makeFolder(root("anna/trip/orig")));
    EXPECT_TRUE(QDir(root("anna/trip/orig")).exists());
    EXPECT_FALSE(folder->makeFolder(root("anna/carldir/made")));
    EXPECT_FALSE(QDir(root("carl/made")).exists());
    // A user folder that is not there yet is made with it.
    const auto bert = UserFolder::of(root(""), QStringLiteral("bert"));
    ASSERT_TRUE(bert);
    // bert's folder does not exist yet, so making its orig folder makes bert's folder too.
    EXPECT_TRUE(bert->makeFolder(bert->origFolder()));
    EXPECT_TRUE(QDir(root("bert/orig")).exists());
}

TEST_F(UserFolderTest, KeepsAPicturesFilesInside) {
    // This link leads into carl's folder, so the screen path running through it is cleared while
    // the other paths stay.
    link(QStringLiteral("../../carl"), root("anna/.sized/screen"));
    GalleryPicture picture;
    picture.kind = GalleryPictureKind::Thumbnail;
    picture.source = root("anna/orig/own.jpg");
    picture.out = root("anna/own.jpg");
    picture.screen = root("anna/.sized/screen/own.jpg.jpg");
    picture.doubleHeight = root("anna/.sized/double/own.jpg.jpg");
    folder->keepInside(picture);
    EXPECT_EQ(picture.out, root("anna/own.jpg"));
    EXPECT_TRUE(picture.screen.isEmpty());
    EXPECT_EQ(picture.doubleHeight, root("anna/.sized/double/own.jpg.jpg"));

    // When the source itself leads out, keepInside drops the whole picture: kind None and no
    // output path.
    picture.source = root("anna/orig/secretlink.jpg");
    folder->keepInside(picture);
    EXPECT_EQ(picture.kind, GalleryPictureKind::None);
    EXPECT_TRUE(picture.out.isEmpty());
}

}  // namespace
}  // namespace korvale::library
