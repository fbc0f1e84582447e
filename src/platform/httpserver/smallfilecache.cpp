#include "smallfilecache.h"

namespace korvale::httpserver {

bool SmallFileCache::matches(const Entry& e, const struct stat& st) {
    return e.inode == st.st_ino && e.device == st.st_dev && e.size == st.st_size &&
           e.mtime.tv_sec == st.st_mtim.tv_sec && e.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           e.ctime.tv_sec == st.st_ctim.tv_sec && e.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

QByteArray SmallFileCache::find(const QString& path, const struct stat& st) const {
    const auto it = entries_.constFind(path);
    if (it == entries_.constEnd() || !matches(it.value(), st)) {
        return {};
    }
    return it.value().contents;
}

void SmallFileCache::insert(const QString& path, const struct stat& st,
                            const QByteArray& contents) {
    if (contents.size() > kMaxEntryBytes) {
        return;
    }
    if (const auto it = entries_.find(path); it != entries_.end()) {
        totalBytes_ -= it.value().contents.size();
        entries_.erase(it);
    }
    if (totalBytes_ + contents.size() > kMaxTotalBytes) {
        entries_.clear();  // rare; simpler than tracking use, and refills at once
        totalBytes_ = 0;
    }
    entries_.insert(path,
                    Entry{contents, st.st_ino, st.st_dev, st.st_size, st.st_mtim, st.st_ctim});
    totalBytes_ += contents.size();
}

}  // namespace korvale::httpserver
