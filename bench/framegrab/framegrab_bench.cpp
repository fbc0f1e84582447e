// Time to make the still of a long video, against the ffmpeg tool taking one picture from the
// middle of the same file at the still's size in the same run:
//   ffmpeg -ss 30 -i FILE -frames:v 1 -s 220x128 out.jpg
// Our still is timed in this process (the program keeps its decoder between uploads) and as
// the program's operator command in a fresh process, which pays the program's start-up and the
// loading of its video module as the tool pays its own start-up.
//
// framegrab_bench [--runs N] [--dir FOLDER]     make the videos once in FOLDER, time, report
// framegrab_bench --make-still VIDEO OUT.jpg    the still alone, through this benchmark

#include "framegrab/makestill.h"
#include "framegrab/stillmaker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using korvale::framegrab::StillMaker;

constexpr int kDefaultRuns = 7;
constexpr int kProcessTimeoutMs = 600'000;
constexpr const char* kMiddle = "30";
constexpr const char* kStillSize = "220x128";

struct Video {
    const char* name;
    const char* label;
    QStringList makeArgs;
};

// 60 seconds of 1080p each: H.264 with sound and a key picture every 250 pictures, as a camera
// gives it, and an MPEG-2 program stream, which has no index to seek in.
const std::vector<Video> kVideos = {
    {"bench_h264_1080p_60s_gop250.mp4",
     "H.264 1920x1080 60 s MP4, GOP 250",
     {"-f",   "lavfi",   "-i",       "testsrc2=s=1920x1080:r=25:d=60",
      "-f",   "lavfi",   "-i",       "sine=d=60",
      "-c:v", "libx264", "-preset",  "veryfast",
      "-g",   "250",     "-pix_fmt", "yuv420p",
      "-c:a", "aac",     "-b:a",     "128k"}},
    {"bench_mpeg2_1080p_60s.mpg",
     "MPEG-2 1920x1080 60 s program stream",
     {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "60", "-c:v", "mpeg2video",
      "-q:v", "4"}},
};

bool run(const QString& program, const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    return process.waitForFinished(kProcessTimeoutMs) &&
           process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename F>
double timeMs(F&& f) {
    QElapsedTimer timer;
    timer.start();
    f();
    return double(timer.nsecsElapsed()) / 1e6;
}

int benchmark(const QString& folder, int runs) {
    QTextStream out(stdout);
    QDir dir(folder);
    dir.mkpath(QStringLiteral("."));
    const QString program = QStringLiteral(KORVALE_EXECUTABLE);
    const QString ourStill = dir.filePath(QStringLiteral("ours.jpg"));
    const QString toolStill = dir.filePath(QStringLiteral("ffmpeg.jpg"));

    out << "framegrab_bench: median of " << runs << " runs after one warm-up\n";
    for (const Video& video : kVideos) {
        const QString path = dir.filePath(QLatin1String(video.name));
        if (!QFileInfo::exists(path)) {
            out << "making " << path << " ...\n" << Qt::flush;
            if (!run(QStringLiteral("ffmpeg"),
                     QStringList{"-v", "error", "-y"} + video.makeArgs + QStringList{path})) {
                out << "ffmpeg could not make " << path << "\n";
                return 1;
            }
        }
        const QStringList toolArgs = {"-v", "error",     "-y", "-ss", kMiddle,    "-i",
                                      path, "-frames:v", "1",  "-s",  kStillSize, toolStill};
        const QStringList commandArgs = {"--make-still", path, ourStill};
        StillMaker maker;  // kept between stills, as in the program

        std::vector<double> tool, inProcess, asProcess;
        bool ok = true;
        for (int i = 0; i <= runs && ok; ++i) {
            const double t = timeMs([&] { ok = run(QStringLiteral("ffmpeg"), toolArgs) && ok; });
            const double p = timeMs([&] { ok = run(program, commandArgs) && ok; });
            const double g = timeMs(
                [&] { ok = maker.make(path, ourStill) == StillMaker::Result::Written && ok; });
            if (i > 0) {  // the first round warms the file cache
                tool.push_back(t);
                asProcess.push_back(p);
                inProcess.push_back(g);
            }
        }
        if (!ok) {
            out << "a run failed on " << path << "\n";
            return 1;
        }
        const double toolMs = median(tool);
        const double inMs = median(inProcess);
        const double procMs = median(asProcess);
        out << "\n" << video.label << " (" << QFileInfo(path).size() / (1024 * 1024) << " MiB)\n";
        out << QString::asprintf(
            "  ffmpeg -ss 30 -i FILE -frames:v 1 -s 220x128 out.jpg  %8.1f ms\n", toolMs);
        out << QString::asprintf(
            "  korvale --make-still (own process)                %8.1f ms   ratio %.2f\n", procMs,
            procMs / toolMs);
        out << QString::asprintf(
            "  grab in the running program                       %8.1f ms   ratio %.2f\n", inMs,
            inMs / toolMs);
        out << Qt::flush;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--make-still")) {
        QTextStream err(stderr);
        return korvale::framegrab::runMakeStillCommand(args.at(2), args.at(3), err);
    }
    int runs = kDefaultRuns;
    QString folder = QDir::temp().filePath(QStringLiteral("korvale-framegrab-bench"));
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--runs")) {
            runs = std::max(1, args.at(i + 1).toInt());
        } else if (args.at(i) == QLatin1String("--dir")) {
            folder = args.at(i + 1);
        }
    }
    return benchmark(folder, runs);
}
