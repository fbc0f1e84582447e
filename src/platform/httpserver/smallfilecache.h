#pragma once

#include "platform/httpserver/httplimits.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <sys/stat.h>

namespace korvale::httpserver {

// Contents of small files recently sent, so that a file asked for again costs one stat()
// instead of open, read and close. An entry counts only while the file's size, inode and
// change times are those it was read with.
class SmallFileCache {
public:
    // Only files small enough to go out with their head in one write are held.
    static constexpr qsizetype kMaxEntryBytes = limits::kSmallFileBytes;
    static constexpr qsizetype kMaxTotalBytes = 4 * 1024 * 1024;

    // Null when the file is not held or has changed since.
    QByteArray find(const QString& path, const struct stat& st) const;
    void insert(const QString& path, const struct stat& st, const QByteArray& contents);

private:
    struct Entry {
        QByteArray contents;
        ino_t inode;
        dev_t device;
        off_t size;
        timespec mtime;
        timespec ctime;
    };
    static bool matches(const Entry& e, const struct stat& st);

    QHash<QString, Entry> m_entries;
    qsizetype m_totalBytes = 0;
};

}  // namespace korvale::httpserver
