/*
 * Keeps an in-memory index of a user's gallery folder, in which each ".jpg" thumbnail of the
 * folder is paired with an original of the same stem in "orig/" and carries the size, shown time
 * and capture time of the file it stands for. rescan lists both folders without the lock, matches
 * thumbnails to originals, packs every name into one byte block that entries point into, sorts the
 * entries newest taken first, and swaps the result in under m_mutex. refreshThumbnails and
 * refreshOriginals change single names through removeLocked and insertLocked, and compactLocked
 * reclaims the bytes that dropped names leave behind. Capture times read from file contents are
 * cached by key, together with size and modification time, loaded lazily from
 * ".sized/capture-times" and written back by saveCaptureTimes. slice, months and positionOfMonth
 * answer pages under the lock, and the name and size orders are built on demand and kept until the
 * generation changes.
 */
#include "library/folderindex.h"

#include "framegrab/stillmodule.h"
#include "library/galleryfiles.h"
#include "platform/inifile/atomicfile.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <array>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvale::library {

namespace {

// Compared with the lowered last four bytes of a name, so "IMG.JPG" counts as a thumbnail as well.
constexpr QByteArrayView kThumbnailEnding = ".jpg";
// Names dropped from the block of names are reclaimed once they are this many bytes and half
// of the block: often enough to stay small, seldom enough to cost nothing in upload bursts.
constexpr qsizetype kReclaimNameBytes = 64 * 1024;

// Relative to the user folder; captureTimesFile joins the two.
constexpr char kCaptureTimesFile[] = ".sized/capture-times";
// No time kept is further from 1970 than this (about the year 5000): a damaged line is read
// again from its file rather than trusted.
constexpr qint64 kMostCaptureMs = 100'000'000'000'000;
// How long after writing that file a change waits for the next writing, or the end of the run.
constexpr std::chrono::seconds kCaptureTimesSavePause{10};
// The first line of that file: what it is and the form of its lines.
constexpr QByteArrayView kCaptureTimesHeader = "korvale capture times 1\n";

// The file's size and the time its gallery row shows: its birth time where the file system
// keeps one, else its last change; and its modification time in nanoseconds.
bool statFile(int folderFd, const char* name, qint64& size, qint64& timeMs,
              qint64* modifiedNs = nullptr) {
    // The flags are 0, so a symbolic link is followed and its target is the file that is measured.
    struct statx info {};
    if (::statx(folderFd, name, 0, STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME, &info) !=
        0) {
        return false;
    }
    // Only regular files count; for a folder or a device nothing is written to the outputs.
    if (!S_ISREG(info.stx_mode)) {
        return false;
    }
    // A birth time of zero seconds is treated as one the file system does not really keep, and the
    // last change is used instead.
    const struct statx_timestamp& time =
        (info.stx_mask & STATX_BTIME) != 0 && info.stx_btime.tv_sec != 0 ? info.stx_btime
                                                                         : info.stx_mtime;
    size = static_cast<qint64>(info.stx_size);
    // Truncated to whole milliseconds: tv_sec 1700000000 with tv_nsec 250999999 gives
    // 1700000000250.
    timeMs = time.tv_sec * 1000 + time.tv_nsec / 1000000;
    if (modifiedNs) {
        *modifiedNs = info.stx_mtime.tv_sec * 1000000000LL + info.stx_mtime.tv_nsec;
    }
    return true;
}

// The size of a regular file, the link itself not followed; -1 for anything else.
qint64 regularFileBytes(int folderFd, const char* name) {
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW makes a link give -1 even when its target is a regular file, so sizes
    // count only the bytes the folder itself stores.
    if (::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return static_cast<qint64>(info.st_size);
}

// The month of a time by the clock that took it, as year * 12 + month - 1.
int monthKey(qint64 takenMs, int offsetMinutes) {
    // Example: takenMs 0 with offsetMinutes 60 gives clockMs 3600000, day 0, the Julian day of
    // 1970-01-01, and so the key 1970 * 12 + 0 = 23640.
    constexpr qint64 kDayMs = 86400000;
    constexpr qint64 kJulianDayOfEpoch = 2440588;
    const qint64 clockMs = takenMs + qint64{offsetMinutes} * 60000;
    // Rounds toward minus infinity, so that clockMs -1 falls on day -1 (the last day before the
    // epoch) and not on day 0.
    const qint64 day = clockMs >= 0 ? clockMs / kDayMs : (clockMs - kDayMs + 1) / kDayMs;
    const QDate date = QDate::fromJulianDay(day + kJulianDayOfEpoch);
    return date.year() * 12 + date.month() - 1;
}

bool isAscii(QByteArrayView bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A name in lower case, as names are compared ignoring letter case.
QByteArray lowered(QByteArrayView name) {
    // ASCII names take the fast path and only A to Z change; any other name goes through QString's
    // Unicode lower-casing.
    if (isAscii(name)) {
        QByteArray lower(name.data(), name.size());
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return lower;
    }
    return QString::fromUtf8(name).toLower().toUtf8();
}

QByteArrayView stemOf(QByteArrayView name) {
    // Only the last dot counts: "photo.png.jpg" gives "photo.png", a name with no dot is its own
    // stem, and ".jpg" gives an empty stem.
    const qsizetype dot = name.lastIndexOf('.');
    return dot < 0 ? name : name.first(dot);
}

// Declared ahead of its definition because hasOriginalEndingBytes, defined first, uses it.
const QList<QByteArray>& extensionBytes();

// Whether `name` ends in one of the originals' endings, letter case ignored.
bool hasOriginalEndingBytes(QByteArrayView name) {
    const QByteArray lower = lowered(name);
    return std::any_of(extensionBytes().cbegin(), extensionBytes().cend(),
                       [&lower](const QByteArray& e) { return lower.endsWith(e); });
}

const QList<QByteArray>& extensionBytes() {
    // Built once, on first use, from originalExtensions(). Its order is the order of preference
    // when a thumbnail's stem matches originals with several endings.
    static const QList<QByteArray> kExtensions = [] {
        QList<QByteArray> list;
        for (const QString& extension : originalExtensions()) {
            list.append(extension.toLower().toUtf8());
        }
        return list;
    }();
    return kExtensions;
}

// The real place of `folder` (every link followed), without a trailing "/"; empty when it is
// not there.
QByteArray realPathOf(const QByteArray& folder) {
    char real[PATH_MAX];
    // An empty result means realpath failed, for example on a missing path or a dangling link.
    // Callers treat that as not inside.
    return ::realpath(folder.constData(), real) == nullptr ? QByteArray() : QByteArray(real);
}

// Whether the file `path` is a link whose target lies outside `within` (a real path): such a
// file is not the user folder's to show.
bool leadsOut(const QByteArray& path, const QByteArray& within) {
    struct stat info {};
    // A name that is not a link, or that cannot be lstat'ed, never counts as leading out.
    if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return false;
    }
    const QByteArray real = realPathOf(path);
    // The target must lie strictly below `within`. With within "/data/u", a link resolving to
    // "/data/user2/x" fails at the character 's' and leads out. A target equal to `within`, or an
    // unresolvable one (empty real), also counts as out.
    return within.isEmpty() || real.size() <= within.size() || !real.startsWith(within) ||
           real[within.size()] != '/';
}

// Calls `take` with the name of every file of a folder (symbolic links followed while they stay
// in `within`, the real path of the user folder, as a folder listing shows them); false when the
// folder cannot be opened.
template <typename Take>
bool listFiles(const QByteArray& folder, const QByteArray& within, Take take) {
    // An empty folder name makes opendir fail, and rescan uses that to list no originals at all.
    DIR* dir = ::opendir(folder.constData());
    if (dir == nullptr) {
        return false;
    }
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Skips "." and "..", but keeps other names that start with a dot.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
            continue;
        }
        bool isFile = entry->d_type == DT_REG;
        // Links and file systems that do not fill d_type are resolved with fstatat, which follows
        // links. A link counts as a file only when its target is a regular file inside `within`.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            isFile = ::fstatat(fd, name, &info, 0) == 0 && S_ISREG(info.st_mode) &&
                     !leadsOut(folder + name, within);
        }
        if (isFile) {
            // The view lives only for this call, because readdir may reuse its buffer, so every
            // taker copies what it keeps. The byte after the view is the entry's NUL, which
            // countFile relies on.
            take(QByteArrayView(name, static_cast<qsizetype>(std::strlen(name))));
        }
    }
    ::closedir(dir);
    // True once the folder opened, even if some of its entries were skipped.
    return true;
}

