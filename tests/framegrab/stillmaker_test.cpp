#include "framegrab/stillmaker.h"
#include "fixturevideos.h"
#include "framegrab/framegraberror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace korvale::framegrab {
namespace {

using testing::colourDistance;
using testing::fixture;
using testing::meanColour;
using testing::scratchDir;

constexpr int kJpegTolerance = 40;
constexpr int kVideoTolerance = 24;
const QColor kSkyBlue(166, 202, 240);
const QRect kWholeCanvas(0, 0, StillCanvas::kWidth, StillCanvas::kHeight);

QImage readStill(const QString& path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    // JPEG data whatever the name says.
    EXPECT_EQ(QImageReader::imageFormat(path), "jpeg") << path.toStdString();
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

QString freshStillPath() {
    return QDir(scratchDir()).filePath(QStringLiteral("still.jpg"));
}

// Makes the still of `video` into a fresh folder and returns the written still's path.
QString make(StillMaker& maker, const QString& video) {
    const QString still = freshStillPath();
    EXPECT_EQ(maker.make(video, still), StillMaker::Result::Written);
    return still;
}

// The still is JPEG data of the canvas's size, also under a name that says nothing of its kind
// (the writer is chosen by the program, not by the name's ending).
TEST(StillMakerTest, StillIsJpegDataWhateverItsName) {
    StillMaker maker;
    const QString still = QDir(scratchDir()).filePath(QStringLiteral("still.bin"));
    ASSERT_EQ(maker.make(fixture("wide.tga"), still), StillMaker::Result::Written);
    QFile file(still);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(3).startsWith("\xFF\xD8\xFF"));
    EXPECT_EQ(readStill(still).size(), QSize(StillCanvas::kWidth, StillCanvas::kHeight));
}

// --- The picture from the middle -------------------------------------------------------------

struct MiddleCase {
    const char* video;
};

class MiddleOfVideoTest : public ::testing::TestWithParam<MiddleCase> {};

// The first picture at or after 5 s: the first blue one.
TEST_P(MiddleOfVideoTest, TenSecondsGiveThePictureAtFiveSeconds) {
    StillMaker maker;
    const QString still = make(maker, fixture(GetParam().video));

    // 160x90 is drawn 220x124 with 2-pixel bands.
    const QImage canvas = maker.lastPicture();
    EXPECT_LE(colourDistance(meanColour(canvas, QRect(0, 2, 220, 124)), testing::kSecondHalf),
              kVideoTolerance);
    const QImage written = readStill(still);
    ASSERT_EQ(written.size(), QSize(220, 128));
    EXPECT_LE(colourDistance(meanColour(written, QRect(20, 20, 180, 88)), testing::kSecondHalf),
              kJpegTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, MiddleOfVideoTest,
    ::testing::Values(MiddleCase{"ten.mpg"}, MiddleCase{"ten.mpeg"}, MiddleCase{"ten.avi"},
                      MiddleCase{"ten.mp4"}),
    [](const auto& info) {
        return QString::fromLatin1(info.param.video).replace('.', '_').toStdString();
    });

// --- Fitted drawing ---------------------------------------------------------------------------

struct FitCase {
    const char* video;
    QRect picture;  // where the picture lands; the rest stays sky blue
};

class FittedDrawingTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FittedDrawingTest, PictureFillsItsRectangleAndBandsStaySkyBlue) {
    StillMaker maker;
    const QString still = make(maker, fixture(GetParam().video));
    const QImage canvas = maker.lastPicture();
    const QRect picture = GetParam().picture;

    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const QColor pixel = canvas.pixelColor(x, y);
            if (picture.contains(x, y)) {
                ASSERT_LE(colourDistance(pixel, testing::kPlain), kVideoTolerance)
                    << "picture pixel " << x << "," << y;
            } else {
                ASSERT_EQ(pixel, kSkyBlue) << "band pixel " << x << "," << y;
            }
        }
    }
    // The JPEG keeps the layout: look inside the bands and inside the picture.
    const QImage written = readStill(still);
    const QRect inner = picture.adjusted(2, 2, -2, -2);
    EXPECT_LE(colourDistance(meanColour(written, inner), testing::kPlain), kJpegTolerance);
    if (picture.left() > 0) {
        EXPECT_LE(
            colourDistance(meanColour(written, QRect(0, 0, picture.left() - 4, 128)), kSkyBlue),
            kJpegTolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FittedDrawingTest,
    ::testing::Values(
        // (128 - 1080 / (1920 / 220)) / 2 = 2.125 -> 2
        FitCase{"hd.mp4", QRect(0, 2, 220, 124)},
        // 4:3: (220 - 160 / (120 / 128)) / 2 = 24.67 -> 25 at each side
        FitCase{"four3.avi", QRect(25, 0, 170, 128)},
        // (220 - 171) / 2 = 24.5: the half goes to the even 24
        FitCase{"wide.tga", QRect(24, 0, 172, 128)},
        // (128 - 123) / 2 = 2.5 -> 2
        FitCase{"flat.tga", QRect(0, 2, 220, 124)}),
    [](const auto& info) {
        return QString::fromLatin1(info.param.video).replace('.', '_').toStdString();
    });

TEST(StillMakerTest, StillPictureShowsItsPicture) {
    StillMaker maker;
    make(maker, fixture("wide.tga"));
    EXPECT_TRUE(maker.lastHadVideo());
    EXPECT_TRUE(maker.lastHasPicture());
}

TEST(StillMakerTest, AudioOnlyGivesAnAllSkyBlueStill) {
    StillMaker maker;
    const QString still = make(maker, fixture("audio.mp2"));
    EXPECT_FALSE(maker.lastHadVideo());
    EXPECT_FALSE(maker.lastHasPicture());
    EXPECT_EQ(meanColour(maker.lastPicture(), kWholeCanvas), kSkyBlue);
    const QImage written = readStill(still);
    ASSERT_EQ(written.size(), QSize(220, 128));
    EXPECT_LE(colourDistance(meanColour(written, kWholeCanvas), kSkyBlue), 4);
}

// --- Files without a duration --------------------------------------------------------------

class NoDurationTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NoDurationTest, TheFirstPictureIsWritten) {
    StillMaker maker;
    const QString still = make(maker, fixture(GetParam()));
    EXPECT_LE(
        colourDistance(meanColour(readStill(still), QRect(20, 20, 180, 88)), testing::kFirstHalf),
        kJpegTolerance);
}

