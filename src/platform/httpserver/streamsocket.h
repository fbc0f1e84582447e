#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;
struct ssl_st;
struct ssl_ctx_st;

namespace korvale::httpserver {

class HandshakeTurns;

// A connected socket on its descriptor, read and written by the connection itself. Qt's socket
// asks the kernel how much is waiting before every read and copies it into a buffer of its
// own; this one reads straight into the caller's buffer and takes a short read for "nothing
// more is waiting", so a small request costs one system call to read.
//
// The read notifier is off while the socket is known to be readable, so a connection that
// does not want input yet (an answer still going out, the bandwidth spent) is not woken again
// and again; it reads when it is ready, and a read that finds nothing turns the notifier back on.
//
// Given a TLS context, the socket speaks TLS as the server: the handshake runs as the socket
// becomes readable or writable, and readyRead() first follows once it is done; reads and
// writes then carry the decrypted bytes. A client that sends plain HTTP instead of a TLS
// greeting gets a "400 Bad Request" saying so, in plain text, and the socket closes.
class StreamSocket : public QObject {
    Q_OBJECT
public:
    // Takes over `descriptor` (non-blocking from here on) and closes it when done; with `tls`,
    // speaks TLS on it as the server.
    // With `turns`, handshake steps wait there for their turn; without, they run at once.
    StreamSocket(int descriptor, QObject* parent, ssl_ctx_st* tls = nullptr,
                 HandshakeTurns* turns = nullptr);
    ~StreamSocket() override;
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    int descriptor() const { return m_descriptor; }
    bool isEncrypted() const { return m_tls != nullptr; }
    // The TLS handshake is not done yet.
    bool handshaking() const { return m_handshaking; }
    // Kernel TLS carries the encrypted bytes out: file bytes may go with sendFile().
    bool kernelSends() const { return m_kernelSends; }

    // Input may be waiting: the socket was reported readable and has not been read empty.
    bool mayHaveData() const { return m_readable; }
    // Reads up to `max` bytes into `into`; 0 when nothing is waiting or the socket is done
    // (closed() follows from the event loop).
    qint64 read(char* into, qint64 max);
    // Leaves what is waiting for a later turn: the next pass of the event loop reports the
    // socket readable again.
    void yieldReading();

    // Sends what the socket takes of `size` bytes now (for TLS: whole records while it takes
    // them); the count taken, or -1 when the connection failed. `more` tells the kernel that
    // more follows at once. A TLS write the socket could not take must be offered again with
    // the same bytes first: callers leave the rest with write().
    qint64 send(const char* data, qint64 size, bool more);
    // Sends up to `size` bytes of the file `fileDescriptor` from `*offset` (advanced by what
    // went) with sendfile(); only without TLS or with kernel TLS. The count taken, 0 when the
    // socket takes nothing now (bytesWritten() follows when it does), -1 when the file ended
    // or the connection failed.
    qint64 sendFile(int fileDescriptor, qint64* offset, qint64 size);
    // Ends our direction: TLS's close notice first, then a TCP half-close.
    void shutdownWrite();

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

    // Runs the handshake step the socket was queued for (see HandshakeTurns).
    void takeHandshakeTurn();

Q_SIGNALS:
    void readyRead();
    void bytesWritten();
    // The peer closed the connection or it failed.
    void closed();

private:
    void readable();
    void writable();
    void fail();
    void continueHandshake();
    // The next handshake step: in its turn when turns are kept, else at once.
    void handshakeStep();
    // A first byte that cannot begin a TLS record but can begin an HTTP method.
    bool sentPlainHttp();
    void refusePlainHttp();
    // The outcome of a TLS call that did not succeed: waits for the socket as OpenSSL asks, or
    // fails the connection.
    void tlsWouldBlock(int result);

    int m_descriptor = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QByteArray m_pending;
    qsizetype m_pendingFrom = 0;
    bool m_readable = false;
    bool m_failing = false;
    ssl_st* m_tls = nullptr;
    bool m_handshaking = false;
    bool m_greeted = false;         // the first byte of the handshake was looked at
    bool m_writeWantsRead = false;  // a TLS write waits for input (a key update)
    bool m_kernelSends = false;
    HandshakeTurns* m_turns = nullptr;
    bool m_handshakeQueued = false;
};

}  // namespace korvale::httpserver
