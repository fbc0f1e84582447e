#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

namespace korvale::library {

// One picture of a user folder as its gallery row shows it.
struct GalleryItem {
    QString thumbnail;  // file name in the user folder
    QString original;   // file name in "orig", empty when the thumbnail has none
    qint64 size = 0;    // of the original, or of the thumbnail when there is none
    qint64 timeMs = 0;  // creation time of that same file, milliseconds since the epoch (UTC)
};

// What one user folder holds for its gallery: every thumbnail with its original, size and
// creation time, newest first and by thumbnail name second, so a page of the gallery is a slice
// that costs its own length, not the folder's. Safe to use from any thread.
//
// Names are kept as the bytes the file system gives, side by side in one block, so an index of
// 100,000 pictures takes a few megabytes.
class FolderIndex {
public:
    explicit FolderIndex(QString userFolder);

    const QString& userFolder() const { return m_userFolder; }

    // Reads the whole folder anew. False when the folder cannot be listed; the index is then
    // empty.
    bool rescan();

    // Reads again the thumbnails of these names (in the user folder): each is added, updated or
    // dropped as the disk now has it.
    void refreshThumbnails(const QList<QByteArray>& names);
    // Reads again the thumbnails whose originals may be these files of "orig".
    void refreshOriginals(const QList<QByteArray>& names);

    qsizetype size() const;
    // Up to `count` items from position `first`, in gallery order.
    QList<GalleryItem> slice(qsizetype first, qsizetype count) const;

    // Bytes held, for the operator's figures and the benchmarks.
    qsizetype memoryBytes() const;

    // The bytes of the files in the folder and in its "orig" (symbolic links not counted), as
    // the last reading and the refreshes since found them: what counts against a quota.
    qint64 storedBytes() const;

    // Names of the thumbnails of a folder listing: files ending in ".jpg" in any letter case.
    static bool isThumbnailName(QByteArrayView name);

private:
    struct Entry {
        qint64 timeMs;
        qint64 size;
        quint32 offset;  // of the thumbnail's name in m_names; the original's follows it
        quint16 thumbnailLength;
        quint16 originalLength;
    };
    struct Found;

    // Whether `a` comes before `b` in gallery order; `names` holds both entries' names.
    static bool before(const QByteArray& names, const Entry& a, const Entry& b);
    // The thumbnail `name` as the disk has it now, looked up without a listing of "orig".
    bool readThumbnail(QByteArrayView name, Found& found) const;
    void removeLocked(QByteArrayView name);
    void insertLocked(const Found& found);
    void compactLocked();
    // Sets the size of one file in `sizes` (-1: none), keeping the total.
    void setSizeLocked(QHash<size_t, qint64>& sizes, QByteArrayView name, qint64 bytes);

    const QString m_userFolder;  // ends with "/"
    const QByteArray m_diskFolder;
    const QByteArray m_diskOrigFolder;

    mutable std::mutex m_mutex;
    QByteArray m_names;
    qsizetype m_unusedNameBytes = 0;  // of entries since dropped
    std::vector<Entry> m_entries;     // in gallery order
    // Hash of a thumbnail's name -> its entry's time, to find the entry by binary search.
    QHash<size_t, qint64> m_timeOfName;
    // Hash of a file's name -> its size, in the folder and in "orig", and their sum.
    QHash<size_t, qint64> m_folderSizes;
    QHash<size_t, qint64> m_origSizes;
    qint64 m_storedBytes = 0;
};

}  // namespace korvale::library
