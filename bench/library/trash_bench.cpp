// What a deletion, a restore and an upload's note to the gallery's index cost in a large user
// folder, against SHA-256 hashing measured in the same run: a deletion and a restore touch a
// few files by name and never read the folder whole, so their cost stays flat as it grows.
//   trash_bench [PICTURES]   (default 100,000)
#include "benchsupport.h"
#include "cameraroll.h"
#include "library/folderindex.h"
#include "library/trash.h"
#include "library/userfolder.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using korvale::bench::median;
using korvale::library::FolderIndex;

namespace {

// An odd count of rounds, so each median is one measured round.
constexpr int kRounds = 101;
constexpr int kAnchorHashes = 2000;

}  // namespace

int main(int argc, char** argv) {
    const int pictures = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("roll"));
    if (!korvale::bench::makeCameraRoll(folder, pictures)) {
        std::fprintf(stderr, "trash_bench: could not lay out the folder\n");
        return 1;
    }
    // The index is read once before the rounds, and its size is the count that every round must
    // restore.
    FolderIndex index(folder);
    const auto owner = korvale::library::UserFolder::of(base.path(), QStringLiteral("roll"));
    index.rescan();
    const qsizetype rows = index.size();

    std::vector<double> noteMs;
    std::vector<double> deleteMs;
    std::vector<double> restoreMs;
    // The middle picture's name; with 100,000 pictures, IMG_50000.jpg.
    const QString name = QStringLiteral("IMG_%1.jpg").arg(pictures / 2);
    const QByteArray nameBytes = name.toUtf8();
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        // The upload's note is timed alone: it refreshes the originals for one name without moving
        // any file.
        index.refreshOriginals({nameBytes});
        noteMs.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        // A deletion's time covers moving the file to the trash and refreshing both the thumbnail
        // and the original entries for that name.
        const auto deleted = korvale::library::moveToTrash(*owner, owner->path(), name,
                                                           QDateTime::currentDateTimeUtc());
        index.refreshThumbnails({QStringLiteral("IMG_%1.jpg").arg(pictures / 2).toUtf8()});
        index.refreshOriginals({nameBytes});
        deleteMs.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        // A restore is timed the same way: the file comes back from the trash, then both refreshes
        // for that name.
        const auto restored = korvale::library::restoreFromTrash(*owner, owner->path(), name);
        index.refreshThumbnails({QStringLiteral("IMG_%1.jpg").arg(pictures / 2).toUtf8()});
        index.refreshOriginals({nameBytes});
        restoreMs.push_back(timer.nsecsElapsed() / 1e6);
        // The outcomes are checked after timing so the checks stay out of the measurements. The
        // index must be back at its starting size after each round's restore.
        if (deleted.status != korvale::library::TrashOutcome::Status::Done ||
            restored.status != korvale::library::TrashOutcome::Status::Done ||
            index.size() != rows) {
            std::fprintf(stderr, "trash_bench: a round went wrong\n");
            return 1;
        }
    }
    // The anchor is measured five times after all rounds, and its median scales the printed
    // ratios.
    std::vector<double> anchors;
    for (int i = 0; i < 5; ++i) {
        anchors.push_back(korvale::bench::sha256AnchorMs(kAnchorHashes));
    }
    const double anchor = median(anchors);
    const double note = median(noteMs);
    const double del = median(deleteMs);
    const double restore = median(restoreMs);
    std::printf("pictures: %lld\n", static_cast<long long>(rows));
    std::printf("anchor (%d SHA-256 hashes): %.3f ms\n", kAnchorHashes, anchor);
    std::printf("an upload's note to the index: %.3f ms (%.2f x anchor)\n", note, note / anchor);
    std::printf("delete with the index's update: %.3f ms (%.2f x anchor)\n", del, del / anchor);
    std::printf("restore with the index's update: %.3f ms (%.2f x anchor)\n", restore,
                restore / anchor);
    return 0;
}
