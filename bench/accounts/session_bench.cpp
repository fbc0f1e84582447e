// The cost of a gated request's session check against a session file of 100,000 records:
// the first read, then each check while the file is unchanged (within one second, so nothing
// is rewritten), and each check at 50 pictures a second while the last-use time moves on once
// a second: written at once on the request's thread with its fsync (how every refresh was
// saved before the store wrote behind), and written behind, where the event loop's share is
// the check plus, once a second, the copy of the records handed to the writer thread (shared
// until the next change parts it from the store's own).
// Anchor: reading the file's bytes once, in the same run.
// Budget: a check after the first read under 1 ms.
//
//   session_bench [records]

#include "accounts/sessionstore.h"
#include "benchsupport.h"
#include "platform/inifile/inifile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace korvale::accounts;

constexpr int kDefaultRecords = 100000;
constexpr int kChecks = 2000;
constexpr int kPicturesPerSecond = 50;

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRecords;
    QTemporaryDir dir;
    {
        QFile file(dir.filePath(QStringLiteral("Sessions.ini")));
        if (!file.open(QIODevice::WriteOnly)) {
            return 1;
        }
        for (int i = 0; i < records; ++i) {
            file.write("[user" + QByteArray::number(i) +
                       "]\r\nsession=0F0E0D0C-0B0A-4909-8807-060504030201\r\nprevLoginDate=never"
                       "\r\nloginDate=1 Dec 2024 11:00:00\r\nlastUsedDate=1 Dec 2024 11:00:00\r\n"
                       "totalLogins=1\r\nUser-Agent=Mozilla/5.0\r\nX-Forwarded-For=\r\n");
        }
    }
    QDateTime now(QDate(2024, 12, 1), QTime(12, 0, 0));
    SessionStore store(
        SessionSettings{[&] { return dir.path(); },
                        [] {
                            return SessionTimeoutValue{4, QStringLiteral("4")};
                        }},
        [&] { return now; }, QLocale::c());
    const SessionRequest browser{QStringLiteral("Mozilla/5.0"), QString()};

    QElapsedTimer timer;
    timer.start();
    QFile raw(store.sessionsFilePath());
    raw.open(QIODevice::ReadOnly);
    const qint64 bytes = raw.readAll().size();
    const double anchorMs = timer.nsecsElapsed() / 1e6;

    timer.restart();
    const QString id = store.startSession(QStringLiteral("user77"), browser);
    const double firstMs = timer.nsecsElapsed() / 1e6;

    std::vector<double> steady;
    for (int i = 0; i < kChecks; ++i) {
        timer.restart();
        const bool ok = store.validateSession(browser, QStringLiteral("user77"), id);
        steady.push_back(timer.nsecsElapsed() / 1e6);
        if (!ok) {
            std::fprintf(stderr, "session did not validate\n");
            return 1;
        }
    }
    // Written at once: each refresh saved by the check that made it.
    timer.restart();
    for (int i = 0; i < kChecks; ++i) {
        const bool refreshes = i % kPicturesPerSecond == 0;
        if (refreshes) {
            now = now.addSecs(1);
        }
        store.validateSession(browser, QStringLiteral("user77"), id);
        if (refreshes) {
            store.flush();
        }
    }
    const double atOnceMeanMs = timer.nsecsElapsed() / 1e6 / kChecks;

    // Written behind: the checks alone (no event loop runs here, so nothing is written), then
    // the loop's share of each write, the copy of the bytes, added once a simulated second.
    timer.restart();
    for (int i = 0; i < kChecks; ++i) {
        if (i % kPicturesPerSecond == 0) {
            now = now.addSecs(1);
        }
        store.validateSession(browser, QStringLiteral("user77"), id);
    }
    const double checksMs = timer.nsecsElapsed() / 1e6;
    store.flush();
    // The loop's share: taking the copy, and the first change after it, which parts the two.
    korvale::inifile::IniFile onLoop(store.sessionsFilePath());
    std::vector<double> snapshots;
    std::vector<double> toBytes;
    for (int i = 0; i < 5; ++i) {
        timer.restart();
        const std::unique_ptr<korvale::inifile::IniFile> copy = onLoop.snapshot();
        onLoop.writeString(QStringLiteral("user77"), QStringLiteral("lastUsedDate"),
                           store.dateTimeText(now.addSecs(i)));
        snapshots.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        if (copy->toBytes().isEmpty()) {  // the writer thread's share
            return 1;
        }
        toBytes.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double snapshotMs = korvale::bench::median(snapshots);
    const double behindMeanMs = (checksMs + snapshotMs * (kChecks / kPicturesPerSecond)) / kChecks;

    std::printf("session file: %d records, %.1f MiB\n", records, bytes / 1048576.0);
    std::printf("anchor, reading the file's bytes:      %8.3f ms\n", anchorMs);
    std::printf("login (first read and rewrite):        %8.3f ms  (%.1f x anchor)\n", firstMs,
                firstMs / anchorMs);
    std::printf("gated check, file unchanged (median):  %8.4f ms  (%.4f x anchor; budget 1 ms)\n",
                korvale::bench::median(steady), korvale::bench::median(steady) / anchorMs);
    std::printf("gated check at %d/s, last use moving on once a second (mean on the loop):\n",
                kPicturesPerSecond);
    std::printf("  written at once, with fsync:         %8.4f ms  (%.3f x anchor)\n", atOnceMeanMs,
                atOnceMeanMs / anchorMs);
    std::printf("  written behind (copy %.2f ms a second): %8.4f ms  (%.3f x anchor)\n", snapshotMs,
                behindMeanMs, behindMeanMs / anchorMs);
    std::printf("  the writer thread's bytes of the copy, off the loop: %.1f ms a second\n",
                korvale::bench::median(toBytes));
    std::printf("  at once / behind:                    %8.1f x\n", atOnceMeanMs / behindMeanMs);
    return 0;
}
