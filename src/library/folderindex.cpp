#include "library/folderindex.h"

#include "library/galleryfiles.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvale::library {

namespace {

constexpr QByteArrayView kThumbnailEnding = ".jpg";
// Names dropped from the block of names are reclaimed once they are this many bytes and half
// of the block: often enough to stay small, seldom enough to cost nothing in upload bursts.
constexpr qsizetype kReclaimNameBytes = 64 * 1024;

// The file's size and the time its gallery row shows: its birth time where the file system
// keeps one, else its last change.
bool statFile(int folderFd, const char* name, qint64& size, qint64& timeMs) {
    struct statx info {};
    if (::statx(folderFd, name, 0, STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME, &info) !=
        0) {
        return false;
    }
    if (!S_ISREG(info.stx_mode)) {
        return false;
    }
    const struct statx_timestamp& time =
        (info.stx_mask & STATX_BTIME) != 0 && info.stx_btime.tv_sec != 0 ? info.stx_btime
                                                                         : info.stx_mtime;
    size = static_cast<qint64>(info.stx_size);
    timeMs = time.tv_sec * 1000 + time.tv_nsec / 1000000;
    return true;
}

// The size of a regular file, the link itself not followed; -1 for anything else.
qint64 regularFileBytes(int folderFd, const char* name) {
    struct stat info {};
    if (::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return static_cast<qint64>(info.st_size);
}

bool isAscii(QByteArrayView bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A name in lower case, as names are compared ignoring letter case.
QByteArray lowered(QByteArrayView name) {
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
    const qsizetype dot = name.lastIndexOf('.');
    return dot < 0 ? name : name.first(dot);
}

const QList<QByteArray>& extensionBytes();

// Whether `name` ends in one of the originals' endings, letter case ignored.
bool hasOriginalEndingBytes(QByteArrayView name) {
    const QByteArray lower = lowered(name);
    return std::any_of(extensionBytes().cbegin(), extensionBytes().cend(),
                       [&lower](const QByteArray& e) { return lower.endsWith(e); });
}

const QList<QByteArray>& extensionBytes() {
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
    return ::realpath(folder.constData(), real) == nullptr ? QByteArray() : QByteArray(real);
}

// Whether the file `path` is a link whose target lies outside `within` (a real path): such a
// file is not the user folder's to show.
bool leadsOut(const QByteArray& path, const QByteArray& within) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return false;
    }
    const QByteArray real = realPathOf(path);
    return within.isEmpty() || real.size() <= within.size() || !real.startsWith(within) ||
           real[within.size()] != '/';
}

// Calls `take` with the name of every file of a folder (symbolic links followed while they stay
// in `within`, the real path of the user folder, as a folder listing shows them); false when the
// folder cannot be opened.
template <typename Take>
bool listFiles(const QByteArray& folder, const QByteArray& within, Take take) {
    DIR* dir = ::opendir(folder.constData());
    if (dir == nullptr) {
        return false;
    }
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
            continue;
        }
        bool isFile = entry->d_type == DT_REG;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            isFile = ::fstatat(fd, name, &info, 0) == 0 && S_ISREG(info.st_mode) &&
                     !leadsOut(folder + name, within);
        }
        if (isFile) {
            take(QByteArrayView(name, static_cast<qsizetype>(std::strlen(name))));
        }
    }
    ::closedir(dir);
    return true;
}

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

size_t nameKey(QByteArrayView name) {
    return qHashBits(name.data(), static_cast<size_t>(name.size()));
}

}  // namespace

struct FolderIndex::Found {
    QByteArray thumbnail;
    QByteArray original;
    qint64 size = 0;
    qint64 timeMs = 0;
};

FolderIndex::FolderIndex(QString userFolder)
    : m_userFolder(userFolder.endsWith(QLatin1Char('/')) ? userFolder
                                                         : userFolder + QLatin1Char('/')),
      m_diskFolder(QFile::encodeName(m_userFolder)),
      m_diskOrigFolder(m_diskFolder + "orig/") {}

bool FolderIndex::isThumbnailName(QByteArrayView name) {
    if (name.size() < kThumbnailEnding.size()) {
        return false;
    }
    return lowered(name.last(kThumbnailEnding.size())) == kThumbnailEnding;
}

bool FolderIndex::before(const QByteArray& names, const Entry& a, const Entry& b) {
    if (a.timeMs != b.timeMs) {
        return a.timeMs > b.timeMs;
    }
    const QByteArrayView nameA(names.constData() + a.offset, a.thumbnailLength);
    const QByteArrayView nameB(names.constData() + b.offset, b.thumbnailLength);
    return nameA.compare(nameB) < 0;
}

