// The first index of a folder of photos with the time each was taken, against
// `exiftool -fast2 -s3 -DateTimeOriginal -r` reading the same folder: thumbnails beside
// orig/IMG_<n>.jpg originals, hard-linked from a few phone-sized JPEGs dated with exiftool.
// Prints the medians, the ratio (target: at most 0.25) and the time of a second start that
// finds the times kept.
//   capture_bench [PHOTOS]   (default 10,000)
#include "benchsupport.h"
#include "library/folderindex.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include <unistd.h>

using korvale::bench::median;
using korvale::library::FolderIndex;

namespace {

// The number of timed index rounds after the warm-up round 0; exiftool is timed only once.
constexpr int kRounds = 3;
// Distinct originals to link from. Each gets the month i % 12 + 1, so sample 13 is dated
// 2024:02:10 12:00:00.
constexpr int kSamples = 16;

// Waits with no timeout and judges the run by its exit code alone; the child's output is not
// forwarded.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

// Photos as phones write them: 1600 × 1200 JPEGs with their Exif dates.
bool makeFolder(const QString& folder, int photos) {
    QDir().mkpath(folder + QStringLiteral("/orig"));
    QDir().mkpath(folder + QStringLiteral("/samples"));
    for (int i = 0; i < kSamples; ++i) {
        const QString sample = folder + QStringLiteral("/samples/s%1.jpg").arg(i);
        if (!run(QStringLiteral("convert"),
                 {QStringLiteral("-size"), QStringLiteral("1600x1200"),
                  QStringLiteral("plasma:fractal"), QStringLiteral("-quality"),
                  QStringLiteral("85"), sample}) ||
            !run(QStringLiteral("exiftool"),
                 {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                  QStringLiteral("-Make=Phone"), QStringLiteral("-Model=Camera"),
                  QStringLiteral("-DateTimeOriginal=2024:%1:10 12:00:00")
                      .arg(i % 12 + 1, 2, 10, QLatin1Char('0')),
                  QStringLiteral("-OffsetTimeOriginal=+01:00"), sample})) {
            return false;
        }
    }
    // One small teal thumbnail, shared by every photo.
    const QString thumbnail = folder + QStringLiteral("/samples/t.jpg");
    if (!run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("170x128"),
                                         QStringLiteral("xc:teal"), thumbnail})) {
        return false;
    }
    const QByteArray root = QFile::encodeName(folder);
    // Photo i links orig/IMG_i.jpg to sample i % 16 and IMG_i.jpg to the one thumbnail; any failed
    // link stops the layout.
    for (int i = 0; i < photos; ++i) {
        const QByteArray sample = root + "/samples/s" + QByteArray::number(i % kSamples) + ".jpg";
        const QByteArray name = "IMG_" + QByteArray::number(i) + ".jpg";
        if (::link(sample.constData(), (root + "/orig/" + name).constData()) != 0 ||
            ::link(QFile::encodeName(thumbnail).constData(), (root + "/" + name).constData()) !=
                0) {
            return false;
        }
    }
    // The linked names keep the data, so removing the samples folder leaves only the camera-roll
    // layout to be indexed.
    return QDir(folder + QStringLiteral("/samples")).removeRecursively();
}

}  // namespace

int main(int argc, char** argv) {
    const int photos = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("roll"));
    if (!makeFolder(folder, photos)) {
        std::fprintf(stderr, "capture_bench: could not lay out the folder\n");
        return 1;
    }
    std::vector<double> exiftoolMs;
    std::vector<double> indexMs;
    std::vector<double> keptMs;
    for (int round = 0; round <= kRounds; ++round) {  // round 0 warms the caches
        // Removing the kept times makes `first` read every photo's time. `again` is built after
        // `first` has run, so it is timed with whatever `first` left behind.
        QFile::remove(FolderIndex::captureTimesFile(folder));
        QElapsedTimer timer;
        timer.start();
        FolderIndex first(folder);
        first.rescan();
        const double read = timer.nsecsElapsed() / 1e6;
        timer.restart();
        FolderIndex again(folder);
        again.rescan();
        const double kept = timer.nsecsElapsed() / 1e6;
        // Both indexes must hold every photo, and the first row's offset must be 60 minutes,
        // matching the +01:00 written by exiftool; otherwise the timing is not reported.
        if (first.size() != photos || again.size() != photos ||
            first.slice(0, 1).value(0).taken.offsetMinutes != 60) {
            std::fprintf(stderr, "capture_bench: the photos were not indexed with their times\n");
            return 1;
        }
        indexMs.push_back(read);
        keptMs.push_back(kept);
        // exiftool takes about a minute for 10,000 photos here: measured once, with the files
        // in the page cache after round 0.
        if (round == 1) {
            timer.restart();
            // The folder path is single-quoted inside the shell command, and the output goes to
            // /dev/null so only the read is timed.
            if (!run(QStringLiteral("sh"),
                     {QStringLiteral("-c"),
                      QStringLiteral("exiftool -fast2 -s3 -DateTimeOriginal -r '%1/orig' "
                                     ">/dev/null")
                          .arg(folder)})) {
                std::fprintf(stderr, "capture_bench: exiftool failed\n");
                return 1;
            }
            exiftoolMs.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    // Drops round 0's warm-up entries before taking the medians.
    indexMs.erase(indexMs.begin());
    keptMs.erase(keptMs.begin());
    std::printf("folder of %d photos with Exif dates, medians of %d rounds (exiftool: one)\n",
                photos, kRounds);
    // The median of a single value is that value.
    std::printf("exiftool -fast2 -DateTimeOriginal -r: %8.1f ms\n", median(exiftoolMs));
    std::printf("first index with capture times:      %8.1f ms   ratio %.3f (target <= 0.25)\n",
                median(indexMs), median(indexMs) / median(exiftoolMs));
    std::printf("next start, times kept:              %8.1f ms   ratio %.3f\n", median(keptMs),
                median(keptMs) / median(exiftoolMs));
    return 0;
}