// Owns a folder descriptor for the *at calls. When the open fails it holds -1, and calls given a
// relative name then fail, so the files inside count as absent.
class FolderFd {
public:
    explicit FolderFd(const QByteArray& folder)
        : m_fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~FolderFd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Maps are keyed by this hash alone, case-sensitive, so two names with equal hashes share one
// slot; removeLocked copes with that.
size_t nameKey(QByteArrayView name) {
    return qHashBits(name.data(), static_cast<size_t>(name.size()));
}

}  // namespace

// The result of matching one thumbnail: original is empty when there is none, and size and timeMs
// belong to the original when there is one, else to the thumbnail.
struct FolderIndex::Found {
    QByteArray thumbnail;
    QByteArray original;
    qint64 size = 0;
    qint64 timeMs = 0;
    CaptureTime taken;
};

// A trailing '/' is ensured so that the disk paths below can be made by plain concatenation with a
// name.
FolderIndex::FolderIndex(QString userFolder, VideoTime videoTime)
    : m_userFolder(userFolder.endsWith(QLatin1Char('/')) ? userFolder
                                                         : userFolder + QLatin1Char('/')),
      m_diskFolder(QFile::encodeName(m_userFolder)),
      m_diskOrigFolder(m_diskFolder + "orig/"),
      m_videoTime(std::move(videoTime)) {}

