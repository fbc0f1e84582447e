/*
 * Holds file contents keyed by path together with the stat fields they were read under, and
 * compares those fields on each lookup. insert keeps a running byte total and empties the whole
 * table when a new entry would push it past kMaxTotalBytes.
 */
#include "platform/httpserver/smallfilecache.h"

namespace korvale::httpserver {

bool SmallFileCache::matches(const Entry& e, const struct stat& st) {
    // Inode and device catch a file replaced under the same path; size and both times, to the
    // nanosecond, catch one changed in place.
    return e.inode == st.st_ino && e.device == st.st_dev && e.size == st.st_size &&
           e.mtime.tv_sec == st.st_mtim.tv_sec && e.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           e.ctime.tv_sec == st.st_ctim.tv_sec && e.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

QByteArray SmallFileCache::find(const QString& path, const struct stat& st) const {
    const auto it = m_entries.constFind(path);
    if (it == m_entries.constEnd() || !matches(it.value(), st)) {
        return {};
    }
    return it.value().contents;
}

void SmallFileCache::insert(const QString& path, const struct stat& st,
                            const QByteArray& contents) {
    if (contents.size() > kMaxEntryBytes) {
        return;
    }
    // Replacing an entry first takes its old size out of the total, so the total stays the sum of
    // what is held.
    if (const auto it = m_entries.find(path); it != m_entries.end()) {
        m_totalBytes -= it.value().contents.size();
        m_entries.erase(it);
    }
    // For example, with the total 100 bytes under the limit, a 200-byte file empties the table and
    // is then its only entry.
    if (m_totalBytes + contents.size() > kMaxTotalBytes) {
        m_entries.clear();  // rare; simpler than tracking use, and refills at once
        m_totalBytes = 0;
    }
    m_entries.insert(path,
                     Entry{contents, st.st_ino, st.st_dev, st.st_size, st.st_mtim, st.st_ctim});
    m_totalBytes += contents.size();
}

}  // namespace korvale::httpserver
