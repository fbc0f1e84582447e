/*
 * Carries one answer out to a socket. start() queues the head as a BytesPart ahead of the body
 * parts and takes over the file descriptor and stream. pump() is then called again and again, each
 * time moving the front part out while the socket's queue stays under its high-water mark and the
 * throttle still allows bytes. Each part writer reports Progress, Wait or Failed; a part is popped
 * once it is fully sent, and an empty queue releases everything. m_bytesPos and m_scratch carry
 * over between calls, so only the front BytesPart can be partly sent.
 */
#include "platform/httpserver/answerwriter.h"

#include "platform/httpserver/httplimits.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvale::httpserver {

void AnswerWriter::start(QByteArray head, std::vector<BodyPart> body, int fileFd,
                         std::shared_ptr<QIODevice> stream) {
    // Closes any descriptor or stream left over from an earlier answer and resets m_bytesPos, so
    // the new head starts at its first byte.
    release();
    m_bytesOut = 0;
    m_parts.push_back(BytesPart{std::move(head)});
    for (BodyPart& part : body) {
        m_parts.push_back(std::move(part));
    }
    m_fileFd = fileFd;
    m_stream = std::move(stream);
}

void AnswerWriter::release() {
    m_parts.clear();
    m_bytesPos = 0;
    if (m_fileFd >= 0) {
        ::close(m_fileFd);
        m_fileFd = -1;
    }
    m_stream.reset();
}

bool AnswerWriter::writeNow(QByteArrayView bytes, bool more) {
    qint64 sent = 0;
    // Sends directly only when the socket holds no queued bytes; otherwise these bytes would
    // overtake the queued ones on the wire.
    if (m_wire.socket->bytesToWrite() == 0) {
        sent = m_wire.socket->send(bytes.data(), bytes.size(), more);
        if (sent < 0) {
            return false;
        }
    }
    // Whatever send() did not take is appended to the socket's queue, so callers never retry:
    // 10000 bytes with 6000 sent queue the last 4000, and with a busy queue all 10000 are queued.
    if (sent < bytes.size()) {
        m_wire.socket->write(bytes.data() + sent, bytes.size() - sent);
    }
    return true;
}

// Sends file bytes with sendfile() while the kernel takes them. When it takes no more, the
// socket's bytesWritten signal wakes the connection once there is room again. Over TLS without
// kernel TLS, the file is read in blocks of whole records and each is written encrypted.
AnswerWriter::Step AnswerWriter::writeFilePart(FilePart& part, qint64 budget) {
    // sendfile() goes past the socket's queue, so file bytes wait until the queued bytes have gone
    // out, or they would arrive ahead of them.
    if (m_wire.socket->bytesToWrite() > 0) {
        return Step::Wait;
    }
    if (m_wire.socket->isEncrypted() && !m_wire.socket->kernelSends()) {
        return writeFileBlock(part, budget);
    }
    // Bounded by what the part still lacks, the bandwidth budget and the chunk limit: a part of
    // 5000 bytes with a budget of 3000 sends at most 3000.
    const qint64 want = std::min({part.length, budget, limits::kSendfileChunkBytes});
    // The offset is passed by pointer and is not advanced here, so only the length is reduced
    // after the call.
    const qint64 n = m_wire.socket->sendFile(m_fileFd, &part.offset, want);
    if (n < 0) {
        return Step::Failed;  // the file shrank or the peer went away
    }
    if (n == 0) {
        return Step::Wait;
    }
    part.length -= n;
    countSent(n);
    return Step::Progress;
}

void AnswerWriter::countSent(qint64 bytes) {
    m_bytesOut += bytes;
    m_wire.throttle.consume(bytes, m_wire.now());
}