VideoTime FolderIndex::defaultVideoTime() {
    return [](const QString& path) { return framegrab::StillModule::videoCreationTime(path); };
}

QString FolderIndex::captureTimesFile(const QString& userFolder) {
    return QDir(userFolder).filePath(QLatin1String(kCaptureTimesFile));
}

// The cache key is "orig/" plus the original's name, or else the thumbnail's name. A cached time
// is used only while size and modification time both match, and a hit is copied into `learnt` so
// that rescan keeps it. Without readContents the time comes from the file name or the modification
// time and is not cached. With it the file is read and the result is recorded in `learnt`.
CaptureTime FolderIndex::takenOf(const KnownTimes& known, const Found& found, qint64 modifiedNs,
                                 bool readContents, KnownTimes* learnt) const {
    const bool isOriginal = !found.original.isEmpty();
    const QByteArray key = isOriginal ? "orig/" + found.original : found.thumbnail;
    const auto was = known.constFind(key);
    if (was != known.cend() && was->size == found.size && was->modifiedNs == modifiedNs) {
        if (learnt) {
            learnt->insert(key, *was);
        }
        return was->taken;
    }
    const QByteArray& name = isOriginal ? found.original : found.thumbnail;
    // Truncated to milliseconds, in the same way as statFile's time.
    const qint64 modifiedMs = modifiedNs / 1000000;
    if (!readContents) {
        if (std::optional<CaptureTime> fromName = fileNameCaptureTime(QString::fromUtf8(name))) {
            return *fromName;
        }
        return captureTimeAt(modifiedMs);
    }
    const QByteArray path = (isOriginal ? m_diskOrigFolder : m_diskFolder) + name;
    const CaptureTime taken = readCaptureTime(path, name, modifiedMs, m_videoTime);
    if (learnt) {
        learnt->insert(key, Known{found.size, modifiedNs, taken});
    }
    return taken;
}

// Needs m_mutex held. The flag is set before reading, so a missing file, an unreadable one or one
// with a different header is not tried again; the cache then simply starts empty.
void FolderIndex::loadCaptureTimesLocked() {
    if (m_knownLoaded) {
        return;
    }
    m_knownLoaded = true;
    QFile file(captureTimesFile(m_userFolder));
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray text = file.readAll();
    if (!text.startsWith(kCaptureTimesHeader)) {
        return;
    }
    // Each line: size, modification time (ns), time taken (ms), its offset (minutes), the key.
    qsizetype at = kCaptureTimesHeader.size();
    // Lines are split on '\n', and a last line with no newline is read as well.
    while (at < text.size()) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0) {
            end = text.size();
        }
        const QByteArrayView line(text.constData() + at, end - at);
        at = end + 1;
        std::array<qint64, 4> numbers{};
        qsizetype p = 0;
        bool ok = true;
        // Four numbers, each ended by a single space. Everything after the fourth space is the
        // key, which may itself hold spaces.
        for (qint64& number : numbers) {
            const qsizetype space = line.indexOf(' ', p);
            if (space < 0) {
                ok = false;
                break;
            }
            number = line.sliced(p, space - p).toLongLong(&ok);
            if (!ok) {
                break;
            }
            p = space + 1;
        }
        // A line with an empty key, an offset beyond a day either way, or a time beyond
        // kMostCaptureMs is skipped, so its file's time is read again. Example: "2048
        // 1700000000123456789 1699999999000 60 orig/a.png" gives size 2048, offset 60 minutes and
        // key "orig/a.png".
        if (!ok || p >= line.size() || numbers[3] < -24 * 60 || numbers[3] > 24 * 60 ||
            std::abs(numbers[2]) > kMostCaptureMs) {
            continue;
        }
        // QHash::insert replaces, so when a key repeats, its last line wins.
        m_known.insert(
            line.sliced(p).toByteArray(),
            Known{numbers[0], numbers[1], CaptureTime{numbers[2], static_cast<int>(numbers[3])}});
    }
}

// The text is built under the lock and written outside it. When nothing changed, or (with
// unlessRecent) the last save was less than kCaptureTimesSavePause ago, it returns true without
// writing. A failed write marks the cache changed again, so a later call retries.
bool FolderIndex::saveCaptureTimes(bool unlessRecent) {
    QByteArray text;
    {
        const std::scoped_lock lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (!m_knownChanged || (unlessRecent && now - m_knownSaved < kCaptureTimesSavePause)) {
            return true;
        }
        // Cleared before the write, so a change made while the file is being written marks it
        // again and is saved on a later call.
        m_knownChanged = false;
        m_knownSaved = now;
        text.reserve(kCaptureTimesHeader.size() + m_known.size() * 64);
        text += kCaptureTimesHeader;
        for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
            // A key holding a newline would split its line on reading; leaving it out just means
            // that file's time is read again.
            if (it.key().contains('\n')) {
                continue;  // read again next time
            }
            text += QByteArray::number(it->size) + ' ' + QByteArray::number(it->modifiedNs) + ' ' +
                    QByteArray::number(it->taken.ms) + ' ' +
                    QByteArray::number(it->taken.offsetMinutes) + ' ' + it.key() + '\n';
        }
    }
    const QString fileName = captureTimesFile(m_userFolder);
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath()) ||
        !inifile::writeFileAtomically(fileName, text, true)) {
        const std::scoped_lock lock(m_mutex);
        m_knownChanged = true;
        return false;
    }
    return true;
}

