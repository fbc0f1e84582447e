#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QFile;
class QTemporaryFile;

namespace korvale::httpserver {

// The memory the bodies of one server share: the memory of bodies that are gone, kept for the
// next ones, and the room for bodies held in memory above their usual limit. The server owns
// one and hands it to each body; a body keeps it alive, so a body still held by a worker may
// outlive the server. Bodies may end on any thread.
class BodyMemory {
public:
    BodyMemory();
    BodyMemory(const BodyMemory&) = delete;
    BodyMemory& operator=(const BodyMemory&) = delete;

    // The room shared by bodies above their usual memory limit, in bytes.
    void setLargeBodyRoom(qint64 bytes) { m_largeRoom = bytes; }
    qint64 largeBodyRoomInUse() const { return m_largeRoomInUse.load(); }

private:
    friend class Body;
    // A buffer with room for at least `bytes`, empty.
    QByteArray take(qint64 bytes);
    // Keeps `memory` for a later body while there is room for it.
    void giveBack(QByteArray memory);
    // Takes `bytes` of the shared room when it has that much free.
    bool takeLargeRoom(qint64 bytes);
    void giveBackLargeRoom(qint64 bytes) { m_largeRoomInUse -= bytes; }

    std::atomic<qint64> m_largeRoom;
    std::atomic<qint64> m_largeRoomInUse{0};
    std::mutex m_mutex;
    std::vector<QByteArray> m_kept;
    qint64 m_keptBytes = 0;
};

// A request body as it arrives: held in memory up to a threshold, larger ones written to a
// temporary file in a given folder, so a body costs memory only for what it holds and nothing
// is reserved for what a client only announces. The temporary file goes with the object unless
// it is taken over.
class Body {
public:
    // `expectedLength` decides where the bytes go: more than `memoryLimit` goes to a file in
    // `folder`, which is created when the first byte arrives. Up to `largeMemoryLimit` a body
    // may still be held in memory when the shared room of `memory` for large bodies has space
    // for it (taken here, given back by the destructor). Without `memory`, nothing is shared:
    // the memory is the body's own, and a body above `memoryLimit` goes to a file.
    Body(qint64 expectedLength, qint64 memoryLimit, QString folder,
         std::shared_ptr<BodyMemory> memory = {}, qint64 largeMemoryLimit = 0);
    // A body that goes on where the open file `continued` ends, written there as it arrives:
    // the next piece of a file that is being stored piece by piece, which then needs no copy
    // once it is in. A body that does not come whole is cut off the file again, so the file
    // only ever grows by whole bodies. bytes() is empty for such a body.
    Body(qint64 expectedLength, std::shared_ptr<QFile> continued);
    ~Body();
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    // Appends bytes; false with errorString() when the file cannot be written.
    bool append(QByteArrayView bytes);

    qint64 size() const { return m_size; }
    qint64 expectedLength() const { return m_expected; }
    bool complete() const { return m_size == m_expected; }
    bool inFile() const { return m_file != nullptr || m_continued != nullptr; }
    QString errorString() const { return m_error; }
    // Whether the file could not be written because its disk is full.
    bool diskFull() const { return m_diskFull; }

    // For a body held in memory: room for `bytes` more at its end, which the caller fills and
    // then keeps with keepFilled() (with how many it filled, 0 to keep none) before anything
    // else is done with the body. nullptr for a body received into a file.
    char* spaceAtEnd(qint64 bytes);
    void keepFilled(qint64 bytes);

    // The whole body: the memory itself, or the file mapped into memory (valid while the
    // object lives). Empty when the file cannot be mapped.
    QByteArrayView bytes();
    // The bytes up to the first zero byte, as text routes read a form.
    QByteArrayView textBytes();
    // The temporary file's name, empty for a body in memory.
    QString fileName() const;
    // Keeps the temporary file when the object goes (after the caller moved it into place).
    void keepFile();
    // How many bytes after the end of bytes() may be read: a body in memory keeps
    // kReadAheadPadding spare, for parsers that read ahead in blocks.
    qsizetype spareCapacity() const;
    // Puts the body in place as the file `target`, replacing one of that name only when the
    // body is complete there: a temporary file is renamed (copied when it lies on another file
    // system), a body in memory is written. False with errorString() on failure.
    bool saveAs(const QString& target);

    static constexpr qsizetype kReadAheadPadding = 64;

private:
    bool openFile();

    qint64 m_expected = 0;
    qint64 m_size = 0;
    qint64 m_roomTaken = 0;
    bool m_toFile = false;
    QString m_folder;
    std::shared_ptr<BodyMemory> m_shared;
    QByteArray m_memory;
    std::unique_ptr<QTemporaryFile> m_file;
    std::shared_ptr<QFile> m_continued;
    qint64 m_continuedFrom = 0;
    uchar* m_map = nullptr;
    QString m_error;
    bool m_diskFull = false;
};

}  // namespace korvale::httpserver
