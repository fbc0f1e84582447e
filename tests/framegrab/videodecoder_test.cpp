/*
 * Drives a VideoDecoder through fixture videos and checks what it reports and hands out. After
 * loadFile it checks stream indices, format names, durations and frame rates. After decode, seek
 * and decodePreviousFrame it checks presentation times in microseconds. It also checks pictures
 * copied out with copyLastPicture, whose mean colour must lie within a tolerance of the fixture's
 * known colours. Each test builds its own decoder, so no state passes between tests; the calls go
 * load, then seek or decode, then copy. A failed load leaves decode and seek returning false, and
 * a picture already copied out stays usable after releaseLastPicture or closeFile.
 */
#include "framegrab/videodecoder.h"
#include "fixturevideos.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace korvale::framegrab {
namespace {

using testing::colourDistance;
using testing::fixture;
using testing::meanColour;

// Frame spacing in the microsecond units of lastPts and seek: at 25 pictures a second one step is
// 1'000'000 / 25 = 40'000, so one step back from 5'000'000 lands on 4'960'000.
constexpr std::int64_t kFrameUs = 40'000;  // 25 pictures a second
// Largest colourDistance accepted between a picture's mean colour and the expected colour, on
// whatever scale colourDistance uses.
constexpr int kTolerance = 24;

// Copies the last picture and averages it over its whole rectangle; a failed copy is recorded as a
// test failure, but the function still converts and averages the picture it holds.
QColor pictureColour(const VideoDecoder& decoder) {
    VideoPicture picture;
    EXPECT_TRUE(decoder.copyLastPicture(picture));
    const QImage image = picture.toImage();
    return meanColour(image, image.rect());
}

// A released picture is gone, and the next decoded one is handed out again; a picture handed
// out before keeps its content.
TEST(VideoDecoderTest, ReleasedPictureIsNoLongerHandedOut) {
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.loadFile(fixture("ten.mp4")));
    ASSERT_TRUE(decoder.decode());
    VideoPicture first;
    ASSERT_TRUE(decoder.copyLastPicture(first));
    // Once released, copyLastPicture must fail until another picture is decoded.
    decoder.releaseLastPicture();
    VideoPicture none;
    EXPECT_FALSE(decoder.copyLastPicture(none));
    ASSERT_TRUE(decoder.seek(6'000'000, 0));
    // The empty loop stops either at the 6 s picture or when decode fails; the ASSERT_EQ after it
    // tells which one happened.
    while (decoder.decode() && decoder.lastPts() < 6'000'000) {
    }
    ASSERT_EQ(decoder.lastPts(), 6'000'000);
    EXPECT_LE(colourDistance(pictureColour(decoder), testing::kSecondHalf), kTolerance);
    // first was copied before the release, the seek and the later decoding, so it must still show
    // the first-half colour.
    const QImage kept = first.toImage();
    EXPECT_LE(colourDistance(meanColour(kept, kept.rect()), testing::kFirstHalf), kTolerance);
}