// The comparison is on the ending only, so ".jpg" itself also counts as a thumbnail name.
bool FolderIndex::isThumbnailName(QByteArrayView name) {
    if (name.size() < kThumbnailEnding.size()) {
        return false;
    }
    return lowered(name.last(kThumbnailEnding.size())) == kThumbnailEnding;
}

// The one order m_entries keeps: newest taken first, and among equal times by thumbnail name,
// compared bytewise ascending. removeLocked's partition_point and insertLocked's upper_bound both
// depend on it.
bool FolderIndex::before(const QByteArray& names, const Entry& a, const Entry& b) {
    if (a.takenMs != b.takenMs) {
        return a.takenMs > b.takenMs;
    }
    const QByteArrayView nameA(names.constData() + a.offset, a.thumbnailLength);
    const QByteArrayView nameB(names.constData() + b.offset, b.thumbnailLength);
    return nameA.compare(nameB) < 0;
}

bool FolderIndex::rescan() {
    // The folder is read without the lock, so pages are answered from the old index meanwhile.
    const FolderFd folderFd(m_diskFolder);
    const FolderFd origFd(m_diskOrigFolder);
    // Keyed by name hash and filled from both folders. storedBytes is their total and becomes
    // m_storedBytes.
    QHash<size_t, qint64> folderSizes;
    QHash<size_t, qint64> origSizes;
    qint64 storedBytes = 0;
    const auto countFile = [&storedBytes](int fd, QHash<size_t, qint64>& sizes,
                                          QByteArrayView name) {
        // The name ends in the listing's NUL.
        const qint64 bytes = regularFileBytes(fd, name.data());
        if (bytes >= 0) {
            sizes.insert(nameKey(name), bytes);
            storedBytes += bytes;
        }
    };
    std::vector<QByteArray> thumbnails;
    // The real user folder, without a trailing '/'. leadsOut and origInside compare targets
    // against it.
    const QByteArray within = realPathOf(m_diskFolder);
    // Only this listing decides the return value and whether the cache is saved; a failed "orig"
    // listing just leaves no originals.
    const bool listed = listFiles(m_diskFolder, within, [&](QByteArrayView name) {
        countFile(folderFd.get(), folderSizes, name);
        // Every regular file is counted in the sizes, but only ".jpg" names become gallery
        // entries.
        if (isThumbnailName(name)) {
            thumbnails.emplace_back(name.data(), name.size());
        }
    });

    // The originals by their stem in lower case; the spellings of one stem are chained in
    // listing order.
    struct Original {
        QByteArray name;
        QByteArray lowerExtension;
        qsizetype next = -1;
    };
    std::vector<Original> originals;
    // The pair holds the first and last index of a stem's chain, so appending a spelling costs one
    // step.
    QHash<QByteArray, std::pair<qsizetype, qsizetype>> byStem;  // first and last of the chain
    // An "orig" that is a link out of the folder holds no originals of this one.
    const QByteArray realOrig = realPathOf(m_diskOrigFolder);
    // When "orig" is missing, realOrig is empty and fails this test, so the listing below opens no
    // folder and finds nothing.
    const bool origInside = realOrig.startsWith(within + '/');
    listFiles(origInside ? m_diskOrigFolder : QByteArray(), within, [&](QByteArrayView name) {
        countFile(origFd.get(), origSizes, name);
        const qsizetype dot = name.lastIndexOf('.');
        // Names with no dot, or with only a leading one such as ".hidden", have no ending and
        // cannot be originals.
        if (dot <= 0) {
            return;
        }
        const qsizetype at = static_cast<qsizetype>(originals.size());
        originals.push_back({QByteArray(name.data(), name.size()), lowered(name.sliced(dot)), -1});
        auto chain = byStem.find(lowered(name.first(dot)));
        if (chain == byStem.end()) {
            byStem.insert(lowered(name.first(dot)), {at, at});
        } else {
            // The new original is linked after the chain's last one, which keeps the spellings of
            // a stem in listing order.
            originals[static_cast<size_t>(chain->second)].next = at;
            chain->second = at;
        }
    });

    // The cache is copied under the lock so that reading file contents below runs without holding
    // it.
    KnownTimes known;
    {
        const std::scoped_lock lock(m_mutex);
        loadCaptureTimesLocked();
        known = m_known;
    }
    KnownTimes learnt;
    learnt.reserve(static_cast<qsizetype>(thumbnails.size()));
    QByteArray names;
    std::vector<Entry> entries;
    entries.reserve(thumbnails.size());
    QHash<size_t, qint64> timeOfName;
    timeOfName.reserve(static_cast<qsizetype>(thumbnails.size()));
    for (const QByteArray& thumbnail : thumbnails) {
        const QByteArrayView stem = stemOf(thumbnail);
        const Original* original = nullptr;
        const auto chain = byStem.constFind(lowered(stem));
        if (chain != byStem.cend()) {
            // The first ending in the list's order that exists; of its spellings the exact one,
            // else the first listed.
            for (const QByteArray& extension : extensionBytes()) {
                for (qsizetype i = chain->first; i >= 0 && !original;
                     i = originals[static_cast<size_t>(i)].next) {
                    const Original& candidate = originals[static_cast<size_t>(i)];
                    if (candidate.lowerExtension == extension) {
                        original = &candidate;
                    }
                }
                if (original) {
                    const QByteArray exact = stem.toByteArray() + extension;
                    for (qsizetype i = chain->first; i >= 0;
                         i = originals[static_cast<size_t>(i)].next) {
                        if (originals[static_cast<size_t>(i)].name == exact) {
                            original = &originals[static_cast<size_t>(i)];
                            break;
                        }
                    }
                    break;
                }
            }
        }
        // The chain searched is that of "photo", the stem of the stem. An exact "photo.png" wins,
        // and otherwise the first spelling equal to it with letter case ignored.
        if (!original && hasOriginalEndingBytes(stem)) {
            // "photo.png.jpg", the picture of photo.png beside photo.jpg: its stem is the name.
            const QByteArray lowerName = lowered(stem);
            const auto own = byStem.constFind(lowered(stemOf(stem)));
            for (qsizetype i = own == byStem.cend() ? -1 : own->first; i >= 0;
                 i = originals[static_cast<size_t>(i)].next) {
                const Original& candidate = originals[static_cast<size_t>(i)];
                if (candidate.name == stem) {
                    original = &candidate;
                    break;
                }
                if (!original && lowered(candidate.name) == lowerName) {
                    original = &candidate;
                }
            }
        }
        Entry entry{};
        qint64 modifiedNs = 0;
        // A stat that fails drops the match, and the thumbnail then stands for itself.
        if (original && !statFile(origFd.get(), original->name.constData(), entry.size,
                                  entry.timeMs, &modifiedNs)) {
            original = nullptr;  // gone since the listing
        }
        // A thumbnail removed after the listing gets no entry.
        if (!original && !statFile(folderFd.get(), thumbnail.constData(), entry.size, entry.timeMs,
                                   &modifiedNs)) {
            continue;
        }
        Found found;
        found.thumbnail = thumbnail;
        if (original) {
            found.original = original->name;
        }
        found.size = entry.size;
        // Contents are always read on a cache miss here, so new or changed files cost a read each.
        const CaptureTime taken = takenOf(known, found, modifiedNs, true, &learnt);
        entry.takenMs = taken.ms;
        entry.takenOffset = static_cast<qint16>(taken.offsetMinutes);
        // Each entry's names lie together in the block, thumbnail first and then original, at a
        // 32-bit offset and with 16-bit lengths.
        entry.offset = static_cast<quint32>(names.size());
        entry.thumbnailLength = static_cast<quint16>(thumbnail.size());
        names += thumbnail;
        if (original) {
            entry.originalLength = static_cast<quint16>(original->name.size());
            names += original->name;
        }
        entries.push_back(entry);
        // Remembers the taken time of each thumbnail, so that removeLocked can find the entry by
        // binary search.
        timeOfName.insert(nameKey(thumbnail), entry.takenMs);
    }
    std::sort(entries.begin(), entries.end(),
              [&names](const Entry& a, const Entry& b) { return before(names, a, b); });

    {
        const std::scoped_lock lock(m_mutex);
        m_names = std::move(names);
        m_unusedNameBytes = 0;
        m_entries = std::move(entries);
        m_timeOfName = std::move(timeOfName);
        m_folderSizes = std::move(folderSizes);
        m_origSizes = std::move(origSizes);
        m_storedBytes = storedBytes;
        // Moving the generation on makes orderLocked rebuild its cached orders.
        ++m_generation;
        // Times learnt meanwhile by a refresh stay; those of files gone are dropped.
        for (auto it = m_known.cbegin(); it != m_known.cend(); ++it) {
            if (!learnt.contains(it.key()) && !known.contains(it.key())) {
                learnt.insert(it.key(), *it);
            }
        }
        // The cache counts as changed when its size differs, or when any learnt key is new or has
        // a different size or modification time.
        m_knownChanged = m_knownChanged || learnt.size() != m_known.size();
        for (auto it = learnt.cbegin(); it != learnt.cend() && !m_knownChanged; ++it) {
            const auto was = m_known.constFind(it.key());
            m_knownChanged =
                was == m_known.cend() || was->modifiedNs != it->modifiedNs || was->size != it->size;
        }
        m_known = std::move(learnt);
    }
    if (listed) {
        saveCaptureTimes();
    }
    return listed;
}

