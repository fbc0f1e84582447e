// Times what the event loop does with the largest notification body it accepts (read the
// JSON, list the files, make the mail's lines), at its worst: the most files a body of the
// limit can list, each with a one-letter name. Against an anchor measured in the same run:
// 100,000 SHA-256 hashes of 64 bytes. Also prints the absolute time (budget: 5 ms).
//
//   notification_bench [rounds]

#include "benchsupport.h"
#include "http/notificationrequest.h"
#include "http/uploadnotification.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace korvale::http;

constexpr int kDefaultRounds = 21;
constexpr int kAnchorHashes = 100000;
constexpr double kBudgetMs = 5.0;

QByteArray largestBody() {
    const QByteArray file = R"({"filename":"a","filesize":1},)";
    QByteArray body =
        R"({"username":"carol","userpath":"carol","sid":"0123456789ABCDEF0123456789ABCDEF0123",)"
        R"("filescount":1,"files":{"files":[)";
    while (body.size() + file.size() + 3 <= UploadNotification::kBodyLimit) {
        body += file;
    }
    body.chop(1);
    return body + "]}}";
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    const QByteArray body = largestBody();
    const QStringList mailBody = {QStringLiteral("New files:"), QStringLiteral("%FilesList%")};
    std::vector<double> times;
    std::vector<double> anchor;
    qsizetype files = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto parsed = parseNotificationRequest(body);
        const auto* request = std::get_if<NotificationRequest>(&parsed);
        if (!request) {
            std::fprintf(stderr, "the body was not read\n");
            return 1;
        }
        const QStringList lines =
            mailBodyLines(mailBody, filesListText(request->files, QStringLiteral("now")));
        times.push_back(timer.nsecsElapsed() / 1e6);
        files = lines.isEmpty() ? 0 : request->files.size();
        anchor.push_back(korvale::bench::sha256AnchorMs(kAnchorHashes));
    }
    const double t = korvale::bench::median(times);
    const double a = korvale::bench::median(anchor);
    std::printf(
        "notification of %lld bytes, %lld files: %.2f ms (budget %.0f ms), anchor (%d "
        "SHA-256): %.1f ms, ratio %.3f\n",
        static_cast<long long>(body.size()), static_cast<long long>(files), t, kBudgetMs,
        kAnchorHashes, a, t / a);
    return 0;
}