TEST(VideoDecoderTest, ReportsStreamsFormatAndTimes) {
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.loadFile(fixture("ten.mp4")));
    EXPECT_EQ(decoder.fileName(), fixture("ten.mp4"));
    // The whole comma-separated name is compared as one string.
    EXPECT_EQ(decoder.formatName(), "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_GE(decoder.firstVideoStreamIndex(), 0);
    EXPECT_GE(decoder.firstAudioStreamIndex(), 0);
    EXPECT_NE(decoder.firstVideoStreamIndex(), decoder.firstAudioStreamIndex());
    // The container duration may be up to 50 ms off, while the video stream's duration must be
    // exactly 10 s.
    EXPECT_NEAR(double(decoder.duration()), 10e6, 50'000);
    EXPECT_EQ(decoder.videoDuration(), 10'000'000);
    EXPECT_EQ(decoder.videoFrameRate().num, 25);
    EXPECT_EQ(decoder.videoFrameRate().den, 1);

    // Loading again on the same decoder replaces the open file; a single still image reports the
    // image2 format.
    ASSERT_TRUE(decoder.loadFile(fixture("wide.tga")));
    EXPECT_EQ(decoder.formatName(), "image2");

    // A file with sound only still opens, but its video index is negative, and decode and
    // copyLastPicture both fail.
    ASSERT_TRUE(decoder.loadFile(fixture("audio.mp2")));
    EXPECT_LT(decoder.firstVideoStreamIndex(), 0);
    EXPECT_EQ(decoder.firstAudioStreamIndex(), 0);
    EXPECT_FALSE(decoder.decode());
    VideoPicture picture;
    EXPECT_FALSE(decoder.copyLastPicture(picture));

    // A file that gives no duration reports kNoTimeStamp, not zero.
    ASSERT_TRUE(decoder.loadFile(fixture("nodur.mkv")));
    EXPECT_EQ(decoder.duration(), kNoTimeStamp);
}

// A program stream whose pictures start seconds after its sound: the first short look at the
// file does not reach them, and the longer one that follows finds them with their rate.
TEST(VideoDecoderTest, PicturesThatStartLateAreFound) {
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.loadFile(fixture("late.mpg")));
    ASSERT_GE(decoder.firstVideoStreamIndex(), 0);
    EXPECT_GE(decoder.firstAudioStreamIndex(), 0);
    EXPECT_EQ(decoder.videoFrameRate().num, 25);
    EXPECT_EQ(decoder.videoFrameRate().den, 1);
    ASSERT_TRUE(decoder.decode());
    EXPECT_LE(colourDistance(pictureColour(decoder), testing::kPlain), kTolerance);
}

// The file holds 3000 copies of one byte under an .mpg name; loadFile must refuse it with a
// non-empty reason and leave the decoder closed, so decode and seek also fail.
TEST(VideoDecoderTest, FailedOpenSaysWhy) {
    VideoDecoder decoder;
    const QString path = QDir(testing::scratchDir()).filePath("junk.mpg");
    QFile junk(path);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(3000, '\x11'));
    junk.close();
    EXPECT_FALSE(decoder.loadFile(path));
    EXPECT_FALSE(decoder.lastError().isEmpty());
    EXPECT_FALSE(decoder.isOpen());
    EXPECT_FALSE(decoder.decode());
    EXPECT_FALSE(decoder.seek(0, 0));
}

// Runs the seek tests once per container named in the instantiation below.
class SeekTest : public ::testing::TestWithParam<const char*> {};

// Seeking without flags lands at or before the target even where the only key picture is at
// the start (ten.mp4) or the format has no index (MPEG program streams).
TEST_P(SeekTest, PlainSeekThenDecodingForwardReachesTheTarget) {
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.loadFile(fixture(GetParam())));
    // The targets go forward and then back; 2'520'000 is frame 63 (63 × 40'000), a frame that
    // falls between whole seconds.
    for (const std::int64_t target : {7'000'000LL, 5'000'000LL, 2'520'000LL}) {
        ASSERT_TRUE(decoder.seek(target, 0)) << target;
        ASSERT_TRUE(decoder.decode());
        // The first picture after a plain seek may come before the target but never after it;
        // decoding forward must then land on it exactly, so no frame time is skipped.
        EXPECT_LE(decoder.lastPts(), target);
        while (decoder.lastPts() < target) {
            ASSERT_TRUE(decoder.decode());
        }
        EXPECT_EQ(decoder.lastPts(), target);
    }
}

