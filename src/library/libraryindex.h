#pragma once

#include "library/folderindex.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace korvale::library {

// The indexes of the user folders the gallery has shown, kept current as the folders change:
// by the program's own writes at once, by anything else through the file-system watcher (with a
// full rescan when the watcher's queue overflows). Each folder is read on a worker the first
// time it is asked for. Lives on the server's thread; its callbacks come there.
class LibraryIndex : public QObject {
public:
    using Ready = std::function<void(std::shared_ptr<FolderIndex>)>;

    explicit LibraryIndex(QObject* parent = nullptr);
    ~LibraryIndex() override;

    // Calls `ready` with the index of `userFolder` once it is built: at once when it is.
    void whenIndexed(const QString& userFolder, Ready ready);

    // The index of `userFolder` when it is built and current, else null.
    std::shared_ptr<FolderIndex> indexed(const QString& userFolder) const;

    // Calls `ready` once each of the user folders `folders` has been read (reading those never
    // read): at once when they have.
    void whenRead(const QStringList& folders, std::function<void()> ready);
    // The bytes stored in the user folders `folders` and in the folders below them that have
    // been read (see FolderIndex::storedBytes()); nothing while one of `folders` is not read.
    std::optional<qint64> storedBytes(const QStringList& folders) const;

    // The program has written or removed `filePath`, a thumbnail in a user folder or a file of
    // its "orig": an index that holds the folder follows before this returns.
    void noteWritten(const QString& filePath);

    // Workers for pages built from the indexes, apart from those that read folders, so a large
    // folder being read never holds up the pages of others.
    QThreadPool& pageWorkers() { return m_pageWorkers; }

    // Waits until no folder is being read.
    void waitForDone();

    // Folders indexed and the bytes their indexes hold.
    qsizetype folderCount() const;
    qsizetype memoryBytes() const;

private:
    struct Folder {
        std::shared_ptr<FolderIndex> index;
        bool built = false;
        bool watched = false;  // false: read anew whenever it is shown
        int watch = -1;
        int origWatch = -1;
        QList<Ready> waiting;
        // Changes seen by the watcher and not yet read; one worker at a time takes them.
        QSet<QByteArray> changedThumbnails;
        QSet<QByteArray> changedOriginals;
        bool refreshQueued = false;
    };

    static QString keyOf(const QString& userFolder);
    void startBuild(const QString& key);
    void built(const QString& key);
    void watch(const QString& key, Folder& folder);
    void readEvents();
    void queueRefresh(const QString& key, Folder& folder);
    void rescanAll();

    QHash<QString, Folder> m_folders;
    QHash<int, std::pair<QString, bool>> m_watches;  // watch -> folder key, is "orig"
    int m_notifyFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QThreadPool m_scanWorkers;
    QThreadPool m_pageWorkers;
};

}  // namespace korvale::library
