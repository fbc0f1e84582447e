/*
 * Builds the test media on demand by running the ffmpeg command line tool, and provides helpers
 * for reading stills back. fixture() looks a name up in a per-process cache. On a miss, make()
 * picks the ffmpeg arguments for that name, and runFfmpeg() writes the file into the one temporary
 * folder that scratchDir() also uses. numberedPictures() yields a lavfi source whose pictures
 * carry their own index as ten bars. shownPictureNumber() reads that index back from a 220x128
 * still, using meanColour() and colourDistance().
 */
#include "fixturevideos.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace korvale::framegrab::testing {

namespace {

// Upper bound on one ffmpeg run; a run that has not finished by then counts as a failure and
// throws.
constexpr int kFfmpegTimeoutMs = 120'000;

// Template for two colours of %1 seconds each at 160x90 and 25 fps, red then blue. With "5" it
// gives 10 s and 250 pictures, and the first blue one starts at 5 s.
const QString kTwoColours = QStringLiteral(
    "color=c=red:s=160x90:r=25:d=%1[a];color=c=blue:s=160x90:r=25:d=%1[b];"
    "[a][b]concat=n=2:v=1:a=0");
// trim=end_frame=1 keeps only the first picture of each one-second source. Picture n (from 0) then
// starts at n x 40 ms at 25 fps, and the middle one is lime.
const QString kThreePictures = QStringLiteral(
    "color=c=red:s=160x90:r=25:d=1,trim=end_frame=1[a];"
    "color=c=lime:s=160x90:r=25:d=1,trim=end_frame=1[b];"
    "color=c=blue:s=160x90:r=25:d=1,trim=end_frame=1[c];[a][b][c]concat=n=3:v=1:a=0");
// Constant bit rate keeps the durations that MPEG program streams estimate honest.
const QStringList kConstantRate = {"-b:v",     "300k", "-minrate", "300k",
                                   "-maxrate", "300k", "-bufsize", "300k"};

// Function-local static, so the folder is made on first use and, by QTemporaryDir's default,
// removed when the test program ends. Fixtures and scratch folders all live under it.
QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// Runs ffmpeg as "-v error -y <args> <output>". The three prepends go in reverse so they end up in
// that order; -y overwrites an existing output, and only errors reach stderr for the exception
// text. With toStdout the output argument is "-" and Qt sends the process's standard output to the
// file, so the muxer writes to a pipe.
void runFfmpeg(QStringList args, const QString& output, bool toStdout = false) {
    args.prepend(QStringLiteral("-y"));
    args.prepend(QStringLiteral("error"));
    args.prepend(QStringLiteral("-v"));
    QProcess ffmpeg;
    if (toStdout) {
        args << QStringLiteral("-");
        ffmpeg.setStandardOutputFile(output);
    } else {
        args << output;
    }
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // A timeout and a nonzero exit code both throw, with ffmpeg's standard error in the message.
    if (!ffmpeg.waitForFinished(kFfmpegTimeoutMs) || ffmpeg.exitCode() != 0) {
        throw std::runtime_error("ffmpeg failed making " + output.toStdString() + ": " +
                                 ffmpeg.readAllStandardError().toStdString());
    }
}

// The seconds text fills both %1 slots, so each colour lasts that long.
QStringList twoColours(const char* seconds) {
    return {"-filter_complex", kTwoColours.arg(QLatin1String(seconds))};
}

// One second of green at 25 fps in the given size, as a separate lavfi input.
QStringList plain(const char* size) {
    return {"-f", "lavfi", "-i", QStringLiteral("color=c=green:s=%1:r=25:d=1").arg(size)};
}

// Zeroes the durations of the movie, track and media headers, as some recorders leave them.
void zeroMp4Durations(QByteArray& data, qsizetype offset, qsizetype end) {
    // Walks the sibling boxes between offset and end. Each box starts with a 4-byte big-endian
    // size that includes its 8-byte header, followed by a 4-byte type. A size below 8, or one
    // running past end, stops the walk.
    while (offset + 8 <= end) {
        const auto size = qsizetype(qFromBigEndian<quint32>(data.constData() + offset));
        if (size < 8 || offset + size > end) {
            return;
        }
        const QByteArray type = data.mid(offset + 4, 4);
        // Container boxes are entered so that the headers nested in moov, trak and mdia are
        // reached.
        if (type == "moov" || type == "trak" || type == "mdia") {
            zeroMp4Durations(data, offset + 8, offset + size);
        } else if (type == "mvhd" || type == "mdhd" || type == "tkhd") {
            const bool wide = data.at(offset + 8) == 1;  // version 1: 64-bit times
            // times points past the version/flags word and the creation and modification times (4
            // bytes each in version 0, 8 in version 1). For a version 0 mvhd at offset 100:
            // version at 108, times at 112..119, timescale at 120, and the duration zeroed at 124.
            const qsizetype times = offset + 12 + (wide ? 16 : 8);
            // tkhd has a track id and a reserved word before its duration; the others a scale.
            const qsizetype at = times + (type == "tkhd" ? 8 : 4);
            std::fill_n(data.data() + at, wide ? 8 : 4, '\0');
        }
        offset += size;
    }
}

// Maps each fixture name to one ffmpeg run; the output extension picks the container unless -f
// names one. An unknown name throws invalid_argument before anything is written.
void make(const QString& name, const QString& path) {
    if (name == "ten.mpg") {
        runFfmpeg(twoColours("5") + QStringList{"-c:v", "mpeg1video"} + kConstantRate +
                      QStringList{"-f", "mpeg"},
                  path);
    } else if (name == "ten.mpeg") {
        runFfmpeg(twoColours("5") + QStringList{"-c:v", "mpeg2video"} + kConstantRate +
                      QStringList{"-f", "mpeg"},
                  path);
    } else if (name == "ten.avi") {
        runFfmpeg(twoColours("5") + QStringList{"-c:v", "mpeg4", "-q:v", "4"}, path);
    } else if (name == "ten.mp4") {
        // One key picture for the whole file, and sound beside it.
        runFfmpeg(twoColours("5") + QStringList{"-f", "lavfi", "-i", "sine=d=10", "-c:v", "libx264",
                                                "-preset", "ultrafast", "-g", "250", "-pix_fmt",
                                                "yuv420p", "-c:a", "aac"},
                  path);
    } else if (name == "hd.mp4") {
        runFfmpeg(plain("1920x1080") +
                      QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                  path);
    } else if (name == "huge.mp4") {
        // A single flat picture at the highest crf keeps the 8192x8192 file small.
        runFfmpeg(
            plain("8192x8192") + QStringList{"-frames:v", "1", "-c:v", "libx264", "-preset",
                                             "ultrafast", "-crf", "51", "-pix_fmt", "yuv420p"},
            path);
    } else if (name == "four3.avi") {
        runFfmpeg(plain("160x120") + QStringList{"-c:v", "mpeg4", "-q:v", "4"}, path);
    } else if (name == "wide.tga" || name == "flat.tga") {
        // Odd sizes are cut from an even one: the colour source rounds odd sizes down.
        const char* cut = name == "wide.tga" ? "172x128,format=bgr24,crop=171:128:0:0"
                                             : "220x124,format=bgr24,crop=220:123:0:0";
        runFfmpeg(
            {"-f", "lavfi", "-i", QStringLiteral("color=c=green:s=%1").arg(cut), "-frames:v", "1"},
            path);
    } else if (name == "audio.mp2") {
        runFfmpeg({"-f", "lavfi", "-i", "sine=d=2"}, path);
    } else if (name == "nodur.mkv") {
        // Written through a pipe, so the Matroska muxer cannot seek back to fill in the duration.
        runFfmpeg(twoColours("1") + QStringList{"-c:v", "mpeg4", "-q:v", "4", "-f", "matroska"},
                  path, true);
    } else if (name == "nodur.mp4") {
        // Made as a normal MP4 first, then its header durations are zeroed in memory. The buffer
        // keeps its length, so writing it back at offset 0 overwrites the whole file.
        runFfmpeg(twoColours("1") + QStringList{"-c:v", "mpeg4", "-q:v", "4"}, path);
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite)) {
            throw std::runtime_error("cannot reopen " + path.toStdString());
        }
        QByteArray data = file.readAll();
        zeroMp4Durations(data, 0, data.size());
        file.seek(0);
        file.write(data);
    } else if (name == "late.mpg") {
        // -itsoffset applies to the input after it, so the green pictures start at 3 s. -copyts
        // keeps that gap instead of shifting the timestamps to zero.
        runFfmpeg({"-f",   "lavfi",      "-i",    "sine=d=5", "-itsoffset",
                   "3",    "-f",         "lavfi", "-i",       "color=c=green:s=160x90:r=25:d=2",
                   "-map", "0:a",        "-map",  "1:v",      "-copyts",
                   "-c:v", "mpeg2video", "-c:a",  "mp2",      "-f",
                   "mpeg"},
                  path);
    } else if (name == "steps2.mp4" || name == "steps3.mp4") {
        // -frames:v stops after 2 or 3 of the three pictures, while the 2 s of sound sets the
        // length of the file.
        runFfmpeg({"-filter_complex", kThreePictures, "-f", "lavfi", "-i", "sine=d=2", "-frames:v",
                   name == "steps2.mp4" ? "2" : "3", "-c:v", "mpeg4", "-q:v", "4", "-c:a", "aac"},
                  path);
    } else {
        throw std::invalid_argument("no such fixture: " + name.toStdString());
    }
}

}  // namespace

