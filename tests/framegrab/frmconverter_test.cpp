/*
 * Tests FrmConverter end to end on the generated fixture media. Each test sets FFileName and
 * FFileFrame, runs btnAddClick() or grab(), then inspects the FrmOption behind option() and the
 * JPEG still on disk. The cases cover which picture is taken as the middle of a file and how
 * pictures of each shape are fitted into the 220x128 canvas with sky blue bands. They also cover
 * files without video or duration, reuse of one converter for several grabs, and damaged, missing
 * or list-like inputs, which must leave either a whole still or none.
 */
#include "frmconverter.h"
#include "fixturevideos.h"
#include "framegraberror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <gtest/gtest.h>

namespace korvale::framegrab {
namespace {

using testing::colourDistance;
using testing::fixture;
using testing::meanColour;
using testing::scratchDir;

// The written still gets a looser bound than the canvas, since JPEG compression shifts colours
// again.
constexpr int kJpegTolerance = 40;
constexpr int kVideoTolerance = 24;
// Colour of the bands around a fitted picture, and of a canvas with nothing drawn.
const QColor kSkyBlue(166, 202, 240);
const QRect kWholeCanvas(0, 0, FrmOption::kCanvasWidth, FrmOption::kCanvasHeight);

// The format is decided from the bytes, not the .jpg name, so a non-JPEG file under that name
// fails the expectation. Converting to RGB32 gives one pixel layout for every comparison.
QImage readStill(const QString& path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    // JPEG data whatever the name says.
    EXPECT_EQ(QImageReader::imageFormat(path), "jpeg") << path.toStdString();
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// Grabs `video` into a fresh folder and returns the written still's path.
QString grab(FrmConverter& converter, const QString& video) {
    converter.FFileName = video;
    // Each grab writes into its own new scratch folder, so a later count of the folder's files
    // sees only this grab.
    converter.FFileFrame = QDir(scratchDir()).filePath(QStringLiteral("still.jpg"));
    converter.btnAddClick();
    return converter.FFileFrame;
}

TEST(FrmConverterTest, JpegWriterIsAvailable) {
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("jpeg"));
}

// --- The picture from the middle -------------------------------------------------------------

struct MiddleCase {
    const char* video;
};

class MiddleOfVideoTest : public ::testing::TestWithParam<MiddleCase> {};

// The ten.* fixtures are 10 s at 25 fps: 10 x 25 = 250 steps, middle step 125, and 125 x 40 ms = 5
// s, exactly where the blue half starts.
TEST_P(MiddleOfVideoTest, TenSecondsGiveTwoHundredFiftyStepsAndThePictureAtFiveSeconds) {
    FrmConverter converter;
    const QString still = grab(converter, fixture(GetParam().video));

    const FrmOption& option = *converter.option();
    EXPECT_EQ(option.frames(), 250);
    EXPECT_EQ(option.slider().maximum, 250);
    EXPECT_EQ(option.slider().position, 125);
    EXPECT_EQ(option.lastPosition(), 125);
    // The first picture at or after 5 000 000 us: the first blue one.
    EXPECT_GE(option.currentPts(), 5'000'000);
    // Less than one 40 ms picture period past 5 s.
    EXPECT_LT(option.currentPts(), 5'040'000);
    EXPECT_EQ(option.firstPts(), 0);

    // 160x90 is drawn 220x124 with 2-pixel bands.
    const QImage canvas = option.canvas();
    EXPECT_LE(colourDistance(meanColour(canvas, QRect(0, 2, 220, 124)), testing::kSecondHalf),
              kVideoTolerance);
    const QImage written = readStill(still);
    ASSERT_EQ(written.size(), QSize(220, 128));
    // The JPEG is sampled 20 pixels in from every edge, away from the bands and the picture
    // border.
    EXPECT_LE(colourDistance(meanColour(written, QRect(20, 20, 180, 88)), testing::kSecondHalf),
              kJpegTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, MiddleOfVideoTest,
    ::testing::Values(MiddleCase{"ten.mpg"}, MiddleCase{"ten.mpeg"}, MiddleCase{"ten.avi"},
                      MiddleCase{"ten.mp4"}),
    [](const auto& info) {
        // gtest parameter names allow only letters, digits and underscores, so "ten.mpg" becomes
        // "ten_mpg".
        return QString::fromLatin1(info.param.video).replace('.', '_').toStdString();
    });

// --- Fitted drawing ---------------------------------------------------------------------------

struct FitCase {
    const char* video;
    QRect picture;  // where the picture lands; the rest stays sky blue
};

class FittedDrawingTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FittedDrawingTest, PictureFillsItsRectangleAndBandsStaySkyBlue) {
    FrmConverter converter;
    const QString still = grab(converter, fixture(GetParam().video));
    const QImage canvas = converter.option()->canvas();
    const QRect picture = GetParam().picture;

