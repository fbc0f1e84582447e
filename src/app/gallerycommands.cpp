#include "app/gallerycommands.h"

#include "library/gallerypicturemaker.h"
#include "library/libraryerror.h"
#include "library/thumbnail.h"
#include "library/uploadfiles.h"
#include "library/userfolder.h"
#include "library/userfolders.h"
#include "platform/inifile/atomicfile.h"
#include "settings/settings.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace korvale::app {

namespace {

// A bar on a terminal is redrawn this often: often enough to look alive, seldom enough to cost
// nothing.
constexpr auto kBarRedrawInterval = std::chrono::milliseconds(200);
// Run as root on a service's base folder, what a rebuild makes (and the hidden folders it makes
// for it) goes to the owner of the user folder, folder by folder from there down, so that the
// server's own user can go on replacing and deleting it.
void handToFolderOwner(const library::GalleryPicture& picture) {
    const QString userFolder = QFileInfo(QFileInfo(picture.source).absolutePath()).absolutePath();
    for (const QString& made : {picture.out, picture.screen, picture.doubleHeight}) {
        if (made.isEmpty() || !made.startsWith(userFolder + QLatin1Char('/'))) {
            continue;
        }
        QString path = userFolder;
        for (const QString& part :
             made.mid(userFolder.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            path += QLatin1Char('/') + part;
            inifile::takeFolderOwner(path);
        }
    }
}

// Without a terminal (a log file, a pipe) a progress line every few seconds tells how far a long
// run is without burying the lines of the pictures.
constexpr qint64 kProgressLineIntervalMs = 5000;
// Characters of the progress bar itself.
constexpr int kBarWidth = 30;

// Set by SIGINT and SIGTERM: no new picture is started, those being made are finished. A
// lock-free atomic is safe to set from a signal handler and to read from the workers.
std::atomic<bool> stopAsked{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void askToStop(int) {
    stopAsked.store(true);
}

// Catches SIGINT and SIGTERM for the run, and puts back what was there before.
class StopSignals {
public:
    StopSignals() {
        struct sigaction action {};
        action.sa_handler = askToStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_interrupt);
        sigaction(SIGTERM, &action, &m_terminate);
    }
    ~StopSignals() {
        sigaction(SIGINT, &m_interrupt, nullptr);
        sigaction(SIGTERM, &m_terminate, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction m_interrupt {};
    struct sigaction m_terminate {};
};

// The user folders to look through: those with an "orig" folder.
QStringList userFoldersToRebuild(const QString& documentFolder, const QString& user) {
    const QDir root(documentFolder);
    if (!user.isEmpty()) {
        return root.exists(user + QStringLiteral("/orig")) ? QStringList{user} : QStringList{};
    }
    QStringList folders;
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (root.exists(name + QStringLiteral("/orig"))) {
            folders.append(name);
        }
    }
    return folders;
}

// One original's work: its gallery picture when that is missing (numbered, as the lines say
// "[3/7]"), and whichever sized pictures are missing or older than the original.
struct Job {
    library::GalleryPicture picture;
    int number = 0;  // 1-based among the jobs that make a gallery picture; 0 for none
};

// A picture made from an original counts as made when it is there and not older than it.
bool isMadeAfter(const QString& file, const QDateTime& original) {
    const QFileInfo info(file);
    return info.isFile() && info.lastModified() >= original;
}

struct Plan {
    QList<Job> jobs;
    int numbered = 0;  // jobs that make a gallery picture
};

Plan planRebuild(const QString& documentFolder, const QStringList& folders, bool withSized) {
    Plan plan;
    for (const QString& folder : folders) {
        const std::optional<library::UserFolder> owner =
            library::UserFolder::of(documentFolder, folder);
        if (!owner || !owner->holds(owner->origFolder())) {
            continue;  // its "orig" leads out of the folder
        }
        const library::UploadFolders place = owner->places();
        // Gallery pictures by their names in lower case, as the gallery finds them.
        QHash<QString, QString> present;
        for (const QString& name : QDir(place.userFolder).entryList(QDir::Files)) {
            present.insert(name.toLower(), place.userFolder + name);
        }
        QSet<QString> claimed;  // one picture for photo.png and photo.gif
        for (const QString& name : QDir(place.origFolder).entryList(QDir::Files, QDir::Name)) {
            library::GalleryPicture picture = library::chunkedUploadPicture(place, name);
            owner->keepInside(picture);
            if (picture.kind == library::GalleryPictureKind::None) {
                continue;  // neither a picture nor a video, or a link leading out
            }
            library::takeOverPictureName(picture);
            const QDateTime originalTime = QFileInfo(picture.source).lastModified();
            const QString key = picture.out.mid(place.userFolder.size()).toLower();
            const auto there = present.constFind(key);
            if (claimed.contains(key) ||
                (there != present.constEnd() && isMadeAfter(*there, originalTime))) {
                picture.out.clear();
            }
            claimed.insert(key);
            if (!withSized || isMadeAfter(picture.screen, originalTime)) {
                picture.screen.clear();
            }
            if (!withSized || isMadeAfter(picture.doubleHeight, originalTime)) {
                picture.doubleHeight.clear();
            }
            if (picture.out.isEmpty() && picture.screen.isEmpty() &&
                picture.doubleHeight.isEmpty()) {
                continue;
            }
            plan.jobs.append(Job{picture, picture.out.isEmpty() ? 0 : ++plan.numbered});
        }
    }
    return plan;
}

struct Finished {
    qsizetype job = 0;
    library::PictureOutcome outcome;
};

// The jobs shared by the workers: each takes the next one, and hands its outcome back.
class JobQueue {
public:
    explicit JobQueue(const QList<Job>& jobs) : m_jobs(jobs) {}

    // The index of the next job; -1 when there is none or a stop was asked.
    qsizetype take() {
        if (stopAsked.load()) {
            return -1;
        }
        const qsizetype next = m_next.fetch_add(1);
        return next < m_jobs.size() ? next : -1;
    }
    const Job& job(qsizetype index) const { return m_jobs[index]; }

    void finish(Finished finished) {
        {
            const std::lock_guard lock(m_mutex);
            m_finished.push_back(std::move(finished));
        }
        m_changed.notify_one();
    }
    void workerDone() {
        {
            const std::lock_guard lock(m_mutex);
            ++m_workersDone;
        }
        m_changed.notify_one();
    }
    // Waits up to `timeout` for outcomes; returns those there are, and whether all workers ended.
    std::vector<Finished> wait(std::chrono::milliseconds timeout, int workers, bool* ended) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout,
                           [&] { return !m_finished.empty() || m_workersDone == workers; });
        std::vector<Finished> taken(std::make_move_iterator(m_finished.begin()),
                                    std::make_move_iterator(m_finished.end()));
        m_finished.clear();
        *ended = m_workersDone == workers;
        return taken;
    }

private:
    const QList<Job>& m_jobs;
    std::atomic<qsizetype> m_next{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Finished> m_finished;
    int m_workersDone = 0;
};

QString durationText(qint64 seconds) {
    if (seconds >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The progress of a run on standard error: a bar redrawn in place on a terminal, a line every
// few seconds elsewhere.
class Progress {
public:
    explicit Progress(qsizetype total) : m_total(total), m_onTerminal(::isatty(STDERR_FILENO)) {
        m_clock.start();
    }

    void update(qsizetype done, bool force) {
        if (m_total == 0) {
            return;
        }
        if (m_onTerminal) {
            std::fprintf(stderr, "\r\033[K%s", text(done, true).toLocal8Bit().constData());
            std::fflush(stderr);
            m_drawn = true;
        } else if (force || m_clock.elapsed() - m_lastLineMs >= kProgressLineIntervalMs) {
            m_lastLineMs = m_clock.elapsed();
            std::fprintf(stderr, "%s\n", text(done, false).toLocal8Bit().constData());
            std::fflush(stderr);
        }
    }
    // Takes the bar away before a line of its own is written to a terminal.
    void clear() {
        if (m_drawn) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
            m_drawn = false;
        }
    }
    void end() {
        if (m_drawn) {
            std::fprintf(stderr, "\n");
            m_drawn = false;
        }
    }

private:
    QString text(qsizetype done, bool bar) const {
        const qint64 ms = std::max<qint64>(1, m_clock.elapsed());
        const double rate = done * 1000.0 / ms;
        const int percent = static_cast<int>(done * 100 / m_total);
        QString line;
        if (bar) {
            const int filled = static_cast<int>(done * kBarWidth / m_total);
            line = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                   QString(kBarWidth - filled, QLatin1Char('.')) + QStringLiteral("] ");
        }
        line += QStringLiteral("%1/%2 (%3%), %4 pictures/s")
                    .arg(done)
                    .arg(m_total)
                    .arg(percent)
                    .arg(rate, 0, 'f', 1);
        if (done > 0 && done < m_total) {
            line += QStringLiteral(", %1 left")
                        .arg(durationText(static_cast<qint64>((m_total - done) / rate)));
        }
        return line;
    }

    qsizetype m_total;
    bool m_onTerminal;
    bool m_drawn = false;
    QElapsedTimer m_clock;
    qint64 m_lastLineMs = 0;
};

}  // namespace

int runMakeThumbnailCommand(const QString& picture, const QString& out, int height,
                            QTextStream& err) {
    try {
        library::makeThumbnail(picture, out, height);
    } catch (const library::LibraryError& error) {
        err << "korvale: " << error.what() << Qt::endl;
        return 1;
    }
    return 0;
}

int runRebuildGalleryCommand(const settings::Settings& settings, const QString& user,
                             const RebuildOptions& options, QTextStream& out, QTextStream& err) {
    const std::shared_ptr<const settings::SettingsSnapshot> current = settings.snapshot();
    const QString documentFolder = current->documentFolder();
    if (!user.isEmpty() && !library::isSafeName(user)) {
        err << "korvale: '" << user << "' is not a user folder name" << Qt::endl;
        return 1;
    }
    const QStringList folders = userFoldersToRebuild(documentFolder, user);
    if (!user.isEmpty() && folders.isEmpty()) {
        err << "korvale: " << documentFolder << '/' << user << " has no orig folder" << Qt::endl;
        return 1;
    }

    // First the list of what is missing, so the progress can say how far it is.
    const Plan plan = planRebuild(documentFolder, folders, options.withSized);
    const int height = current->thumbnailHeight();
    const QDir root(documentFolder);

    const StopSignals stopSignals;
    stopAsked.store(false);
    JobQueue queue(plan.jobs);
    const int workers = static_cast<int>(
        std::clamp<qsizetype>(options.workers > 0 ? options.workers : QThread::idealThreadCount(),
                              1, std::max<qsizetype>(1, plan.jobs.size())));
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&queue, height] {
            for (qsizetype next = queue.take(); next >= 0; next = queue.take()) {
                const library::GalleryPicture& picture = queue.job(next).picture;
                library::PictureOutcome outcome =
                    library::GalleryPictureMaker::makeNow(picture, height);
                handToFolderOwner(picture);
                queue.finish({next, std::move(outcome)});
            }
            queue.workerDone();
        });
    }

    Progress progress(plan.jobs.size());
    qsizetype done = 0;
    int failed = 0;
    int galleryMade = 0;
    int sizedMade = 0;
    int sizedFailed = 0;
    for (bool ended = false; !ended;) {
        const std::vector<Finished> finished =
            queue.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kBarRedrawInterval),
                       workers, &ended);
        if (!finished.empty()) {
            progress.clear();
        }
        for (const Finished& f : finished) {
            ++done;
            const library::GalleryPicture& picture = plan.jobs[f.job].picture;
            const int number = plan.jobs[f.job].number;
            if (number > 0) {
                out << '[' << number << '/' << plan.numbered << "] "
                    << root.relativeFilePath(picture.out);
                if (f.outcome.failed) {
                    ++failed;
                    out << ": failed: " << f.outcome.error;
                } else {
                    ++galleryMade;
                }
                out << Qt::endl;
            }
            if (f.outcome.failed) {
                continue;  // its sized pictures failed with it and were told so
            }
            const int asked =
                (picture.screen.isEmpty() ? 0 : 1) + (picture.doubleHeight.isEmpty() ? 0 : 1);
            if (!f.outcome.sizedError.isEmpty()) {
                ++sizedFailed;
                out << root.relativeFilePath(picture.source)
                    << ": no preview: " << f.outcome.sizedError << Qt::endl;
            } else {
                sizedMade += asked;
            }
        }
        progress.update(done, ended);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    progress.end();

    out << "Made " << galleryMade
        << (galleryMade == 1 ? " gallery picture in " : " gallery pictures in ") << folders.size()
        << (folders.size() == 1 ? " user folder" : " user folders");
    if (failed > 0) {
        out << "; " << failed << " failed";
    }
    out << '.' << Qt::endl;
    if (sizedMade > 0 || sizedFailed > 0) {
        out << "Made " << sizedMade << " screen previews and double-height thumbnails";
        if (sizedFailed > 0) {
            out << "; " << sizedFailed << " originals got none";
        }
        out << '.' << Qt::endl;
    }
    if (done < plan.jobs.size()) {
        out << "Stopped with " << (plan.jobs.size() - done)
            << " originals left; run the command again to finish them." << Qt::endl;
        return kRebuildStopped;
    }
    return failed == 0 && sizedFailed == 0 ? 0 : 1;
}

}  // namespace korvale::app