// Returns false only when the thumbnail is missing, is not a regular file, or leads out of the
// folder. Otherwise `found` is filled with the original when one is found, else with the
// thumbnail's own size, time and modification time.
bool FolderIndex::readThumbnail(QByteArrayView name, Found& found, qint64& modifiedNs) const {
    found.thumbnail = name.toByteArray();
    found.original.clear();
    // The thumbnail first: most names asked for after a change of an original are not there.
    const QByteArray thumbnailPath = m_diskFolder + found.thumbnail;
    const QByteArray within = realPathOf(m_diskFolder);
    qint64 size = 0;
    qint64 timeMs = 0;
    qint64 thumbnailModifiedNs = 0;
    if (!statFile(AT_FDCWD, thumbnailPath.constData(), size, timeMs, &thumbnailModifiedNs) ||
        leadsOut(thumbnailPath, within)) {
        return false;
    }
    const QByteArray stem = stemOf(name).toByteArray();
    for (const QByteArray& extension : extensionBytes()) {
        // Without a listing of "orig" only the spellings uploads give are looked for: the
        // ending as the list has it, and in capitals. A full scan finds any other.
        for (const QByteArray& candidate : {stem + extension, stem + extension.toUpper()}) {
            const QByteArray path = m_diskOrigFolder + candidate;
            // statFile writes its outputs only when it succeeds, so a failed try leaves
            // found.size, found.timeMs and modifiedNs as they were.
            if (statFile(AT_FDCWD, path.constData(), found.size, found.timeMs, &modifiedNs) &&
                !leadsOut(path, within)) {
                found.original = candidate;
                break;
            }
        }
        if (!found.original.isEmpty()) {
            break;
        }
    }
    if (found.original.isEmpty() && hasOriginalEndingBytes(stem) &&
        statFile(AT_FDCWD, (m_diskOrigFolder + stem).constData(), found.size, found.timeMs,
                 &modifiedNs) &&
        !leadsOut(m_diskOrigFolder + stem, within)) {
        found.original = stem;  // "photo.png.jpg" shows "photo.png"
    }
    // No original was found, so the numbers shown are the thumbnail's own.
    if (found.original.isEmpty()) {
        found.size = size;
        found.timeMs = timeMs;
        modifiedNs = thumbnailModifiedNs;
    }
    return true;
}

