// The first reading of a large user folder against `find DIR -type f | wc -l` over the same
// folder: thumbnails and originals hard-linked from a few real files, as a copied-in camera roll
// would be laid out. Prints the medians, the ratio (target: at most 3) and the index's memory.
//   index_bench [PICTURES]   (default 100,000)
#include "benchsupport.h"
#include "cameraroll.h"
#include "library/folderindex.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using korvale::bench::median;
using korvale::library::FolderIndex;

namespace {

constexpr int kRounds = 5;

}  // namespace

int main(int argc, char** argv) {
    const int pictures = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("roll"));
    if (!korvale::bench::makeCameraRoll(folder, pictures)) {
        std::fprintf(stderr, "index_bench: could not lay out the folder\n");
        return 1;
    }
    std::vector<double> indexMs;
    std::vector<double> findMs;
    qsizetype bytes = 0;
    for (int round = 0; round <= kRounds; ++round) {  // round 0 warms the caches
        QElapsedTimer timer;
        timer.start();
        QProcess::execute(QStringLiteral("sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("find '%1' -type f | wc -l >/dev/null").arg(folder)});
        const double find = timer.nsecsElapsed() / 1e6;
        timer.restart();
        FolderIndex index(folder);
        index.rescan();
        const double read = timer.nsecsElapsed() / 1e6;
        if (index.size() != pictures) {
            std::fprintf(stderr, "index_bench: %lld pictures indexed of %d\n",
                         static_cast<long long>(index.size()), pictures);
            return 1;
        }
        bytes = index.memoryBytes();
        if (round > 0) {
            findMs.push_back(find);
            indexMs.push_back(read);
        }
    }
    std::printf("folder of %d thumbnails with originals, medians of %d rounds\n", pictures,
                kRounds);
    std::printf("find -type f | wc -l: %8.1f ms\n", median(findMs));
    std::printf("first index:          %8.1f ms   ratio %.2f (target <= 3)   %.1f MB held\n",
                median(indexMs), median(indexMs) / median(findMs), bytes / 1048576.0);
    return 0;
}