AnswerWriter::Step AnswerWriter::writeFileBlock(FilePart& part, qint64 budget) {
    const qint64 block = std::min({part.length, budget, limits::kTlsFileBlockBytes});
    m_scratch.resize(block);
    ssize_t got = 0;
    do {
        // pread() reads at the part's own offset and leaves the descriptor's position alone; it is
        // retried when a signal interrupts it.
        got = ::pread(m_fileFd, m_scratch.data(), static_cast<size_t>(block), part.offset);
    } while (got < 0 && errno == EINTR);
    // A read of 0 means the file ended before the part's length; a short read still counts,
    // advancing only by `got`.
    if (got <= 0 || !writeNow(QByteArrayView(m_scratch.constData(), got), false)) {
        return Step::Failed;  // the file shrank or the peer went away
    }
    part.offset += got;
    part.length -= got;
    countSent(got);
    return Step::Progress;
}

AnswerWriter::Step AnswerWriter::writeStreamPart(StreamPart& part, qint64 budget) {
    const qint64 block = std::min({part.length, budget, limits::kSendBlockBytes});
    m_scratch.resize(block);
    // Without a stream the read counts as -1 and the part fails; a short read leaves the rest to
    // the next pump().
    const qint64 got = m_stream ? m_stream->read(m_scratch.data(), block) : -1;
    if (got <= 0 || !writeNow(QByteArrayView(m_scratch.constData(), got), false)) {
        return Step::Failed;  // the stream ended before its announced length
    }
    part.length -= got;
    countSent(got);
    return Step::Progress;
}

AnswerWriter::Step AnswerWriter::writeBytesPart(const QByteArray& bytes, qint64 budget) {
    // What is left of the front bytes, capped by the budget: a 500-byte head with 200 sent and a
    // budget of 1000 gives n = 300.
    const qint64 n = std::min<qint64>(bytes.size() - m_bytesPos, budget);
    // Tells send() that more follows when another part is queued behind this one or this part is
    // not yet finished.
    const bool more = m_parts.size() > 1 || n < bytes.size() - m_bytesPos;
    // An empty BytesPart skips the write, counts zero and is finished at once.
    if (n > 0 && !writeNow(QByteArrayView(bytes.constData() + m_bytesPos, n), more)) {
        return Step::Failed;
    }
    m_bytesPos += n;
    countSent(n);
    return Step::Progress;
}

AnswerWriter::Status AnswerWriter::pump() {
    while (!m_parts.empty()) {
        // Stops feeding while the socket already holds the high-water amount, so its queue stays
        // bounded.
        if (m_wire.socket->bytesToWrite() >= limits::kSendHighWaterBytes) {
            return Status::Waiting;
        }
        const qint64 budget = m_wire.throttle.allowance(m_wire.now());
        if (budget == 0) {
            // Marks the wait as one for bandwidth rather than for the socket to drain.
            m_wire.pausedForBandwidth = true;
            return Status::Waiting;
        }
        BodyPart& part = m_parts.front();
        Step step = Step::Progress;
        bool finished = false;
        if (auto* file = std::get_if<FilePart>(&part)) {
            // A part whose length is already 0 is finished without a write.
            step = file->length > 0 ? writeFilePart(*file, budget) : Step::Progress;
            finished = file->length == 0;
        } else if (auto* stream = std::get_if<StreamPart>(&part)) {
            step = stream->length > 0 ? writeStreamPart(*stream, budget) : Step::Progress;
            finished = stream->length == 0;
        } else {
            const QByteArray& bytes = std::get<BytesPart>(part).bytes;
            step = writeBytesPart(bytes, budget);
            finished = m_bytesPos == bytes.size();
            if (finished) {
                // Resets the position so the next BytesPart starts at its first byte.
                m_bytesPos = 0;
            }
        }
        if (step == Step::Failed) {
            return Status::Failed;
        }
        if (finished) {
            m_parts.pop_front();
        } else if (step == Step::Wait) {
            return Status::Waiting;
        }
    }
    // The progress time is stamped before release() closes the descriptor and drops the stream.
    m_wire.lastProgressMs = m_wire.now();
    release();
    return Status::Done;
}

}  // namespace korvale::httpserver
