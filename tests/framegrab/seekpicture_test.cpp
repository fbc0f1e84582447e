// The picture a seek reaches in files without an index, where the seek lands near the time
// rather than on a key picture: the still still shows the picture from the middle, whatever the
// distance between key pictures and whether pictures are stored out of order. The videos are
// numbered pictures (see fixturevideos.h), 8 s at 25 a second.
#include "fixturevideos.h"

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

struct SeekCase {
    const char* label;
    const char* file;  // the extension picks the container
    const char* codecArgs;
    int picture;  // the number the still shows
    int width = 160;
};

// A program stream's duration is estimated from its time stamps at a little under 8 s, so its
// middle picture is 94 or 97, not 100.
const SeekCase kCases[] = {
    // A key picture every 12 pictures: the seek lands past a key picture and decoding starts
    // from the last one at or before the middle.
    {"mpeg2ProgramStream", "short.mpg", "-c:v mpeg2video -q:v 4", 97},
    // Key pictures at 0, 3.6 and 7.2 s.
    {"mpeg2ProgramStreamLongGop", "long.mpg", "-c:v mpeg2video -q:v 4 -g 90 -bf 0", 94},
    // A key picture right on the middle.
    {"mpeg2ProgramStreamKeyOnTheMiddle", "onkey.mpg", "-c:v mpeg2video -q:v 4 -g 94 -bf 0", 94},
    // Pictures larger than the stream's packs, so that a seek lands close to its time: the
    // key picture after the landing lies past the middle, and the seek steps back.
    {"mpeg2ProgramStreamKeyAfterTheMiddle", "afterkey.mpg",
     "-vf noise=alls=20:allf=t -c:v mpeg2video -q:v 3 -g 101 -bf 0", 100, 640},
    // Pictures stored out of order, whose key pictures carry no time stamp of their own.
    {"mpeg2ProgramStreamWithBPictures", "bframes.mpg", "-c:v mpeg2video -q:v 4 -g 15 -bf 2", 97},
    {"mpeg2ProgramStreamLongGopWithBPictures", "longb.mpg", "-c:v mpeg2video -q:v 4 -g 90 -bf 2",
     90},
    {"h264TransportStream", "h264.ts", "-c:v libx264 -preset veryfast -g 60 -bf 3", 100},
};

class SeekPictureTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekPictureTest, StillShowsThePictureFromTheMiddle) {
    const SeekCase& c = GetParam();
    const QDir folder(scratchDir());
    const QString video = folder.filePath(QLatin1String(c.file));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                             numberedPictures("25", "8", c.width)} +
                     QString::fromLatin1(c.codecArgs).split(QLatin1Char(' ')) + QStringList{video});
    ASSERT_TRUE(ffmpeg.waitForFinished(kProcessTimeoutMs));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    const QString still = folder.filePath(QStringLiteral("still.jpg"));

    QProcess korvale;
    // Under the address sanitizer the leak check at exit crashes on the thread storage the
    // H.264 decoder's threads leave behind (a bogus dynamic-TLS range in the sanitizer's own
    // scan), failing the run whatever the still. This test is about the picture chosen; leaks
    // of the still maker are checked by makestill_test.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString sanitizerOptions = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), sanitizerOptions +
                                                           (sanitizerOptions.isEmpty() ? "" : ":") +
                                                           QStringLiteral("detect_leaks=0"));
    korvale.setProcessEnvironment(environment);
    korvale.start(QStringLiteral(KORVALE_EXECUTABLE), {"--make-still", video, still});
    ASSERT_TRUE(korvale.waitForFinished(kProcessTimeoutMs));
    ASSERT_EQ(korvale.exitCode(), 0) << korvale.readAllStandardError().toStdString();
    EXPECT_EQ(shownPictureNumber(QImage(still, "JPEG")), c.picture);
}

INSTANTIATE_TEST_SUITE_P(Videos, SeekPictureTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace korvale::framegrab