// Every file is read outside the lock, then one lock covers all updates. Each name gets its size
// recorded, is removed, and is inserted again when it is still a thumbnail, so an entry whose time
// changed moves to its new place. Learnt times are merged in; none are dropped here.
void FolderIndex::refreshThumbnails(const QList<QByteArray>& names, bool readContents) {
    KnownTimes known;
    {
        const std::scoped_lock lock(m_mutex);
        loadCaptureTimesLocked();
        known = m_known;
    }
    KnownTimes learnt;
    std::vector<std::pair<QByteArray, std::optional<Found>>> read;
    std::vector<qint64> sizes;
    for (const QByteArray& name : names) {
        // Recorded for every name, thumbnail or not. -1 for a file that is gone removes its size.
        sizes.push_back(regularFileBytes(AT_FDCWD, (m_diskFolder + name).constData()));
        Found found;
        qint64 modifiedNs = 0;
        if (isThumbnailName(name) && readThumbnail(name, found, modifiedNs)) {
            found.taken = takenOf(known, found, modifiedNs, readContents, &learnt);
            read.emplace_back(name, std::move(found));
        } else {
            read.emplace_back(name, std::nullopt);
        }
    }
    // Held until the end, compactLocked included, so a page never sees a name removed without its
    // replacement.
    const std::scoped_lock lock(m_mutex);
    for (size_t i = 0; i < read.size(); ++i) {
        const auto& [name, found] = read[i];
        setSizeLocked(m_folderSizes, name, sizes[i]);
        removeLocked(name);
        if (found) {
            insertLocked(*found);
        }
    }
    // Only a new key, or one whose size or modification time differs, marks the cache for saving.
    for (auto it = learnt.cbegin(); it != learnt.cend(); ++it) {
        const auto was = m_known.constFind(it.key());
        if (was == m_known.cend() || was->modifiedNs != it->modifiedNs || was->size != it->size) {
            m_known.insert(it.key(), *it);
            m_knownChanged = true;
        }
    }
    compactLocked();
}

