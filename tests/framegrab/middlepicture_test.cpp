// Which picture of a video its still shows. These videos are numbered pictures (see
// fixturevideos.h), so the still tells which picture was chosen. The table pins the pictures the
// program has always chosen.
#include "fixturevideos.h"
#include "framegrab/stillmaker.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

namespace korvale::framegrab {
namespace {

using testing::numberedPictures;
using testing::scratchDir;
using testing::shownPictureNumber;

constexpr int kProcessTimeoutMs = 120'000;

struct VideoCase {
    const char* label;
    const char* file;  // the extension picks the container
    QStringList (*ffmpegArgs)();
    int picture;  // the number the still shows
};

void makeVideo(const VideoCase& c, const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-v", "error", "-y"} + c.ffmpegArgs() + QStringList{path});
    ASSERT_TRUE(ffmpeg.waitForFinished(kProcessTimeoutMs));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
}

const VideoCase kCases[] = {
    // One key picture for ten seconds at 25 a second, with sound: a seek decodes on to 5 s.
    {"h264Mp4TenSeconds", "ten.mp4",
     [] {
         return QStringList{"-f",      "lavfi",     "-i",   numberedPictures("25", "10"),
                            "-f",      "lavfi",     "-i",   "sine=d=10",
                            "-c:v",    "libx264",   "-g",   "250",
                            "-preset", "ultrafast", "-c:a", "aac"};
     },
     125},
    // NTSC rate in Matroska, which gives no stream duration: the steps come from the file's.
    {"ntscRateMatroska", "ntsc.mkv",
     [] {
         return QStringList{"-f",   "lavfi", "-i",   numberedPictures("30000/1001", "7"),
                            "-c:v", "mpeg4", "-q:v", "2"};
     },
     105},
    {"cinemaRateAvi", "cinema.avi",
     [] {
         return QStringList{"-f",   "lavfi", "-i",   numberedPictures("24", "3.3"),
                            "-c:v", "mpeg4", "-q:v", "2"};
     },
     40},
    {"slowRateProgramStream", "slow.mpg",
     [] {
         return QStringList{"-f",   "lavfi", "-i",   numberedPictures("12.5", "9"),
                            "-r",   "25",    "-c:v", "mpeg2video",
                            "-q:v", "2",     "-f",   "mpeg"};
     },
     52},
    // A transport stream whose times start at 7.3 s.
    {"transportStreamStartingLate", "late.ts",
     [] {
         return QStringList{
             "-f", "lavfi", "-i", numberedPictures("25", "6"), "-c:v", "mpeg4", "-q:v",
             "2",  "-g",    "1",  "-output_ts_offset",         "7.3"};
     },
     75},
    // Sound from 0 to 10 s, pictures from 4.7 s on: the first picture lies near the middle.
    {"picturesStartingNearTheMiddleMatroska", "near.mkv",
     [] {
         return QStringList{"-f",   "lavfi", "-i",    "sine=d=10", "-itsoffset",
                            "4.7",  "-f",    "lavfi", "-i",        numberedPictures("25", "2"),
                            "-c:v", "mpeg4", "-q:v",  "2",         "-c:a",
                            "mp2"};
     },
     0},
    {"picturesStartingNearTheMiddleMp4", "near.mp4",
     [] {
         return QStringList{"-f",   "lavfi", "-i",    "sine=d=10", "-itsoffset",
                            "4.7",  "-f",    "lavfi", "-i",        numberedPictures("25", "2"),
                            "-c:v", "mpeg4", "-q:v",  "2",         "-c:a",
                            "aac"};
     },
     7},
    // Pictures from 6 s on: the middle of the file comes before the first picture.
    {"picturesStartingAfterTheMiddle", "after.mkv",
     [] {
         return QStringList{"-f",   "lavfi", "-i",    "sine=d=10", "-itsoffset",
                            "6",    "-f",    "lavfi", "-i",        numberedPictures("25", "2"),
                            "-c:v", "mpeg4", "-q:v",  "2",         "-c:a",
                            "mp2"};
     },
     0},
    // Two or three pictures and two seconds of sound: the middle step is the second picture.
    {"twoPicturesWithSound", "two.mp4",
     [] {
         return QStringList{"-f",        "lavfi", "-i",   numberedPictures("25", "1"),
                            "-f",        "lavfi", "-i",   "sine=d=2",
                            "-frames:v", "2",     "-c:v", "mpeg4",
                            "-q:v",      "2",     "-c:a", "aac"};
     },
     1},
    {"threePicturesWithSound", "three.mp4",
     [] {
         return QStringList{"-f",        "lavfi", "-i",   numberedPictures("25", "1"),
                            "-f",        "lavfi", "-i",   "sine=d=2",
                            "-frames:v", "3",     "-c:v", "mpeg4",
                            "-q:v",      "2",     "-c:a", "aac"};
     },
     1},
    {"onePictureWithSound", "one.mp4",
     [] {
         return QStringList{"-f",        "lavfi", "-i",   numberedPictures("25", "1"),
                            "-f",        "lavfi", "-i",   "sine=d=2",
                            "-frames:v", "1",     "-c:v", "mpeg4",
                            "-q:v",      "2",     "-c:a", "aac"};
     },
     0},
    // Pictures at uneven times (0, 0.2, 1.2, 3.72, 8.6 s): the average rate is not 25.
    {"unevenTimesMp4", "uneven.mp4",
     [] {
         return QStringList{"-f",
                            "lavfi",
                            "-i",
                            numberedPictures("25", "1"),
                            "-vf",
                            "setpts='(N*N*N*13+N*7)/TB/100'",
                            "-fps_mode",
                            "passthrough",
                            "-frames:v",
                            "5",
                            "-c:v",
                            "mpeg4",
                            "-q:v",
                            "2",
                            "-video_track_timescale",
                            "1000"};
     },
     3},
};

class MiddlePictureTest : public ::testing::TestWithParam<VideoCase> {};

TEST_P(MiddlePictureTest, StillOfTheOperatorCommandShowsThePinnedPicture) {
    const VideoCase& c = GetParam();
    const QDir folder(scratchDir());
    const QString video = folder.filePath(QLatin1String(c.file));
    makeVideo(c, video);
    const QString still = folder.filePath(QStringLiteral("still.jpg"));

    QProcess korvale;
    korvale.start(QStringLiteral(KORVALE_EXECUTABLE), {"--make-still", video, still});
    ASSERT_TRUE(korvale.waitForFinished(kProcessTimeoutMs));
    ASSERT_EQ(korvale.exitCode(), 0) << korvale.readAllStandardError().toStdString();
    EXPECT_EQ(shownPictureNumber(QImage(still, "JPEG")), c.picture);
}

INSTANTIATE_TEST_SUITE_P(Videos, MiddlePictureTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The running program keeps one still maker for all uploads: a video of 250 steps before places
// the first picture of the next video more finely among its steps, which here turns "stay on the
// first picture" into "seek to the middle".
TEST(MiddlePictureSequenceTest, StepsOfTheVideoBeforeRefineWhereTheFirstPictureLies) {
    const QDir folder(scratchDir());
    const QString before = folder.filePath(QStringLiteral("before.mp4"));
    const QString near = folder.filePath(QStringLiteral("near.mkv"));
    makeVideo(kCases[0], before);
    makeVideo(kCases[5], near);

    StillMaker maker;
    const QString still = folder.filePath(QStringLiteral("still.jpg"));
    ASSERT_EQ(maker.make(near, still), StillMaker::Result::Written);
    EXPECT_EQ(shownPictureNumber(QImage(still, "JPEG")), 0);
    ASSERT_EQ(maker.make(before, still), StillMaker::Result::Written);
    EXPECT_EQ(shownPictureNumber(QImage(still, "JPEG")), 125);
    ASSERT_EQ(maker.make(near, still), StillMaker::Result::Written);
    EXPECT_EQ(shownPictureNumber(QImage(still, "JPEG")), 7);
}

}  // namespace
}  // namespace korvale::framegrab
