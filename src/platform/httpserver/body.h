#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

class QTemporaryFile;

namespace korvale::httpserver {

// A request body as it arrives: held in memory up to a threshold, larger ones written to a
// temporary file in a given folder, so a body costs memory only for what it holds and nothing
// is reserved for what a client only announces. The temporary file goes with the object unless
// it is taken over.
class Body {
public:
    // `expectedLength` decides where the bytes go: more than `memoryLimit` goes to a file in
    // `folder`, which is created when the first byte arrives. Up to `largeMemoryLimit` a body
    // may still be held in memory when the shared room for large bodies has space for it
    // (taken here, given back by the destructor).
    Body(qint64 expectedLength, qint64 memoryLimit, QString folder, qint64 largeMemoryLimit = 0);
    ~Body();
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    // Appends bytes; false with errorString() when the file cannot be written.
    bool append(QByteArrayView bytes);

    qint64 size() const { return m_size; }
    qint64 expectedLength() const { return m_expected; }
    bool complete() const { return m_size == m_expected; }
    bool inFile() const { return m_file != nullptr; }
    QString errorString() const { return m_error; }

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
    // The room shared by bodies above their usual memory limit, in bytes.
    static void setLargeBodyRoom(qint64 bytes);
    static qint64 largeBodyRoomInUse();

private:
    bool openFile();

    qint64 m_expected = 0;
    qint64 m_size = 0;
    qint64 m_roomTaken = 0;
    bool m_toFile = false;
    QString m_folder;
    QByteArray m_memory;
    std::unique_ptr<QTemporaryFile> m_file;
    uchar* m_map = nullptr;
    QString m_error;
};

}  // namespace korvale::httpserver