TEST_P(SeekTest, StepBackShowsThePreviousPictureAndForwardReturns) {
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.loadFile(fixture(GetParam())));
    ASSERT_TRUE(decoder.seek(5'000'000, 0));
    while (decoder.decode() && decoder.lastPts() < 5'000'000) {
    }
    ASSERT_EQ(decoder.lastPts(), 5'000'000);
    EXPECT_LE(colourDistance(pictureColour(decoder), testing::kSecondHalf), kTolerance);

    // Two steps back from 5'000'000 give 4'960'000 and then 4'920'000; the first step crosses from
    // the second-half colour back to the first-half colour.
    ASSERT_TRUE(decoder.decodePreviousFrame());
    EXPECT_EQ(decoder.lastPts(), 5'000'000 - kFrameUs);
    EXPECT_LE(colourDistance(pictureColour(decoder), testing::kFirstHalf), kTolerance);
    ASSERT_TRUE(decoder.decodePreviousFrame());
    EXPECT_EQ(decoder.lastPts(), 5'000'000 - 2 * kFrameUs);

    // Plain decode goes on from the stepped-back picture one frame at a time and moves past the
    // starting point: 4'960'000, 5'000'000, 5'040'000.
    ASSERT_TRUE(decoder.decode());
    EXPECT_EQ(decoder.lastPts(), 5'000'000 - kFrameUs);
    ASSERT_TRUE(decoder.decode());
    EXPECT_EQ(decoder.lastPts(), 5'000'000);
    ASSERT_TRUE(decoder.decode());
    EXPECT_EQ(decoder.lastPts(), 5'000'000 + kFrameUs);
}

INSTANTIATE_TEST_SUITE_P(Files, SeekTest,
                         ::testing::Values("ten.mpg", "ten.mpeg", "ten.avi", "ten.mp4"),
                         [](const auto& info) {
                             // Parameter names may hold only letters, digits and underscores, so
                             // ten.mp4 becomes ten_mp4.
                             return QString::fromLatin1(info.param).replace('.', '_').toStdString();
                         });

TEST(VideoDecoderTest, NoStepBackFromTheFirstPicture) {
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.loadFile(fixture("ten.avi")));
    ASSERT_TRUE(decoder.decode());
    ASSERT_EQ(decoder.lastPts(), 0);
    // The first picture has nothing before it, so the step back fails and leaves lastPts and the
    // picture unchanged.
    EXPECT_FALSE(decoder.decodePreviousFrame());
    EXPECT_EQ(decoder.lastPts(), 0);
    EXPECT_LE(colourDistance(pictureColour(decoder), testing::kFirstHalf), kTolerance);
}

TEST(VideoDecoderTest, DecodingEndsAtTheEndOfTheFile) {
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.loadFile(fixture("steps3.mp4")));
    int pictures = 0;
    // steps3.mp4 holds pictures at 0, 40'000 and 80'000; decode returns false once they are used
    // up, and again on the next call.
    while (decoder.decode()) {
        ++pictures;
    }
    EXPECT_EQ(pictures, 3);
    EXPECT_EQ(decoder.lastPts(), 2 * kFrameUs);
    EXPECT_FALSE(decoder.decode());
}

TEST(VideoDecoderTest, PictureOutlivesTheFile) {
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.loadFile(fixture("hd.mp4")));
    ASSERT_TRUE(decoder.decode());
    VideoPicture picture;
    ASSERT_TRUE(decoder.copyLastPicture(picture));
    // The copy is taken before closeFile and must keep its 1920x1080 size and its content after
    // the file is closed.
    decoder.closeFile();
    EXPECT_EQ(picture.width(), 1920);
    EXPECT_EQ(picture.height(), 1080);
    QImage canvas(220, 128, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    // The picture is fitted into the 100x50 rectangle at (10,20), which covers x 10..109 and y
    // 20..69; the probes at x 9, x 110 and y 70 are the first pixels outside it and must stay
    // white.
    ASSERT_TRUE(picture.drawInto(canvas, QRect(10, 20, 100, 50)));
    EXPECT_LE(colourDistance(meanColour(canvas, QRect(10, 20, 100, 50)), testing::kPlain),
              kTolerance);
    EXPECT_EQ(canvas.pixelColor(9, 20), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(110, 20), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(10, 70), QColor(Qt::white));
    // A rectangle reaching outside the canvas is refused rather than written past its end.
    EXPECT_FALSE(picture.drawInto(canvas, QRect(200, 100, 40, 40)));
}

}  // namespace
}  // namespace korvale::framegrab
