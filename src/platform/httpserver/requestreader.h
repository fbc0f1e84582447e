#pragma once

#include "platform/httpserver/body.h"
#include "platform/httpserver/httptypes.h"
#include "platform/httpserver/wire.h"

#include <QByteArray>

namespace korvale::httpserver {

// The reading side of a connection: request heads, accepted bodies and the bytes of refused
// bodies to skip, within the bandwidth allowance.
class RequestReader {
public:
    enum class Status {
        Complete,  // a head (or a body) is in
        NeedMore,  // waits for the socket (or for the bandwidth allowance: see Wire)
        Error,     // a malformed head; answer with errorStatus() (none when 0) and close
    };

    explicit RequestReader(Wire& wire) : m_wire(wire) {}

    // Skips what is left of a refused body, then parses the next head into `head`.
    Status readHead(RequestHead& head);
    int errorStatus() const { return m_errorStatus; }
    // When the first byte of the head being read arrived; -1 between heads.
    qint64 headStartedMs() const { return m_headStartedMs; }
    // Reads body bytes into `body` until it is complete or nothing more is there.
    Status readBody(Body& body);

    // The next `bytes` of input are a body nobody wants.
    void skip(qint64 bytes) { m_skipRemaining = bytes; }
    void stopSkipping() { m_skipRemaining = 0; }
    qint64 skipping() const { return m_skipRemaining; }
    // Nothing is buffered, expected or waiting in the socket: the connection is idle.
    bool idle() const;
    // Reads and drops whatever arrives (a closing connection lingering for its peer).
    void drain();
    void clear();

private:
    // Reads up to `wanted` more bytes of input (less when the socket, the read block or the
    // bandwidth allowance has less); false when nothing came.
    bool readMore(qint64 wanted);
    // Reads at most `wanted` bytes into `to`, within one read's size and the bandwidth
    // allowance; how many it read, 0 when none could be read now.
    qint64 receive(char* to, qint64 wanted);
    bool skipBody();

    Wire& m_wire;
    QByteArray m_input;
    qsizetype m_scanFrom = 0;
    qint64 m_skipRemaining = 0;
    int m_errorStatus = 0;
    qint64 m_headStartedMs = -1;
};

}  // namespace korvale::httpserver
