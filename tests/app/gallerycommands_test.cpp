// The operator's picture commands through the program: --make-thumbnail for one picture, and
// --rebuild-gallery for originals that reached an orig folder by other means.
#include "apptestsupport.h"
#include "korvaleprocess.h"

#include <QColor>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using CommandRun = KorvaleProcess::Result;

// A picture with a left half of one colour and a right half of another.
QImage halves(int width, int height, const QColor& left, const QColor& right) {
    // The whole picture is filled with the right colour, then columns 0 to width/2 - 1 are painted
    // over. For an odd width the right half gets the extra column; for 1024 the left is columns 0
    // to 511.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(right);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            image.setPixelColor(x, y, left);
        }
    }
    return image;
}

// Parent folders are made first because QImage::save does not create them. The ASSERT in this void
// helper ends only the helper, not the calling test.
void savePicture(const QImage& image, const QString& fileName, const char* format) {
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    ASSERT_TRUE(image.save(fileName, format)) << fileName.toStdString();
}

// ffmpeg's lavfi source makes a two-second 320x240 solid blue clip at 10 frames a second, so
// ffmpeg must be on the PATH. QProcess::execute returns -2 when the program cannot start and -1
// when it crashes, and either fails the 0 check.
void makeVideo(const QString& fileName) {
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                           QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("color=c=blue:size=320x240:rate=10:duration=2"),
                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                           QStringLiteral("-y"), fileName}),
        0);
}

// The loose thresholds leave room for the colour shifts of JPEG compression.
bool isRed(const QColor& c) {
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

bool isBlue(const QColor& c) {
    return c.blue() > 180 && c.red() < 60 && c.green() < 60;
}

}  // namespace

// A 1024x768 picture scaled to the default height of 128 gives 1024 * 128 / 768 = 170.67 columns,
// and 170 is expected, so the width is taken down, not rounded. At height 64 the same arithmetic
// gives 85.33, so 85 is expected.
TEST(GalleryCommands, MakeThumbnailWritesThePictureAnUploadGets) {
    KorvaleProcess k;  // a scratch folder
    const QString picture = k.path(QStringLiteral("wide.png"));
    savePicture(halves(1024, 768, Qt::red, Qt::blue), picture, "PNG");

    const QString out = k.path(QStringLiteral("wide.jpg"));
    const CommandRun made =
        KorvaleProcess::command({QStringLiteral("--make-thumbnail"), picture, out});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QImage thumbnail(out, "JPEG");
    ASSERT_EQ(thumbnail.size(), QSize(170, 128));
    // Column 20 lies well inside the roughly 85 red columns and column 150 inside the blue ones;
    // row 64 is the middle.
    EXPECT_TRUE(isRed(thumbnail.pixelColor(20, 64)))
        << thumbnail.pixelColor(20, 64).name().toStdString();
    EXPECT_TRUE(isBlue(thumbnail.pixelColor(150, 64)));

    const QString low = k.path(QStringLiteral("low.jpg"));
    const CommandRun lower =
        KorvaleProcess::command({QStringLiteral("--make-thumbnail"), picture, low,
                                 QStringLiteral("--height"), QStringLiteral("64")});
    ASSERT_EQ(lower.exitCode, 0) << lower.err.toStdString();
    EXPECT_EQ(QImage(low, "JPEG").size(), QSize(85, 64));
}

TEST(GalleryCommands, MakeThumbnailRefusesWhatItCannotMake) {
    KorvaleProcess k;
    const QString picture = k.path(QStringLiteral("photo.jpg"));
    savePicture(halves(400, 300, Qt::red, Qt::blue), picture, "JPEG");
    QByteArray bytes = KorvaleProcess::readFile(picture);
    const QString damaged = k.path(QStringLiteral("damaged.jpg"));
    // The first 40 bytes of a real JPEG: a valid start with no picture data after it.
    writeFile(damaged, bytes.left(40));

    // Exit code 1 is expected where the work itself fails, and 2 where the arguments are refused
    // as usage. The message only has to be a substring of stderr.
    struct Case {
        const char* what;
        QStringList arguments;
        int exitCode;
        const char* message;
    };
    const QString out = k.path(QStringLiteral("out.jpg"));
    const Case cases[] = {
        {"a damaged JPEG",
         {QStringLiteral("--make-thumbnail"), damaged, out},
         1,
         "Unable to read the picture"},
        {"no such picture",
         {QStringLiteral("--make-thumbnail"), k.path(QStringLiteral("none.png")), out},
         1,
         "Unable to read the picture"},
        {"height 0",
         {QStringLiteral("--make-thumbnail"), picture, out, QStringLiteral("--height"),
          QStringLiteral("0")},
         1,
         "must be above 0"},
        {"a height that is not a number",
         {QStringLiteral("--make-thumbnail"), picture, out, QStringLiteral("--height"),
          QStringLiteral("tall")},
         2,
         "usage"},
        {"no output named", {QStringLiteral("--make-thumbnail"), picture}, 2, "usage"},
        {"an output folder that is not there",
         {QStringLiteral("--make-thumbnail"), picture, k.path(QStringLiteral("no/such/out.jpg"))},
         1,
         "Unable to write"},
    };
    // The check on out holds after every row, so no refused or failed run may leave even a partial
    // file at that path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandRun run = KorvaleProcess::command(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
}

