#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

namespace korvale::framegrab::testing {

// Colours of the fixture videos.
inline const QColor kFirstHalf(255, 0, 0);    // red: the first half of a two-colour video
inline const QColor kSecondHalf(0, 0, 255);   // blue: the second half
inline const QColor kMiddleFrame(0, 255, 0);  // lime: the second picture of the step videos
inline const QColor kPlain(0, 128, 0);        // green: one-colour videos and pictures

// The path of a fixture made with the ffmpeg tool on first use, in a folder that lives as long
// as the test program. Names (the extension decides the container):
//   ten.mpg ten.mpeg ten.avi ten.mp4  10 s at 25 fps, 160x90, red for 5 s then blue
//   hd.mp4                            1 s of green at 1920x1080
//   huge.mp4                          one green picture of 8192x8192, a few KiB
//   four3.avi                         1 s of green at 160x120
//   wide.tga flat.tga                 green still pictures of 171x128 and 220x123
//   audio.mp2                         2 s of sound, no video
//   nodur.mkv                         2 s, red then blue, written to a pipe: no duration
//   nodur.mp4                         the same as MP4 with the durations in its header zeroed
//   steps2.mp4 steps3.mp4             2 or 3 pictures (red, lime, blue) at 25 fps, 2 s of sound
//   late.mpg                          5 s of sound, and green pictures only from 3 s to 5 s
QString fixture(const QString& name);

// A fresh empty folder for one test's output.
QString scratchDir();

// Mean colour of `rect` in `image`.
QColor meanColour(const QImage& image, const QRect& rect);
// Largest difference of one channel.
int colourDistance(const QColor& a, const QColor& b);

// Numbered pictures: every picture of such a 16:9 stream carries its own number as ten black or
// white bars (bit k is bar k, lowest on the left), so a still tells which picture it shows.
// The lavfi source of `seconds` of them at `rate` a second, `width` (a multiple of 160) wide.
QString numberedPictures(const char* rate, const char* seconds, int width = 160);
// The number a still of numbered pictures shows, or -1 when a bar is neither black nor white or
// the bands around the picture are not sky blue.
int shownPictureNumber(const QImage& still);

}  // namespace korvale::framegrab::testing
