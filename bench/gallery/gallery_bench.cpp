// Times the gallery data page of a folder of 1,000 thumbnails against the least work any such
// page needs: reading those files and Base64-encoding them, measured in the same run.
//
//   gallery_bench [rounds] [--profile]   (--profile: only the data page, for a profiler)

#include "library/gallerypages.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using korvale::library::buildGalleryDataPage;
using korvale::library::buildGalleryPage;
using korvale::library::GalleryRequest;
using korvale::library::readGallerySlice;

// The folder holds this many thumbnails, and the same number serves as the page size and the
// slice's last position, so one data page covers the whole folder.
constexpr int kThumbnails = 1000;
constexpr int kDefaultRounds = 15;
// Only printed beside the data page's ratio; nothing in the run checks it or fails on it.
constexpr double kTargetRatio = 2.0;
// Each original takes one of these endings by i % 4, so most originals end differently from their
// ".jpg" thumbnail; for example, i = 5 gets ".png".
const char* const kOriginalEndings[] = {".avi", ".png", ".jpg", ".mpg"};

// Runs ImageMagick's convert to write a 150x112 noise JPEG at quality 80 into the folder, then
// returns its bytes. The result is empty when convert exits non-zero or the file cannot be opened,
// and main stops on an empty result.
QByteArray NoiseJpeg(const QString& folder) {
    const QString name = folder + QStringLiteral("/noise.jpg");
    // Random noise keeps the JPEG near 10 KiB, like a real thumbnail of a photo.
    const int rc = QProcess::execute(
        QStringLiteral("convert"),
        {QStringLiteral("-size"), QStringLiteral("150x112"), QStringLiteral("xc:gray"),
         QStringLiteral("+noise"), QStringLiteral("Random"), QStringLiteral("-quality"),
         QStringLiteral("80"), name});
    QFile file(name);
    if (rc != 0 || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Writes the bytes, then sets the file's length to size, so eight bytes of content can stand for
// an original of about a megabyte. Returns false if opening, writing or resizing fails.
bool WriteFile(const QString& name, const QByteArray& bytes, qint64 size) {
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
           file.resize(size);
}

// Thumbnails with varied names and sizes (trailing bytes after the picture, which readers
// ignore), and originals for nine in ten of them.
QStringList MakeFolder(const QString& folder, const QByteArray& jpeg) {
    QDir().mkpath(folder + QStringLiteral("/orig"));
    QStringList names;
    for (int i = 0; i < kThumbnails; ++i) {
        // Every seventh stem (i = 0, 7, 14, ...) has spaces, an ampersand and a non-ASCII letter.
        // The rest are zero-padded, for example IMG_00042.
        const QString stem = (i % 7 == 0)
                                 ? QStringLiteral("Zoë & friends %1").arg(i)
                                 : QStringLiteral("IMG_%1").arg(i, 5, 10, QLatin1Char('0'));
        const QString name = stem + QStringLiteral(".jpg");
        // Appends (i * 37) % 2048 bytes of char(i) to vary the sizes; for example, i = 60 gives
        // 2220 % 2048 = 172 extra bytes.
        const QByteArray bytes = jpeg + QByteArray((i * 37) % 2048, char(i));
        if (!WriteFile(folder + QLatin1Char('/') + name, bytes, bytes.size())) {
            return {};
        }
        // Skips every tenth index (9, 19, ...), so 900 of the 1,000 thumbnails get an original.
        if (i % 10 != 9) {
            const QString original =
                folder + QStringLiteral("/orig/") + stem + QLatin1String(kOriginalEndings[i % 4]);
            // The original's length is 1,000,000 + i * 4099 bytes; for example, i = 2 gives
            // 1,008,198.
            if (!WriteFile(original, "original", 1000000 + i * 4099)) {
                return {};
            }
        }
        // The list holds full paths for the floor to read. On any failed write the function
        // returns an empty list, which main rejects by comparing the count with kThumbnails.
        names.append(folder + QLatin1Char('/') + name);
    }
    return names;
}

// The floor: every thumbnail read whole and Base64-encoded.
qint64 ReadAndEncode(const QStringList& files) {
    // Files that cannot be opened are skipped rather than counted as errors. The Base64 total is
    // returned and printed, so the encoding's result is used.
    qint64 total = 0;
    for (const QString& name : files) {
        QFile file(name);
        if (file.open(QIODevice::ReadOnly)) {
            total += file.readAll().toBase64().size();
        }
    }
    return total;
}

// Sorts a copy and takes the upper middle element, so the list must not be empty; rounds is at
// least 1, so the list never is.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A missing or non-numeric count gives 0 from atoi, which std::max raises to 1.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultRounds;
    // The flag is read only from the second argument, so a round count must come before it.
    const bool profile = argc > 2 && qstrcmp(argv[2], "--profile") == 0;

    QTemporaryDir base;
    const QString docs = base.filePath(QStringLiteral("wwwRoot"));
    const QString templates = base.filePath(QStringLiteral("Template"));
    QDir().mkpath(templates);
    const QByteArray jpeg = NoiseJpeg(base.path());
    if (jpeg.isEmpty()) {
        std::fprintf(stderr, "gallery_bench: ImageMagick's convert could not make a JPEG\n");
        return 1;
    }
    const QStringList files = MakeFolder(docs + QStringLiteral("/bench"), jpeg);
    if (files.size() != kThumbnails) {
        std::fprintf(stderr, "gallery_bench: could not write the folder\n");
        return 1;
    }
    GalleryRequest request{docs, templates, QStringLiteral("bench"),
                           QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), false};
    request.pageSize = kThumbnails;  // the whole folder on one page, as the anchor reads it
    // Each call reads the slice from disk again, so the folder read is part of every timed data
    // page.
    const auto dataPageBytes = [&] {
        return buildGalleryDataPage(
                   request, {}, readGallerySlice(docs + QStringLiteral("/bench"), 1, kThumbnails))
            .size();
    };
    // Profile mode builds the data page rounds times with no timing and no output.
    if (profile) {
        for (int round = 0; round < rounds; ++round) {
            dataPageBytes();
        }
        return 0;
    }

    std::vector<double> floorMs;
    std::vector<double> dataPageMs;
    std::vector<double> galleryPageMs;
    qint64 encodedBytes = 0;
    qint64 pageBytes = 0;
    qint64 fileBytes = 0;
    // The loop runs rounds + 1 times; round 0's times are discarded. In every round the floor, the
    // data page and the gallery page are timed in that order.
    for (int round = 0; round <= rounds; ++round) {  // round 0 warms the caches
        QElapsedTimer timer;
        timer.start();
        encodedBytes = ReadAndEncode(files);
        const double floor = timer.nsecsElapsed() / 1e6;

        timer.restart();
        fileBytes = dataPageBytes();
        const double dataPage = timer.nsecsElapsed() / 1e6;

        timer.restart();
        pageBytes = buildGalleryPage(request, true, {}, {}).size();
        const double galleryPage = timer.nsecsElapsed() / 1e6;
        if (round > 0) {
            floorMs.push_back(floor);
            dataPageMs.push_back(dataPage);
            galleryPageMs.push_back(galleryPage);
        }
    }

    const double floor = Median(floorMs);
    const double dataPage = Median(dataPageMs);
    const double galleryPage = Median(galleryPageMs);
    // jpeg.size() is the base JPEG without its trailing bytes, hence "about".
    std::printf("thumbnails: %d of about %lld bytes, %d rounds (medians)\n", kThumbnails,
                static_cast<long long>(jpeg.size()), rounds);
    std::printf("floor (read + Base64 of every thumbnail): %8.2f ms  (%lld Base64 bytes)\n", floor,
                static_cast<long long>(encodedBytes));
    std::printf(
        "buildGalleryDataPage (in memory):         %8.2f ms  (%lld bytes)  "
        "ratio %.2f (target <= %.1f)\n",
        dataPage, static_cast<long long>(fileBytes), dataPage / floor, kTargetRatio);
    std::printf("buildGalleryPage (in memory):             %8.2f ms  (%lld bytes)  ratio %.2f\n",
                galleryPage, static_cast<long long>(pageBytes), galleryPage / floor);
    return 0;
}
