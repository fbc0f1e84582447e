#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace korvale::httpserver {

// A connected socket on its descriptor, read and written by the connection itself. Qt's socket
// asks the kernel how much is waiting before every read and copies it into a buffer of its
// own; this one reads straight into the caller's buffer and takes a short read for "nothing
// more is waiting", so a small request costs one system call to read.
//
// The read notifier is off while the socket is known to be readable, so a connection that
// does not want input yet (an answer still going out, the bandwidth spent) is not woken again
// and again; it reads when it is ready, and a read that finds nothing turns the notifier back on.
class StreamSocket : public QObject {
    Q_OBJECT
public:
    // Takes over `descriptor` (non-blocking from here on) and closes it when done.
    StreamSocket(int descriptor, QObject* parent);
    ~StreamSocket() override;
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    int descriptor() const { return m_descriptor; }

    // Input may be waiting: the socket was reported readable and has not been read empty.
    bool mayHaveData() const { return m_readable; }
    // Reads up to `max` bytes into `into`; 0 when nothing is waiting or the socket is done
    // (closed() follows from the event loop).
    qint64 read(char* into, qint64 max);
    // Leaves what is waiting for a later turn: the next pass of the event loop reports the
    // socket readable again.
    void yieldReading();

    // Keeps `size` bytes to be sent as the socket takes them; bytesWritten() follows each time
    // some of them went out. (Callers send directly on descriptor() first and leave here only
    // what the kernel would not take.)
    void write(const char* data, qint64 size);
    qint64 bytesToWrite() const { return m_pending.size() - m_pendingFrom; }
    // bytesWritten() follows once the socket takes more (after a send that it refused for want
    // of room).
    void notifyWhenWritable();

    // Closes the descriptor at once; no signal follows.
    void abort();

Q_SIGNALS:
    void readyRead();
    void bytesWritten();
    // The peer closed the connection or it failed.
    void closed();

private:
    void readable();
    void writable();
    void fail();

    int m_descriptor = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QByteArray m_pending;
    qsizetype m_pendingFrom = 0;
    bool m_readable = false;
    bool m_failing = false;
};

}  // namespace korvale::httpserver