// Each changed original is turned into the thumbnails that may show it. For "photo.png" these are
// "photo.jpg" and "photo.JPG" when already indexed, and always "photo.png.jpg" plus "photo" +
// ending + ".jpg" for every ending in both cases. A name absent from the folder is just removed,
// or skipped when it was not indexed.
void FolderIndex::refreshOriginals(const QList<QByteArray>& names, bool readContents) {
    QList<QByteArray> thumbnails;
    // The pictures named after a whole original ("photo.png.jpg"): this one's, and those of its
    // stem's others, whose pictures move aside when it takes their name.
    QList<QByteArray> ownNamed;
    for (const QByteArray& name : names) {
        const QByteArray stem = stemOf(name).toByteArray();
        thumbnails.append(stem + ".jpg");
        thumbnails.append(stem + ".JPG");
        ownNamed.append(name + ".jpg");
        for (const QByteArray& extension : extensionBytes()) {
            ownNamed.append(stem + extension + ".jpg");
            ownNamed.append(stem + extension.toUpper() + ".jpg");
        }
    }
    QList<qint64> sizes;
    for (const QByteArray& name : names) {
        // -1 for an original that is gone, which removes its size from the total.
        sizes.append(regularFileBytes(AT_FDCWD, (m_diskOrigFolder + name).constData()));
    }
    QList<QByteArray> present = ownNamed;
    {
        const std::scoped_lock lock(m_mutex);
        for (qsizetype i = 0; i < names.size(); ++i) {
            setSizeLocked(m_origSizes, names[i], sizes[i]);
        }
        for (const QByteArray& thumbnail : thumbnails) {
            // Only thumbnails already indexed are refreshed here, looked up by their name hash.
            if (m_timeOfName.contains(nameKey(thumbnail))) {
                present.append(thumbnail);
            }
        }
    }
    // Another thumbnail not yet in the index is added when its own file is seen.
    refreshThumbnails(present, readContents);
}

// Needs m_mutex held. The time stored under the name's hash locates a run of equal times in the
// descending order, and the name picks the entry within it. When that fails, because another name
// of the same hash set the time, every entry is searched. A name that is not indexed leaves
// everything unchanged.
void FolderIndex::removeLocked(QByteArrayView name) {
    const auto time = m_timeOfName.constFind(nameKey(name));
    if (time == m_timeOfName.cend()) {
        return;
    }
    // Entries of one time lie together; the name picks the one among them.
    auto first = std::partition_point(m_entries.begin(), m_entries.end(),
                                      [t = *time](const Entry& e) { return e.takenMs > t; });
    auto found = std::find_if(first, m_entries.end(), [&](const Entry& e) {
        return e.takenMs != *time ||
               QByteArrayView(m_names.constData() + e.offset, e.thumbnailLength) == name;
    });
    if (found == m_entries.end() || found->takenMs != *time) {
        // Another name of the same hash moved the time: look through them all.
        found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
            return QByteArrayView(m_names.constData() + e.offset, e.thumbnailLength) == name;
        });
        if (found == m_entries.end()) {
            return;
        }
    }
    // Both names stay in the block as dead bytes until compactLocked reclaims them.
    m_unusedNameBytes += found->thumbnailLength + found->originalLength;
    m_entries.erase(found);
    m_timeOfName.erase(time);
    ++m_generation;
}

// Needs m_mutex held. The names are appended to the block, and upper_bound places the new entry
// after any equal ones so that the order of before is kept. Callers remove the name first, so one
// thumbnail does not get two entries.
void FolderIndex::insertLocked(const Found& found) {
    Entry entry{};
    entry.takenMs = found.taken.ms;
    entry.takenOffset = static_cast<qint16>(found.taken.offsetMinutes);
    entry.timeMs = found.timeMs;
    entry.size = found.size;
    entry.offset = static_cast<quint32>(m_names.size());
    entry.thumbnailLength = static_cast<quint16>(found.thumbnail.size());
    entry.originalLength = static_cast<quint16>(found.original.size());
    m_names += found.thumbnail;
    m_names += found.original;
    const auto at =
        std::upper_bound(m_entries.begin(), m_entries.end(), entry,
                         [this](const Entry& a, const Entry& b) { return before(m_names, a, b); });
    m_entries.insert(at, entry);
    // Replaces any time stored under the same hash.
    m_timeOfName.insert(nameKey(found.thumbnail), found.taken.ms);
    ++m_generation;
}

void FolderIndex::compactLocked() {
    // Example: with a block of 200000 bytes, 70000 unused bytes are left alone (140000 < 200000),
    // while 100000 unused bytes trigger a rebuild.
    if (m_unusedNameBytes < kReclaimNameBytes || m_unusedNameBytes * 2 < m_names.size()) {
        return;
    }
    QByteArray names;
    names.reserve(m_names.size() - m_unusedNameBytes);
    // Copies the live names in entry order and rewrites each offset, so the block ends up holding
    // only bytes that entries use.
    for (Entry& entry : m_entries) {
        const qsizetype length = entry.thumbnailLength + entry.originalLength;
        const auto offset = static_cast<quint32>(names.size());
        names.append(m_names.constData() + entry.offset, length);
        entry.offset = offset;
    }
    m_names = std::move(names);
    m_unusedNameBytes = 0;
}

// Keeps m_storedBytes equal to the sum of both size maps: the old size is taken off, and the new
// one is added only when bytes is zero or more.
void FolderIndex::setSizeLocked(QHash<size_t, qint64>& sizes, QByteArrayView name, qint64 bytes) {
    const size_t key = nameKey(name);
    const auto known = sizes.find(key);
    if (known != sizes.end()) {
        m_storedBytes -= *known;
        sizes.erase(known);
    }
    if (bytes >= 0) {
        sizes.insert(key, bytes);
        m_storedBytes += bytes;
    }
}