// Cached per name for the whole run, so each fixture is made at most once and later calls return
// the same path. make() throws before insert, so a failed fixture is not cached and the next call
// tries again.
QString fixture(const QString& name) {
    static QHash<QString, QString> made;
    if (const auto it = made.constFind(name); it != made.constEnd()) {
        return *it;
    }
    const QString path = QDir(folder().path()).filePath(name);
    make(name, path);
    made.insert(name, path);
    return path;
}

QString scratchDir() {
    static int count = 0;
    // The counter gives out1, out2, ... under the shared folder, so no two calls get the same
    // folder; mkpath creates it.
    const QString path = QDir(folder().path()).filePath(QStringLiteral("out%1").arg(++count));
    QDir().mkpath(path);
    return path;
}

QColor meanColour(const QImage& image, const QRect& rect) {
    qint64 r = 0;
    qint64 g = 0;
    qint64 b = 0;
    qint64 n = 0;
    // Both bounds are inclusive because QRect's bottom() and right() are the last row and column;
    // a 10x62 rect sums 620 pixels.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            r += qRed(pixel);
            g += qGreen(pixel);
            b += qBlue(pixel);
            ++n;
        }
    }
    // An empty rect returns an invalid QColor instead of dividing by zero; otherwise each mean is
    // truncated by integer division.
    if (n == 0) {
        return {};
    }
    return QColor(int(r / n), int(g / n), int(b / n));
}