    // Every canvas pixel is checked. Inside the expected rectangle it must be near green; outside
    // it must be exactly sky blue, since the canvas itself is not compressed.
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
    // Two pixels are trimmed from each side of the picture, and the band sample below stops 4
    // pixels short of it, so JPEG blending across the border does not count.
    const QRect inner = picture.adjusted(2, 2, -2, -2);
    EXPECT_LE(colourDistance(meanColour(written, inner), testing::kPlain), kJpegTolerance);
    // Only pictures with side bands have a left band to check; for hd.mp4 and flat.tga, left is 0.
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

TEST(FrmConverterTest, StillPictureIsReadAsImage2WithTheSliderOff) {
    FrmConverter converter;
    grab(converter, fixture("wide.tga"));
    // A still picture has no steps to move through, so the slider stays off even though a picture
    // is drawn.
    EXPECT_FALSE(converter.option()->slider().enabled);
    EXPECT_TRUE(converter.option()->hasPicture());
}

TEST(FrmConverterTest, AudioOnlyGivesAnAllSkyBlueStill) {
    FrmConverter converter;
    const QString still = grab(converter, fixture("audio.mp2"));
    const FrmOption& option = *converter.option();
    EXPECT_FALSE(option.hasVideo());
    // Ten steps a second of sound.
    EXPECT_EQ(option.frames(), roundHalfEven(double(option.duration()) / 100'000));
    // 2 s of sound is a duration of 2,000,000 us, which gives 20 steps. The check above uses the
    // decoder's own duration rather than assuming exactly 2 s.
    EXPECT_GT(option.frames(), 0);
    EXPECT_EQ(meanColour(option.canvas(), kWholeCanvas), kSkyBlue);
    const QImage written = readStill(still);
    ASSERT_EQ(written.size(), QSize(220, 128));
    // A flat colour survives JPEG almost unchanged, so the bound here is 4 rather than 40.
    EXPECT_LE(colourDistance(meanColour(written, kWholeCanvas), kSkyBlue), 4);
}

// --- Files without a duration --------------------------------------------------------------

class NoDurationTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NoDurationTest, TheFirstPictureIsWritten) {
    FrmConverter converter;
    const QString still = grab(converter, fixture(GetParam()));
    const FrmOption& option = *converter.option();
    EXPECT_EQ(option.duration(), 0);
    // With no duration, the still shows the first picture: pts 0 and the red half.
    EXPECT_EQ(option.currentPts(), 0);
    EXPECT_LE(
        colourDistance(meanColour(readStill(still), QRect(20, 20, 180, 88)), testing::kFirstHalf),
        kJpegTolerance);
}

TEST(FrmConverterTest, FileWithoutDurationKeepsTheSliderOff) {
    FrmConverter converter;
    grab(converter, fixture("nodur.mkv"));
    // Without a duration there are no steps to move through, so the slider stays off.
    EXPECT_FALSE(converter.option()->slider().enabled);
}

INSTANTIATE_TEST_SUITE_P(Files, NoDurationTest, ::testing::Values("nodur.mkv", "nodur.mp4"),
                         [](const auto& info) {
                             return QString::fromLatin1(info.param).replace('.', '_').toStdString();
                         });

// --- Two or three steps: the middle is one step on ---------------------------------------------

class FewStepsTest : public ::testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(FewStepsTest, MiddleDecodesTheNextPictureInsteadOfSeeking) {
    FrmConverter converter;
    const QString still = grab(converter, fixture(GetParam().first));
    const FrmOption& option = *converter.option();
    ASSERT_EQ(option.frames(), GetParam().second);
    // The middle is position 1 for both 2 and 3 steps. The second picture starts at 1 x 40 ms =
    // 40,000 us at 25 fps.
    EXPECT_EQ(option.slider().position, 1);
    // The sound makes the file 2 s long: a seek to a third or half of that would find no
    // picture and leave the first (red) one; stepping on shows the second (lime) one.
    EXPECT_EQ(option.currentPts(), 40'000);
    EXPECT_LE(
        colourDistance(meanColour(readStill(still), QRect(20, 20, 180, 88)), testing::kMiddleFrame),
        kJpegTolerance);
}

INSTANTIATE_TEST_SUITE_P(Steps, FewStepsTest,
                         ::testing::Values(std::pair{"steps2.mp4", 2}, std::pair{"steps3.mp4", 3}),
                         [](const auto& info) {
                             // Names the cases max2 and max3 after their step count.
                             return "max" + std::to_string(info.param.second);
                         });

// --- Later grabs ---------------------------------------------------------------------------

TEST(FrmConverterTest, SecondGrabReusesThePreviewWithAPartialReset) {
    FrmConverter converter;
    grab(converter, fixture("ten.avi"));
    const FrmOption* first = converter.option();
    const std::int64_t tenSeconds = first->duration();

    // A file without duration: the partial reset keeps the duration and steps of the first.
    const QString still = grab(converter, fixture("nodur.mkv"));
    // The same FrmOption object survives the second grab, so its fields show what the partial
    // reset kept.
    ASSERT_EQ(converter.option(), first);
    EXPECT_EQ(first->duration(), tenSeconds);
    EXPECT_EQ(first->frames(), 250);
    // The slider goes off for the file without duration, even though 250 steps remain from the
    // first file.
    EXPECT_FALSE(first->slider().enabled);
    EXPECT_EQ(first->currentPts(), 0);
    EXPECT_LE(
        colourDistance(meanColour(readStill(still), QRect(20, 20, 180, 88)), testing::kFirstHalf),
        kJpegTolerance);

    // The bands of the earlier 160x90 pictures do not survive into a 4:3 one.
    grab(converter, fixture("four3.avi"));
    // x 5 lies in the left band of the 4:3 picture, which is 170 wide from x 25. y 1 was a band
    // row for 160x90 pictures but is inside the 4:3 picture, which fills all 128 rows.
    EXPECT_EQ(converter.option()->canvas().pixelColor(5, 64), kSkyBlue);
    EXPECT_LE(colourDistance(converter.option()->canvas().pixelColor(110, 1), testing::kPlain),
              kVideoTolerance);
}

// --- Failures ---------------------------------------------------------------------------------

QString writeFile(const QString& name, const QByteArray& bytes) {
    // Each call uses a new scratch folder, so files written with it never share a folder with each
    // other or with a still.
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
    // Overwrites bytes [from, min(to, size)) with the top byte of a fixed-seed linear congruential
    // generator. Every run therefore damages the file the same way, and a failure can be repeated.
    quint32 seed = 12345;
    for (qsizetype i = from; i < std::min(to, bytes.size()); ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

TEST(FrmConverterTest, MissingVideoWritesNothing) {
    FrmConverter converter;
    converter.FFileName = QDir(scratchDir()).filePath("none.avi");
    converter.FFileFrame = QDir(scratchDir()).filePath("still.jpg");
    // grab() reports a missing input as NoSuchFile, without throwing, and creates no still.
    EXPECT_EQ(converter.grab(), FrmConverter::GrabResult::NoSuchFile);
    EXPECT_FALSE(QFile::exists(converter.FFileFrame));
}

TEST(FrmConverterTest, UnreadableVideoLeavesAnExistingStillAlone) {
    FrmConverter converter;
    converter.FFileName = writeFile("junk.avi", QByteArray(5000, '\x5a'));
    converter.FFileFrame = writeFile("still.jpg", "earlier still");
    EXPECT_EQ(converter.grab(), FrmConverter::GrabResult::CannotOpen);
    QFile still(converter.FFileFrame);
    ASSERT_TRUE(still.open(QIODevice::ReadOnly));
    EXPECT_EQ(still.readAll(), "earlier still");
    // The still's folder still holds exactly one file, so the failed grab left no temporary file
    // beside it.
    EXPECT_EQ(QDir(QFileInfo(converter.FFileFrame).path()).entryList(QDir::Files).size(), 1);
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
    // Scrambling is placed by the full size before truncation. Noisy cases damage everything from
    // scrambleAt on; truncated cases keep a clean head. keep 0 leaves an empty file, and
    // scrambleAt 1 scrambles nothing.
    bytes = scrambled(bytes, qsizetype(size * c.scrambleAt), size);
    bytes.truncate(qsizetype(size * c.keep));
    FrmConverter converter;
    converter.FFileName = writeFile(QString::fromLatin1(c.name), bytes);
    converter.FFileFrame = QDir(scratchDir()).filePath("still.jpg");
    // Damage must never escape from btnAddClick() as an exception, and any still that is written
    // must be a complete 220x128 JPEG.
    EXPECT_NO_THROW(converter.btnAddClick());
    if (QFile::exists(converter.FFileFrame)) {
        EXPECT_EQ(readStill(converter.FFileFrame).size(), QSize(220, 128));
    }
    // Only the still itself, never a temporary file, is left behind.
    EXPECT_LE(QDir(QFileInfo(converter.FFileFrame).path()).entryList(QDir::Files).size(), 1);
}

// noisy.avi keeps all of ten.avi but fills its last 70% with noise; noise.avi fills the whole
// file; head.mpg keeps only the first 1% of ten.mpg.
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
TEST(FrmConverterTest, FilesNamingOtherFilesAreNotOpened) {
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
        FrmConverter converter;
        // The list sits in the fixture folder, so its relative "file ten.avi" entry would reach
        // the real fixture if lists were followed. The playlist names the fixture by its absolute
        // path.
        converter.FFileName = QDir(folder).filePath(QString::fromLatin1(list.name));
        QFile file(converter.FFileName);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(list.text);
        file.close();
        converter.FFileFrame = QDir(scratchDir()).filePath("still.jpg");
        EXPECT_EQ(converter.grab(), FrmConverter::GrabResult::CannotOpen) << list.name;
        EXPECT_FALSE(QFile::exists(converter.FFileFrame)) << list.name;
    }
}

TEST(FrmConverterTest, MissingTargetFolderReachesTheCallerAfterTheVideoIsClosed) {
    FrmConverter converter;
    converter.FFileName = fixture("ten.avi");
    converter.FFileFrame = QDir(scratchDir()).filePath("no-such-folder/still.jpg");
    try {
        // A missing target folder makes the write fail. The error must reach the caller as a
        // FrameGrabError whose message names the path.
        converter.btnAddClick();
        FAIL() << "the write failure did not reach the caller";
    } catch (const FrameGrabError& error) {
        EXPECT_NE(std::string(error.what()).find("no-such-folder"), std::string::npos);
    }
    EXPECT_FALSE(QFile::exists(converter.FFileFrame));
    // The decoder was closed: the next grab opens and writes as usual.
    const QString still = grab(converter, fixture("ten.avi"));
    EXPECT_EQ(readStill(still).size(), QSize(220, 128));
}

}  // namespace
}  // namespace korvale::framegrab
