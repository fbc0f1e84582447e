#include "library/libraryindex.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace korvale::library {

namespace {

constexpr char kOrigFolder[] = "orig";
// What changes a gallery: files written, linked, moved in or out, removed, or given new
// times; and the folder itself going away.
constexpr uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM |
                                    IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                    IN_ONLYDIR;
// Big enough for many events per read; the kernel queues what does not fit.
constexpr size_t kEventBufferBytes = 64 * 1024;

}  // namespace

LibraryIndex::LibraryIndex(QObject* parent) : QObject(parent) {
    // Reading a folder is mostly waiting for the disk; one worker fewer than the cores keeps
    // one free for the server's own thread. Folders are read and pages built at the server's
    // own priority: a user is waiting for them, and below a busy second process on the machine
    // a first reading of 100,000 pictures took seconds longer.
    m_scanWorkers.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    m_pageWorkers.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    m_notifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_notifyFd >= 0) {
        m_notifier = new QSocketNotifier(m_notifyFd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &LibraryIndex::readEvents);
    }
}

LibraryIndex::~LibraryIndex() {
    m_scanWorkers.waitForDone();
    m_pageWorkers.waitForDone();
    for (const Folder& folder : std::as_const(m_folders)) {
        folder.index->saveCaptureTimes();
    }
    if (m_notifyFd >= 0) {
        ::close(m_notifyFd);
    }
}

QString LibraryIndex::keyOf(const QString& userFolder) {
    QString key = QDir::cleanPath(userFolder);
    if (!key.endsWith(QLatin1Char('/'))) {
        key += QLatin1Char('/');
    }
    return key;
}

void LibraryIndex::whenIndexed(const QString& userFolder, Ready ready) {
    const QString key = keyOf(userFolder);
    auto found = m_folders.find(key);
    if (found == m_folders.end()) {
        found = m_folders.insert(key, Folder{});
        found->index = std::make_shared<FolderIndex>(key);
    }
    Folder& folder = *found;
    if (folder.built && folder.watched) {
        ready(folder.index);
        return;
    }
    folder.waiting.append(std::move(ready));
    if (folder.waiting.size() == 1) {
        startBuild(key);
    }
}

std::shared_ptr<FolderIndex> LibraryIndex::indexed(const QString& userFolder) const {
    const auto found = m_folders.constFind(keyOf(userFolder));
    if (found == m_folders.cend() || !found->built || !found->watched) {
        return nullptr;
    }
    return found->index;
}

void LibraryIndex::whenRead(const QStringList& folders, std::function<void()> ready) {
    auto left = std::make_shared<qsizetype>(1);  // one more than the folders still being read
    auto oneRead = [left, ready = std::move(ready)](const std::shared_ptr<FolderIndex>&) {
        if (--*left == 0) {
            ready();
        }
    };
    for (const QString& userFolder : folders) {
        const QString key = keyOf(userFolder);
        auto found = m_folders.find(key);
        if (found == m_folders.end()) {
            found = m_folders.insert(key, Folder{});
            found->index = std::make_shared<FolderIndex>(key);
        }
        if (found->built) {
            continue;  // read before, and followed since
        }
        ++*left;
        found->waiting.append(oneRead);
        if (found->waiting.size() == 1) {
            startBuild(key);
        }
    }
    oneRead(nullptr);
}

std::optional<qint64> LibraryIndex::storedBytes(const QStringList& folders) const {
    QStringList keys;
    for (const QString& userFolder : folders) {
        const QString key = keyOf(userFolder);
        const auto found = m_folders.constFind(key);
        if (found == m_folders.cend() || !found->built) {
            return std::nullopt;
        }
        keys.append(key);
    }
    qint64 bytes = 0;
    for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
        if (it->built && std::any_of(keys.cbegin(), keys.cend(), [&it](const QString& key) {
                return it.key().startsWith(key);
            })) {
            bytes += it->index->storedBytes();
        }
    }
    return bytes;
}

void LibraryIndex::startBuild(const QString& key) {
    Folder& folder = m_folders[key];
    // Watched before it is read, so nothing that changes meanwhile is missed.
    watch(key, folder);
    m_scanWorkers.start([this, key, index = folder.index] {
        index->rescan();
        QMetaObject::invokeMethod(
            this, [this, key] { built(key); }, Qt::QueuedConnection);
    });
}

void LibraryIndex::built(const QString& key) {
    const auto found = m_folders.find(key);
    if (found == m_folders.end()) {
        return;
    }
    found->built = true;
    const std::shared_ptr<FolderIndex> index = found->index;
    const QList<Ready> waiting = std::exchange(found->waiting, {});
    for (const Ready& ready : waiting) {
        ready(index);
    }
    // What changed while the folder was read.
    const auto folder = m_folders.find(key);
    if (folder != m_folders.end()) {
        queueRefresh(key, *folder);
    }
}