bool FolderIndex::rescan() {
    // The folder is read without the lock, so pages are answered from the old index meanwhile.
    const FolderFd folderFd(m_diskFolder);
    const FolderFd origFd(m_diskOrigFolder);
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
    const QByteArray within = realPathOf(m_diskFolder);
    const bool listed = listFiles(m_diskFolder, within, [&](QByteArrayView name) {
        countFile(folderFd.get(), folderSizes, name);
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
    QHash<QByteArray, std::pair<qsizetype, qsizetype>> byStem;  // first and last of the chain
    // An "orig" that is a link out of the folder holds no originals of this one.
    const QByteArray realOrig = realPathOf(m_diskOrigFolder);
    const bool origInside = realOrig.startsWith(within + '/');
    listFiles(origInside ? m_diskOrigFolder : QByteArray(), within, [&](QByteArrayView name) {
        countFile(origFd.get(), origSizes, name);
        const qsizetype dot = name.lastIndexOf('.');
        if (dot <= 0) {
            return;
        }
        const qsizetype at = static_cast<qsizetype>(originals.size());
        originals.push_back({QByteArray(name.data(), name.size()), lowered(name.sliced(dot)), -1});
        auto chain = byStem.find(lowered(name.first(dot)));
        if (chain == byStem.end()) {
            byStem.insert(lowered(name.first(dot)), {at, at});
        } else {
            originals[static_cast<size_t>(chain->second)].next = at;
            chain->second = at;
        }
    });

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
        if (original &&
            !statFile(origFd.get(), original->name.constData(), entry.size, entry.timeMs)) {
            original = nullptr;  // gone since the listing
        }
        if (!original &&
            !statFile(folderFd.get(), thumbnail.constData(), entry.size, entry.timeMs)) {
            continue;
        }
        entry.offset = static_cast<quint32>(names.size());
        entry.thumbnailLength = static_cast<quint16>(thumbnail.size());
        names += thumbnail;
        if (original) {
            entry.originalLength = static_cast<quint16>(original->name.size());
            names += original->name;
        }
        entries.push_back(entry);
        timeOfName.insert(nameKey(thumbnail), entry.timeMs);
    }
    std::sort(entries.begin(), entries.end(),
              [&names](const Entry& a, const Entry& b) { return before(names, a, b); });

    const std::scoped_lock lock(m_mutex);
    m_names = std::move(names);
    m_unusedNameBytes = 0;
    m_entries = std::move(entries);
    m_timeOfName = std::move(timeOfName);
    m_folderSizes = std::move(folderSizes);
    m_origSizes = std::move(origSizes);
    m_storedBytes = storedBytes;
    return listed;
}

bool FolderIndex::readThumbnail(QByteArrayView name, Found& found) const {
    found.thumbnail = name.toByteArray();
    found.original.clear();
    // The thumbnail first: most names asked for after a change of an original are not there.
    const QByteArray thumbnailPath = m_diskFolder + found.thumbnail;
    const QByteArray within = realPathOf(m_diskFolder);
    qint64 size = 0;
    qint64 timeMs = 0;
    if (!statFile(AT_FDCWD, thumbnailPath.constData(), size, timeMs) ||
        leadsOut(thumbnailPath, within)) {
        return false;
    }
    const QByteArray stem = stemOf(name).toByteArray();
    for (const QByteArray& extension : extensionBytes()) {
        // Without a listing of "orig" only the spellings uploads give are looked for: the
        // ending as the list has it, and in capitals. A full scan finds any other.
        for (const QByteArray& candidate : {stem + extension, stem + extension.toUpper()}) {
            const QByteArray path = m_diskOrigFolder + candidate;
            if (statFile(AT_FDCWD, path.constData(), found.size, found.timeMs) &&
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
        statFile(AT_FDCWD, (m_diskOrigFolder + stem).constData(), found.size, found.timeMs) &&
        !leadsOut(m_diskOrigFolder + stem, within)) {
        found.original = stem;  // "photo.png.jpg" shows "photo.png"
    }
    if (found.original.isEmpty()) {
        found.size = size;
        found.timeMs = timeMs;
    }
    return true;
}

void FolderIndex::refreshThumbnails(const QList<QByteArray>& names) {
    std::vector<std::pair<QByteArray, std::optional<Found>>> read;
    std::vector<qint64> sizes;
    for (const QByteArray& name : names) {
        sizes.push_back(regularFileBytes(AT_FDCWD, (m_diskFolder + name).constData()));
        Found found;
        if (isThumbnailName(name) && readThumbnail(name, found)) {
            read.emplace_back(name, std::move(found));
        } else {
            read.emplace_back(name, std::nullopt);
        }
    }
    const std::scoped_lock lock(m_mutex);
    for (size_t i = 0; i < read.size(); ++i) {
        const auto& [name, found] = read[i];
        setSizeLocked(m_folderSizes, name, sizes[i]);
        removeLocked(name);
        if (found) {
            insertLocked(*found);
        }
    }
    compactLocked();
}

void FolderIndex::refreshOriginals(const QList<QByteArray>& names) {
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
        sizes.append(regularFileBytes(AT_FDCWD, (m_diskOrigFolder + name).constData()));
    }
    QList<QByteArray> present = ownNamed;
    {
        const std::scoped_lock lock(m_mutex);
        for (qsizetype i = 0; i < names.size(); ++i) {
            setSizeLocked(m_origSizes, names[i], sizes[i]);
        }
        for (const QByteArray& thumbnail : thumbnails) {
            if (m_timeOfName.contains(nameKey(thumbnail))) {
                present.append(thumbnail);
            }
        }
    }
    // Another thumbnail not yet in the index is added when its own file is seen.
    refreshThumbnails(present);
}

void FolderIndex::removeLocked(QByteArrayView name) {
    const auto time = m_timeOfName.constFind(nameKey(name));
    if (time == m_timeOfName.cend()) {
        return;
    }
    // Entries of one time lie together; the name picks the one among them.
    auto first = std::partition_point(m_entries.begin(), m_entries.end(),
                                      [t = *time](const Entry& e) { return e.timeMs > t; });
    auto found = std::find_if(first, m_entries.end(), [&](const Entry& e) {
        return e.timeMs != *time ||
               QByteArrayView(m_names.constData() + e.offset, e.thumbnailLength) == name;
    });
    if (found == m_entries.end() || found->timeMs != *time) {
        // Another name of the same hash moved the time: look through them all.
        found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
            return QByteArrayView(m_names.constData() + e.offset, e.thumbnailLength) == name;
        });
        if (found == m_entries.end()) {
            return;
        }
    }
    m_unusedNameBytes += found->thumbnailLength + found->originalLength;
    m_entries.erase(found);
    m_timeOfName.erase(time);
}

