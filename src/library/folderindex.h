#pragma once

#include "library/capturetime.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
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
    CaptureTime taken;  // when the picture or video was taken, as best known
};

// The orders a gallery can be shown in, each over the whole folder: newest taken first (the
// gallery's own), by name (letter case ignored), and largest first.
enum class GalleryOrder { Taken, Name, Size };

// The pictures of one month, by the clock that took them, in gallery order.
struct GalleryMonth {
    int year = 0;
    int month = 0;
    qsizetype first = 0;  // position of its first picture
    qsizetype count = 0;
};

// What one user folder holds for its gallery: every thumbnail with its original, size,
// creation time and the time it was taken, newest taken first and by thumbnail name second, so a
// page of the gallery is a slice that costs its own length, not the folder's. Safe to use from
// any thread.
//
// Names are kept as the bytes the file system gives, side by side in one block, so an index of
// 100,000 pictures takes a few megabytes.
//
// The time a file was taken is read once (its Exif, a video's creation time, its name's date,
// else its modification time) and kept in ".sized/capture-times" of the folder with the file's
// size and modification time, so a later run reads only the files that are new or changed.
class FolderIndex {
public:
    // `videoTime` reads a video's creation time; by default the video module does.
    explicit FolderIndex(QString userFolder, VideoTime videoTime = defaultVideoTime());

    static VideoTime defaultVideoTime();
    // The file, in the user folder, that keeps the times read.
    static QString captureTimesFile(const QString& userFolder);

    const QString& userFolder() const { return m_userFolder; }

    // Reads the whole folder anew. False when the folder cannot be listed; the index is then
    // empty.
    bool rescan();

    // Reads again the thumbnails of these names (in the user folder): each is added, updated or
    // dropped as the disk now has it. Without `readContents` a file not read before is given
    // its name's date or its modification time for now, without opening it.
    void refreshThumbnails(const QList<QByteArray>& names, bool readContents = true);
    // Reads again the thumbnails whose originals may be these files of "orig".
    void refreshOriginals(const QList<QByteArray>& names, bool readContents = true);

    // Writes the times read since they were last kept; false when they cannot be written. With
    // `unlessRecent` nothing is written within a few seconds of the last writing: a burst of
    // uploads into a large folder writes the file once, not once for each.
    bool saveCaptureTimes(bool unlessRecent = false);

    qsizetype size() const;
    // Up to `count` items from position `first`, in `order`.
    QList<GalleryItem> slice(qsizetype first, qsizetype count,
                             GalleryOrder order = GalleryOrder::Taken) const;

    // The months pictures were taken in, in gallery order.
    std::vector<GalleryMonth> months() const;
    // The position in gallery order of the first picture taken in `month` of `year`, or in the
    // nearest month before it that has pictures; the last position when all are newer.
    qsizetype positionOfMonth(int year, int month) const;

    // Bytes held, for the operator's figures and the benchmarks.
    qsizetype memoryBytes() const;

    // The bytes of the files in the folder and in its "orig" (symbolic links not counted), as
    // the last reading and the refreshes since found them: what counts against a quota.
    qint64 storedBytes() const;

    // Names of the thumbnails of a folder listing: files ending in ".jpg" in any letter case.
    static bool isThumbnailName(QByteArrayView name);

private:
    struct Entry {
        qint64 takenMs;
        qint64 timeMs;
        qint64 size;
        quint32 offset;  // of the thumbnail's name in m_names; the original's follows it
        quint16 thumbnailLength;
        quint16 originalLength;
        qint16 takenOffset;  // minutes east of UTC
    };
    struct Found;
    // A time read, and the file as it was when it was read.
    struct Known {
        qint64 size = 0;
        qint64 modifiedNs = 0;
        CaptureTime taken;
    };
    using KnownTimes = QHash<QByteArray, Known>;

    // Whether `a` comes before `b` in gallery order; `names` holds both entries' names.
    static bool before(const QByteArray& names, const Entry& a, const Entry& b);
    // The thumbnail `name` as the disk has it now, looked up without a listing of "orig".
    bool readThumbnail(QByteArrayView name, Found& found, qint64& modifiedNs) const;
    // The time `found` was taken: as known when its file is unchanged, else read from it (or,
    // without `readContents`, from its name or file time); new readings go to `learnt`.
    CaptureTime takenOf(const KnownTimes& known, const Found& found, qint64 modifiedNs,
                        bool readContents, KnownTimes* learnt) const;
    void loadCaptureTimesLocked();
    void removeLocked(QByteArrayView name);
    void insertLocked(const Found& found);
    void compactLocked();
    // Sets the size of one file in `sizes` (-1: none), keeping the total.
    void setSizeLocked(QHash<size_t, qint64>& sizes, QByteArrayView name, qint64 bytes);
    // The entries' positions in `order`, made when first asked for after a change.
    const std::vector<quint32>& orderLocked(GalleryOrder order) const;

    const QString m_userFolder;  // ends with "/"
    const QByteArray m_diskFolder;
    const QByteArray m_diskOrigFolder;

    mutable std::mutex m_mutex;
    QByteArray m_names;
    qsizetype m_unusedNameBytes = 0;  // of entries since dropped
    std::vector<Entry> m_entries;     // in gallery order
    // Hash of a thumbnail's name -> its entry's time taken, to find the entry by binary search.
    QHash<size_t, qint64> m_timeOfName;
    // Hash of a file's name -> its size, in the folder and in "orig", and their sum.
    QHash<size_t, qint64> m_folderSizes;
    QHash<size_t, qint64> m_origSizes;
    qint64 m_storedBytes = 0;
    quint64 m_generation = 0;  // counts changes of m_entries

    const VideoTime m_videoTime;
    KnownTimes m_known;  // by "orig/" + the original's name, or the thumbnail's name
    bool m_knownLoaded = false;
    bool m_knownChanged = false;
    std::chrono::steady_clock::time_point m_knownSaved;

    struct Ordered {
        quint64 generation = ~quint64{0};
        std::vector<quint32> positions;
    };
    mutable Ordered m_byName;
    mutable Ordered m_bySize;
};

}  // namespace korvale::library