// %1 and %2 take rate and seconds; %3 to %5 take the width, the 16:9 height and the bar width, so
// 160 gives 160x90 with 16-pixel bars. geq makes a column 235 when bit floor(X / barWidth) of the
// picture index N is set, and 16 otherwise. The commas are escaped so the filter graph parser does
// not split there.
QString numberedPictures(const char* rate, const char* seconds, int width) {
    return QStringLiteral(
               "color=c=black:s=%3x%4:r=%1:d=%2,format=gray,"
               "geq=lum='if(bitand(N\\,pow(2\\,floor(X/%5)))\\,235\\,16)'")
        .arg(QLatin1String(rate), QLatin1String(seconds))
        .arg(width)
        .arg(width * 9 / 16)
        .arg(width / 10);
}

int shownPictureNumber(const QImage& still) {
    constexpr int kBars = 10;
    // Bars are 16 pixels wide in the 160x90 video, 22 in the 220x124 picture of the still.
    constexpr int kBarWidthOnCanvas = 22;
    constexpr int kPictureTop = 2;
    constexpr int kPictureHeight = 124;
    const QColor skyBlue(166, 202, 240);
    // A numbered 160x90 picture is drawn 220x124 with a 2-pixel sky blue band above and below.
    // Another size, or a non-blue top or bottom row, cannot be such a still.
    if (still.size() != QSize(220, 128)) {
        return -1;
    }
    for (const int y : {0, 127}) {
        if (colourDistance(still.pixelColor(110, y), skyBlue) > 12) {
            return -1;
        }
    }
    int number = 0;
    for (int bar = 0; bar < kBars; ++bar) {
        // Samples the middle of each bar: 6 pixels in from each side and the middle half of the
        // picture height, away from the bar edges. Bar 0 uses QRect(6, 33, 10, 62). If only bars 0
        // and 2 are white, the result is 1 + 4 = 5.
        const QRect middle(bar * kBarWidthOnCanvas + 6, kPictureTop + kPictureHeight / 4,
                           kBarWidthOnCanvas - 12, kPictureHeight / 2);
        const int level = meanColour(still, middle).green();
        if (level > 190) {
            number |= 1 << bar;
        } else if (level > 60) {
            return -1;
        }
    }
    return number;
}

// The largest of the three channel differences, ignoring alpha; (255,0,0) against (240,10,5) gives
// 15.
int colourDistance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

}  // namespace korvale::framegrab::testing