qint64 FolderIndex::storedBytes() const {
    const std::scoped_lock lock(m_mutex);
    return m_storedBytes;
}

qsizetype FolderIndex::size() const {
    const std::scoped_lock lock(m_mutex);
    return static_cast<qsizetype>(m_entries.size());
}

// Needs m_mutex held. It writes the cached orders from a const method, and each is rebuilt only
// when m_generation has moved since it was last built.
const std::vector<quint32>& FolderIndex::orderLocked(GalleryOrder order) const {
    Ordered& ordered = order == GalleryOrder::Name ? m_byName : m_bySize;
    if (ordered.generation == m_generation) {
        return ordered.positions;
    }
    ordered.positions.resize(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        ordered.positions[i] = static_cast<quint32>(i);
    }
    if (order == GalleryOrder::Size) {
        // Largest first; the stable sort keeps equal sizes in taken order.
        std::stable_sort(
            ordered.positions.begin(), ordered.positions.end(),
            [this](quint32 a, quint32 b) { return m_entries[a].size > m_entries[b].size; });
    } else {
        // By the name shown (the original's, else the thumbnail's), letter case ignored.
        std::vector<QByteArray> lower(m_entries.size());
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const Entry& e = m_entries[i];
            lower[i] =
                e.originalLength > 0
                    ? lowered(QByteArrayView(m_names.constData() + e.offset + e.thumbnailLength,
                                             e.originalLength))
                    : lowered(QByteArrayView(m_names.constData() + e.offset, e.thumbnailLength));
        }
        std::stable_sort(ordered.positions.begin(), ordered.positions.end(),
                         [&lower](quint32 a, quint32 b) { return lower[a] < lower[b]; });
    }
    ordered.generation = m_generation;
    return ordered.positions;
}

// first is clamped into [0, total] and a negative count gives no items. Example: total 10, first
// 8, count 5 gives end 10 and two items. The taken order reads m_entries directly.
QList<GalleryItem> FolderIndex::slice(qsizetype first, qsizetype count, GalleryOrder order) const {
    QList<GalleryItem> items;
    const std::scoped_lock lock(m_mutex);
    const auto total = static_cast<qsizetype>(m_entries.size());
    first = std::clamp<qsizetype>(first, 0, total);
    const qsizetype end = std::min(total, first + std::max<qsizetype>(count, 0));
    const std::vector<quint32>* positions =
        order == GalleryOrder::Taken ? nullptr : &orderLocked(order);
    items.reserve(end - first);
    for (qsizetype i = first; i < end; ++i) {
        const Entry& entry =
            m_entries[positions ? (*positions)[static_cast<size_t>(i)] : static_cast<size_t>(i)];
        const char* name = m_names.constData() + entry.offset;
        items.append({QString::fromUtf8(name, entry.thumbnailLength),
                      QString::fromUtf8(name + entry.thumbnailLength, entry.originalLength),
                      entry.size, entry.timeMs, CaptureTime{entry.takenMs, entry.takenOffset}});
    }
    return items;
}

// Months are listed in the order they are first met, newest first, each with the position of its
// first entry and its count. They are grouped through a hash because clock offsets can put entries
// of one month apart from each other in the taken order.
std::vector<GalleryMonth> FolderIndex::months() const {
    std::vector<GalleryMonth> months;
    const std::scoped_lock lock(m_mutex);
    QHash<int, size_t> seen;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        const int key = monthKey(entry.takenMs, entry.takenOffset);
        const auto at = seen.constFind(key);
        if (at != seen.cend()) {
            ++months[*at].count;
            continue;
        }
        seen.insert(key, months.size());
        // Splits the key back: 23640 gives year 1970 and month 1.
        months.push_back({key / 12, key % 12 + 1, static_cast<qsizetype>(i), 1});
    }
    return months;
}

// Gives the first position whose month is the wanted one or earlier, so a month with no entries
// leads to the next older one. A month older than every entry gives the last position, and an
// empty index gives 0.
qsizetype FolderIndex::positionOfMonth(int year, int month) const {
    const int wanted = year * 12 + month - 1;
    const std::scoped_lock lock(m_mutex);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (monthKey(m_entries[i].takenMs, m_entries[i].takenOffset) <= wanted) {
            return static_cast<qsizetype>(i);
        }
    }
    return std::max<qsizetype>(0, static_cast<qsizetype>(m_entries.size()) - 1);
}

// An estimate: each hash slot is costed as its key and value plus 8 bytes.
qsizetype FolderIndex::memoryBytes() const {
    const std::scoped_lock lock(m_mutex);
    return m_names.capacity() + static_cast<qsizetype>(m_entries.capacity() * sizeof(Entry)) +
           (m_timeOfName.capacity() + m_folderSizes.capacity() + m_origSizes.capacity()) *
               qsizetype{sizeof(size_t) + sizeof(qint64) + 8};
}

}  // namespace korvale::library
