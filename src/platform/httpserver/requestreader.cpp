/*
 * Reads requests off a connection's socket through the Wire it shares with the writing side,
 * always within the throttle's bandwidth allowance. receive() is the one place bytes come in;
 * readMore() appends them to m_input. readHead() first drops what is left of a refused body, then
 * parses heads from m_input, which keeps any bytes after a head for readBody() or the next head.
 * readBody() fills a Body either directly in its own memory or through m_input. The scan position,
 * skip count and head start time live across calls, so every method returns NeedMore and is called
 * again when more arrives.
 */
#include "platform/httpserver/requestreader.h"

#include "platform/httpserver/httplimits.h"
#include "platform/httpserver/requestparser.h"

#include <algorithm>

namespace korvale::httpserver {

qint64 RequestReader::receive(char* to, qint64 wanted) {
    StreamSocket& socket = *m_wire.socket;
    if (!socket.mayHaveData()) {
        return 0;
    }
    // An allowance of 0 is reported as nothing read, with pausedForBandwidth telling the Wire's
    // owner why the reader stopped.
    const qint64 allowance = m_wire.throttle.allowance(m_wire.now());
    if (allowance == 0) {
        m_wire.pausedForBandwidth = true;
        return 0;
    }
    // For example, wanted 16384 with an allowance of 1000 reads at most 1000 bytes.
    const qint64 got = socket.read(to, std::min(wanted, allowance));
    if (got <= 0) {
        return 0;
    }
    // Only bytes that actually arrived count against the allowance and as progress.
    m_wire.throttle.consume(got, m_wire.now());
    m_wire.lastProgressMs = m_wire.now();
    m_wire.received = true;
    return got;
}

bool RequestReader::readMore(qint64 wanted) {
    const qint64 want = std::min(wanted, limits::kReadChunkBytes);
    const qsizetype old = m_input.size();
    // Grows the buffer to take the read in place, then shrinks it to what came; when nothing came,
    // m_input ends at its old size.
    m_input.resize(old + want);
    const qint64 got = receive(m_input.data() + old, want);
    m_input.resize(old + got);
    return got > 0;
}

bool RequestReader::skipBody() {
    while (true) {
        // For example, 10000 left to skip with 3000 buffered drops the 3000 and reads on for 7000;
        // with 12000 buffered it drops 10000 and the last 2000 stay as the next head.
        const qint64 n = std::min<qint64>(m_skipRemaining, m_input.size());
        m_input.remove(0, n);
        m_skipRemaining -= n;
        if (m_skipRemaining == 0) {
            return true;
        }
        if (!readMore(m_skipRemaining)) {
            return false;
        }
    }
}

RequestReader::Status RequestReader::readHead(RequestHead& head) {
    // The refused body must be gone before parsing, or its bytes would be read as a head.
    if (m_skipRemaining > 0 && !skipBody()) {
        return Status::NeedMore;
    }
    while (true) {
        if (!m_input.isEmpty()) {
            // Set only once per head, when its first bytes are buffered, so a slow head's age
            // counts from its first byte.
            if (m_headStartedMs < 0) {
                m_headStartedMs = m_wire.now();
            }
            // Each attempt parses from the start of m_input, so an earlier partial attempt leaves
            // no fields behind; m_scanFrom only spares the search for the head's end.
            head = RequestHead{};
            const ParseResult result = parseRequestHead(m_input, head, &m_scanFrom);
            if (result.status == ParseStatus::Complete) {
                // Bytes after the head, a body's start or a pipelined request, stay buffered.
                m_input.remove(0, result.consumed);
                m_scanFrom = 0;
                m_headStartedMs = -1;
                return Status::Complete;
            }
            if (result.status == ParseStatus::Error) {
                clear();
                m_errorStatus = result.httpStatus;
                return Status::Error;
            }
        }
        if (!readMore(limits::kHeadReadBytes)) {
            return Status::NeedMore;
        }
    }
}

RequestReader::Status RequestReader::readBody(Body& body) {
    const qint64 startedAt = body.size();
    while (true) {
        // After kReadTurnBytes in one call, with nothing buffered, the socket is handed back so
        // other connections get a turn.
        if (body.size() - startedAt >= limits::kReadTurnBytes && m_input.isEmpty() &&
            !body.complete()) {
            m_wire.socket->yieldReading();
            return Status::NeedMore;
        }
        // The bytes still missing: an expected length of 5000 with 3000 held wants 2000.
        const qint64 want = body.expectedLength() - body.size();
        if (want > 0 && m_input.isEmpty()) {
            // A body held in memory is read into its place there, not through the input.
            const qint64 step = std::min(want, limits::kReadChunkBytes);
            // A body without room of its own falls through to reading via m_input.
            if (char* to = body.spaceAtEnd(step)) {
                const qint64 got = receive(to, step);
                body.keepFilled(got);
                if (got == 0) {
                    return Status::NeedMore;
                }
                if (body.complete()) {
                    return Status::Complete;
                }
                continue;
            }
            if (!readMore(want)) {
                return Status::NeedMore;
            }
        }
        // Takes no more than the body still needs, so bytes of a following request stay in
        // m_input.
        const qint64 take = std::min<qint64>(want, m_input.size());
        if (!body.append(QByteArrayView(m_input.constData(), take))) {
            return Status::Error;
        }
        m_input.remove(0, take);
        if (body.complete()) {
            return Status::Complete;
        }
    }
}

bool RequestReader::idle() const {
    return m_input.isEmpty() && m_skipRemaining == 0 && !m_wire.socket->mayHaveData();
}

void RequestReader::drain() {
    char scratch[4096];
    // Stops once the socket's read returns 0, which it does both when nothing waits and after the
    // peer closed.
    while (m_wire.socket->read(scratch, sizeof scratch) > 0) {
    }
}

void RequestReader::clear() {
    // m_errorStatus is left as it was, so errorStatus() still answers after an Error.
    m_input.clear();
    m_scanFrom = 0;
    m_skipRemaining = 0;
    m_headStartedMs = -1;
}

}  // namespace korvale::httpserver