void FolderIndex::insertLocked(const Found& found) {
    Entry entry{};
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
    m_timeOfName.insert(nameKey(found.thumbnail), found.timeMs);
}

void FolderIndex::compactLocked() {
    if (m_unusedNameBytes < kReclaimNameBytes || m_unusedNameBytes * 2 < m_names.size()) {
        return;
    }
    QByteArray names;
    names.reserve(m_names.size() - m_unusedNameBytes);
    for (Entry& entry : m_entries) {
        const qsizetype length = entry.thumbnailLength + entry.originalLength;
        const auto offset = static_cast<quint32>(names.size());
        names.append(m_names.constData() + entry.offset, length);
        entry.offset = offset;
    }
    m_names = std::move(names);
    m_unusedNameBytes = 0;
}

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

QList<GalleryItem> FolderIndex::slice(qsizetype first, qsizetype count) const {
    QList<GalleryItem> items;
    const std::scoped_lock lock(m_mutex);
    const auto total = static_cast<qsizetype>(m_entries.size());
    first = std::clamp<qsizetype>(first, 0, total);
    const qsizetype end = std::min(total, first + std::max<qsizetype>(count, 0));
    items.reserve(end - first);
    for (qsizetype i = first; i < end; ++i) {
        const Entry& entry = m_entries[static_cast<size_t>(i)];
        const char* name = m_names.constData() + entry.offset;
        items.append({QString::fromUtf8(name, entry.thumbnailLength),
                      QString::fromUtf8(name + entry.thumbnailLength, entry.originalLength),
                      entry.size, entry.timeMs});
    }
    return items;
}

qsizetype FolderIndex::memoryBytes() const {
    const std::scoped_lock lock(m_mutex);
    return m_names.capacity() + static_cast<qsizetype>(m_entries.capacity() * sizeof(Entry)) +
           (m_timeOfName.capacity() + m_folderSizes.capacity() + m_origSizes.capacity()) *
               qsizetype{sizeof(size_t) + sizeof(qint64) + 8};
}

}  // namespace korvale::library