void LibraryIndex::watch(const QString& key, Folder& folder) {
    if (m_notifyFd < 0) {
        return;
    }
    const QByteArray path = QFile::encodeName(key);
    if (folder.watch < 0) {
        folder.watch = ::inotify_add_watch(m_notifyFd, path.constData(), kWatchedEvents);
        if (folder.watch >= 0) {
            m_watches.insert(folder.watch, {key, false});
        }
    }
    if (folder.origWatch < 0) {
        folder.origWatch =
            ::inotify_add_watch(m_notifyFd, (path + kOrigFolder).constData(), kWatchedEvents);
        if (folder.origWatch >= 0) {
            m_watches.insert(folder.origWatch, {key, true});
        }
    }
    // Without a watch of its own (the system's watches used up) the folder is read anew each
    // time it is shown. An "orig" folder that does not exist yet is watched once it is made.
    folder.watched = folder.watch >= 0;
}

void LibraryIndex::noteWritten(const QString& filePath) {
    const QString path = QDir::cleanPath(filePath);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return;
    }
    const QByteArray name = QFile::encodeName(path.mid(slash + 1));
    QString folderPath = path.left(slash + 1);
    bool isOriginal = false;
    if (folderPath.endsWith(QLatin1String("/orig/"))) {
        folderPath.chop(5);
        isOriginal = true;
    }
    const auto found = m_folders.find(folderPath);
    if (found == m_folders.end() || !found->built) {
        return;  // read whole when first shown, or a read under way sees it
    }
    // In the index at once, taken when its name or file time says; the time the file itself
    // gives is read on a worker.
    if (isOriginal) {
        found->index->refreshOriginals({name}, false);
        found->changedOriginals.insert(name);
    } else {
        found->index->refreshThumbnails({name}, false);
        found->changedThumbnails.insert(name);
    }
    queueRefresh(folderPath, *found);
}

void LibraryIndex::readEvents() {
    alignas(inotify_event) std::array<char, kEventBufferBytes> buffer{};
    bool overflowed = false;
    QSet<QString> changedFolders;
    for (;;) {
        const ssize_t got = ::read(m_notifyFd, buffer.data(), buffer.size());
        if (got <= 0) {
            break;  // EAGAIN: all read
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                overflowed = true;
                continue;
            }
            const auto watched = m_watches.constFind(event->wd);
            if (watched == m_watches.cend()) {
                continue;
            }
            const auto [key, isOrig] = *watched;
            const auto folder = m_folders.find(key);
            if (folder == m_folders.end()) {
                continue;
            }
            if ((event->mask & IN_IGNORED) != 0) {
                // The folder went away or was moved: its watch is gone, so it is read anew
                // next time.
                m_watches.remove(event->wd);
                (isOrig ? folder->origWatch : folder->watch) = -1;
                if (!isOrig) {
                    folder->watched = false;
                }
                changedFolders.insert(key);
                continue;
            }
            if (event->len == 0) {
                continue;
            }
            const QByteArray name(event->name);  // ends at its first NUL
            if ((event->mask & IN_ISDIR) != 0) {
                if (!isOrig && name == kOrigFolder &&
                    (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                    // An "orig" made or moved in now: watch it and read the folder again, for
                    // files put in before the watch.
                    watch(key, *folder);
                    m_scanWorkers.start([index = folder->index] { index->rescan(); });
                }
                continue;
            }
            (isOrig ? folder->changedOriginals : folder->changedThumbnails).insert(name);
            changedFolders.insert(key);
        }
    }
    if (overflowed) {
        rescanAll();
        return;
    }
    for (const QString& key : changedFolders) {
        const auto folder = m_folders.find(key);
        if (folder != m_folders.end()) {
            queueRefresh(key, *folder);
        }
    }
}

void LibraryIndex::queueRefresh(const QString& key, Folder& folder) {
    if (folder.refreshQueued || !folder.built) {
        return;  // a refresh or a whole read under way takes these when it is done
    }
    if (folder.changedThumbnails.isEmpty() && folder.changedOriginals.isEmpty()) {
        return;
    }
    folder.refreshQueued = true;
    const QList<QByteArray> thumbnails = std::exchange(folder.changedThumbnails, {}).values();
    const QList<QByteArray> originals = std::exchange(folder.changedOriginals, {}).values();
    m_scanWorkers.start([this, key, index = folder.index, thumbnails, originals] {
        if (!thumbnails.isEmpty()) {
            index->refreshThumbnails(thumbnails);
        }
        if (!originals.isEmpty()) {
            index->refreshOriginals(originals);
        }
        index->saveCaptureTimes(true);
        QMetaObject::invokeMethod(
            this,
            [this, key] {
                const auto found = m_folders.find(key);
                if (found != m_folders.end()) {
                    found->refreshQueued = false;
                    queueRefresh(key, *found);
                }
            },
            Qt::QueuedConnection);
    });
}

void LibraryIndex::rescanAll() {
    // Events were lost: every folder is read whole again. Pages are answered from the old
    // index meanwhile.
    for (auto it = m_folders.begin(); it != m_folders.end(); ++it) {
        it->changedThumbnails.clear();
        it->changedOriginals.clear();
        m_scanWorkers.start([index = it->index] { index->rescan(); });
    }
}

void LibraryIndex::waitForDone() {
    m_scanWorkers.waitForDone();
}

qsizetype LibraryIndex::folderCount() const {
    return m_folders.size();
}

qsizetype LibraryIndex::memoryBytes() const {
    qsizetype bytes = 0;
    for (const Folder& folder : m_folders) {
        bytes += folder.index->memoryBytes();
    }
    return bytes;
}

}  // namespace korvale::library