INSTANTIATE_TEST_SUITE_P(Files, NoDurationTest, ::testing::Values("nodur.mkv", "nodur.mp4"),
                         [](const auto& info) {
                             return QString::fromLatin1(info.param).replace('.', '_').toStdString();
                         });

// --- Two or three steps: the middle is one step on ---------------------------------------------

class FewStepsTest : public ::testing::TestWithParam<std::pair<const char*, int>> {};

// The sound makes the file 2 s long: a seek to a third or half of that would find no picture and
// leave the first (red) one; stepping on shows the second (lime) one.
TEST_P(FewStepsTest, MiddleDecodesTheNextPictureInsteadOfSeeking) {
    StillMaker maker;
    const QString still = make(maker, fixture(GetParam().first));
    EXPECT_LE(
        colourDistance(meanColour(readStill(still), QRect(20, 20, 180, 88)), testing::kMiddleFrame),
        kJpegTolerance);
}

INSTANTIATE_TEST_SUITE_P(Steps, FewStepsTest,
                         ::testing::Values(std::pair{"steps2.mp4", 2}, std::pair{"steps3.mp4", 3}),
                         [](const auto& info) {
                             return "max" + std::to_string(info.param.second);
                         });

// --- Later grabs ---------------------------------------------------------------------------

TEST(StillMakerTest, LaterStillsStartFromAnEmptyCanvas) {
    StillMaker maker;
    make(maker, fixture("ten.avi"));

    // A file without duration after one with: its first picture.
    const QString still = make(maker, fixture("nodur.mkv"));
    EXPECT_LE(
        colourDistance(meanColour(readStill(still), QRect(20, 20, 180, 88)), testing::kFirstHalf),
        kJpegTolerance);

    // The bands of the earlier 160x90 pictures do not survive into a 4:3 one.
    make(maker, fixture("four3.avi"));
    EXPECT_EQ(maker.lastPicture().pixelColor(5, 64), kSkyBlue);
    EXPECT_LE(colourDistance(maker.lastPicture().pixelColor(110, 1), testing::kPlain),
              kVideoTolerance);
}

// --- Failures ---------------------------------------------------------------------------------

QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = QDir(scratchDir()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

QByteArray fixtureBytes(const char* name) {
    QFile file(fixture(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

QByteArray scrambled(QByteArray bytes, qsizetype from, qsizetype to) {
    quint32 seed = 12345;
    for (qsizetype i = from; i < std::min(to, bytes.size()); ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

TEST(StillMakerTest, MissingVideoWritesNothing) {
    StillMaker maker;
    const QString still = freshStillPath();
    EXPECT_EQ(maker.make(QDir(scratchDir()).filePath("none.avi"), still),
              StillMaker::Result::NoSuchFile);
    EXPECT_FALSE(QFile::exists(still));
}

TEST(StillMakerTest, UnreadableVideoLeavesAnExistingStillAlone) {
    StillMaker maker;
    const QString video = writeFile("junk.avi", QByteArray(5000, '\x5a'));
    const QString stillPath = writeFile("still.jpg", "earlier still");
    EXPECT_EQ(maker.make(video, stillPath), StillMaker::Result::CannotOpen);
    QFile still(stillPath);
    ASSERT_TRUE(still.open(QIODevice::ReadOnly));
    EXPECT_EQ(still.readAll(), "earlier still");
    EXPECT_EQ(QDir(QFileInfo(stillPath).path()).entryList(QDir::Files).size(), 1);
}

// A few KiB that declare pictures of 8192 x 8192 are refused on what the file declares: no
// picture of that size is decoded and nothing is written.
TEST(StillMakerTest, PicturesBeyondTheBoundAreRefusedUndecoded) {
    const QString video = fixture("huge.mp4");
    StillMaker maker;
    const QString still = freshStillPath();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(maker.make(video, still), StillMaker::Result::TooLarge);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_FALSE(QFile::exists(still));
    EXPECT_TRUE(maker.openError().contains(QStringLiteral("8192 × 8192")))
        << maker.openError().toStdString();
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak";
    // The maker is not left in a state that spoils the next still.
    EXPECT_EQ(maker.make(fixture("four3.avi"), still), StillMaker::Result::Written);
}

struct DamageCase {
    const char* name;
    const char* source;
    double keep;        // share of the source kept (truncation)
    double scrambleAt;  // share where scrambling starts; 1 for none
};

class DamagedVideoTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedVideoTest, WritesAWholeStillOrNothing) {
    const DamageCase& c = GetParam();
    QByteArray bytes = fixtureBytes(c.source);
    const auto size = bytes.size();
    bytes = scrambled(bytes, qsizetype(size * c.scrambleAt), size);
    bytes.truncate(qsizetype(size * c.keep));
    StillMaker maker;
    const QString video = writeFile(QString::fromLatin1(c.name), bytes);
    const QString still = freshStillPath();
    EXPECT_NO_THROW(maker.make(video, still));
    if (QFile::exists(still)) {
        EXPECT_EQ(readStill(still).size(), QSize(220, 128));
    }
    // Only the still itself, never a temporary file, is left behind.
    EXPECT_LE(QDir(QFileInfo(still).path()).entryList(QDir::Files).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedVideoTest,
    ::testing::Values(
        DamageCase{"empty.mpg", "ten.mpg", 0.0, 1.0}, DamageCase{"head.mpg", "ten.mpg", 0.01, 1.0},
        DamageCase{"half.mpeg", "ten.mpeg", 0.5, 1.0}, DamageCase{"half.mp4", "ten.mp4", 0.5, 1.0},
        DamageCase{"noisy.avi", "ten.avi", 1.0, 0.3}, DamageCase{"noisy.mp4", "ten.mp4", 1.0, 0.1},
        DamageCase{"noisy.mpg", "ten.mpg", 1.0, 0.02},
        DamageCase{"noise.avi", "ten.avi", 1.0, 0.0}),
    [](const auto& info) {
        return QString::fromLatin1(info.param.name).replace('.', '_').toStdString();
    });

// An upload that is a playlist or a list of files must not bring in the pictures of other files
// (another user's videos).
TEST(StillMakerTest, FilesNamingOtherFilesAreNotOpened) {
    const QString video = fixture("ten.avi");
    const QString folder = QFileInfo(video).path();
    const struct {
        const char* name;
        QByteArray text;
    } lists[] = {
        {"list.avi", "ffconcat version 1.0\nfile ten.avi\n"},
        {"play.mpg", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + video.toUtf8() +
                         "\n#EXT-X-ENDLIST\n"},
    };
    for (const auto& list : lists) {
        StillMaker maker;
        const QString listPath = QDir(folder).filePath(QString::fromLatin1(list.name));
        QFile file(listPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(list.text);
        file.close();
        const QString still = freshStillPath();
        EXPECT_EQ(maker.make(listPath, still), StillMaker::Result::CannotOpen) << list.name;
        EXPECT_FALSE(QFile::exists(still)) << list.name;
    }
}

TEST(StillMakerTest, MissingTargetFolderReachesTheCallerAfterTheVideoIsClosed) {
    StillMaker maker;
    const QString unwritable = QDir(scratchDir()).filePath("no-such-folder/still.jpg");
    try {
        maker.make(fixture("ten.avi"), unwritable);
        FAIL() << "the write failure did not reach the caller";
    } catch (const FrameGrabError& error) {
        EXPECT_NE(std::string(error.what()).find("no-such-folder"), std::string::npos);
    }
    EXPECT_FALSE(QFile::exists(unwritable));
    // The decoder was closed: the next still opens and writes as usual.
    const QString still = make(maker, fixture("ten.avi"));
    EXPECT_EQ(readStill(still).size(), QSize(220, 128));
}

}  // namespace
}  // namespace korvale::framegrab