// anna's orig folder mixes endings in upper and lower case, a video, a text file, a fake JPEG, and
// a picture whose thumbnail already exists. bob's picture checks that naming a user keeps the run
// to that user.
TEST(GalleryCommands, RebuildGalleryMakesWhatIsMissingAndKeepsWhatIsThere) {
    KorvaleProcess k;
    const QString root = k.path(QStringLiteral("WebServData/wwwRoot/"));
    savePicture(halves(300, 200, Qt::red, Qt::blue), root + QStringLiteral("anna/orig/beach.PNG"),
                "PNG");
    savePicture(halves(200, 200, Qt::red, Qt::blue),
                root + QStringLiteral("anna/orig/IMG_0001.jpeg"), "JPEG");
    makeVideo(root + QStringLiteral("anna/orig/clip.mp4"));
    writeFile(root + QStringLiteral("anna/orig/notes.txt"), "not a picture");
    // The bytes open with a JPEG signature, so the file is tried as a picture and counted as
    // failed, where notes.txt is passed over without a count.
    writeFile(root + QStringLiteral("anna/orig/broken.jpg"), "\xFF\xD8\xFF\xE0 not a JPEG");
    // A picture that is there already is left as it is.
    savePicture(halves(64, 64, Qt::red, Qt::blue), root + QStringLiteral("anna/orig/kept.jpg"),
                "JPEG");
    // These placeholder bytes show whether the rebuild wrote over an existing thumbnail; they must
    // still be there after the run.
    writeFile(root + QStringLiteral("anna/kept.jpg"), "the thumbnail made earlier");
    savePicture(halves(90, 60, Qt::red, Qt::blue), root + QStringLiteral("bob/orig/dog.bmp"),
                "BMP");

    const CommandRun anna =
        KorvaleProcess::command({QStringLiteral("--base"), k.base(),
                                 QStringLiteral("--rebuild-gallery"), QStringLiteral("anna")});
    // A single failed picture makes the exit code 1 even though three others were made.
    EXPECT_EQ(anna.exitCode, 1) << "the broken picture is a failure";
    const QString annaOut = QString::fromUtf8(anna.out);
    // The count of 4 covers only pictures to make; kept.jpg and notes.txt are not counted. The
    // expected order is the byte order of the output names, with IMG_ ahead of lowercase. Every
    // ending, including .PNG and .jpeg, gives a stem plus ".jpg".
    for (const char* line : {"[1/4] anna/IMG_0001.jpg", "[2/4] anna/beach.jpg",
                             "[3/4] anna/broken.jpg: failed: ", "[4/4] anna/clip.jpg",
                             "Made 3 gallery pictures in 1 user folder; 1 failed."}) {
        EXPECT_TRUE(annaOut.contains(QLatin1StringView(line))) << line << "\n"
                                                               << anna.out.toStdString();
    }
    // 300x200 at height 128 is 192x128, and the square 200x200 is 128x128.
    EXPECT_EQ(QImage(root + QStringLiteral("anna/beach.jpg"), "JPEG").size(), QSize(192, 128));
    EXPECT_EQ(QImage(root + QStringLiteral("anna/IMG_0001.jpg"), "JPEG").size(), QSize(128, 128));
    const QImage still(root + QStringLiteral("anna/clip.jpg"), "JPEG");
    ASSERT_EQ(still.size(), QSize(220, 128));
    // The still's size is fixed by the expected value. Its centre, (110, 64), must show the clip's
    // blue.
    EXPECT_TRUE(isBlue(still.pixelColor(110, 64)));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("anna/broken.jpg")));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("anna/notes.jpg")));
    EXPECT_EQ(KorvaleProcess::readFile(root + QStringLiteral("anna/kept.jpg")),
              "the thumbnail made earlier");
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("bob/dog.jpg"))) << "only anna's folder";

    // Every user folder: what is there now is not made again; bob's picture is.
    const CommandRun all = KorvaleProcess::command(
        {QStringLiteral("--base"), k.base(), QStringLiteral("--rebuild-gallery")});
    // Now only the broken picture, which still fails, and bob's dog need making; anna's earlier
    // outputs are left out of the count. 90x60 at height 128 gives 192x128.
    EXPECT_EQ(all.exitCode, 1);
    const QString allOut = QString::fromUtf8(all.out);
    EXPECT_TRUE(allOut.contains(QStringLiteral("[1/2] anna/broken.jpg: failed: ")))
        << allOut.toStdString();
    EXPECT_TRUE(allOut.contains(QStringLiteral("[2/2] bob/dog.jpg"))) << allOut.toStdString();
    EXPECT_TRUE(
        allOut.contains(QStringLiteral("Made 1 gallery picture in 2 user folders; 1 failed.")))
        << allOut.toStdString();
    EXPECT_EQ(QImage(root + QStringLiteral("bob/dog.jpg"), "JPEG").size(), QSize(192, 128));

    // With the broken original gone, nothing is left to make, so the run succeeds and reports that
    // 0 were made.
    QFile::remove(root + QStringLiteral("anna/orig/broken.jpg"));
    const CommandRun nothing = KorvaleProcess::command(
        {QStringLiteral("--base"), k.base(), QStringLiteral("--rebuild-gallery")});
    EXPECT_EQ(nothing.exitCode, 0) << nothing.err.toStdString();
    EXPECT_TRUE(nothing.out.contains("Made 0 gallery pictures in ")) << nothing.out.toStdString();
}

// An operator who runs the rebuild as root on a service's folders leaves nothing the service's
// own user cannot replace or delete: what it makes takes the user folder's owner.
TEST(GalleryCommands, RebuildGalleryAsRootLeavesTheFolderOwnersFiles) {
    // Handing files to another owner with chown needs root, so other users skip this test.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    // Numeric ids are used, so the test does not depend on looking up an account by name.
    constexpr uid_t kOwner = 65534;  // "nobody"
    constexpr gid_t kGroup = 65534;
    KorvaleProcess k;
    const QString anna = k.path(QStringLiteral("WebServData/wwwRoot/anna"));
    savePicture(halves(300, 200, Qt::red, Qt::blue), anna + QStringLiteral("/orig/beach.png"),
                "PNG");
    // The user folder, its orig folder and the original are all given to kOwner before the run.
    for (const QString& path :
         {anna, anna + QStringLiteral("/orig"), anna + QStringLiteral("/orig/beach.png")}) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOwner, kGroup), 0);
    }
    const CommandRun run = KorvaleProcess::command(
        {QStringLiteral("--base"), k.base(), QStringLiteral("--rebuild-gallery")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Every file and folder the rebuild makes, the .sized folders included, must carry the user
    // folder's owner and group, not root's.
    for (const char* made :
         {"/beach.jpg", "/.sized", "/.sized/screen", "/.sized/screen/beach.png.jpg",
          "/.sized/double", "/.sized/double/beach.png.jpg"}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(anna + QLatin1StringView(made)).constData(), &info), 0)
            << made;
        EXPECT_EQ(info.st_uid, kOwner) << made;
        EXPECT_EQ(info.st_gid, kGroup) << made;
    }
}

TEST(GalleryCommands, RebuildGalleryRefusesFoldersThatAreNotUsers) {
    KorvaleProcess k;
    writeFile(k.path(QStringLiteral("outside/orig/x.png")), "not looked at");
    // The list holds a path that climbs out of wwwRoot, an absolute path, and a name with no
    // folder under wwwRoot. Each must fail with exit 1 and a message, and the check after the loop
    // shows that nothing was made from outside/orig.
    for (const QString& user :
         {QStringLiteral("../../outside"), QStringLiteral("/tmp"), QStringLiteral("nobody")}) {
        SCOPED_TRACE(user.toStdString());
        const CommandRun run = KorvaleProcess::command(
            {QStringLiteral("--base"), k.base(), QStringLiteral("--rebuild-gallery"), user});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_FALSE(run.err.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(k.path(QStringLiteral("outside/x.jpg"))));
}
