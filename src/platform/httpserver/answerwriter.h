#pragma once

#include "platform/httpserver/fileanswer.h"
#include "platform/httpserver/wire.h"

#include <QByteArray>
#include <QIODevice>

#include <deque>
#include <memory>
#include <vector>

namespace korvale::httpserver {

// The writing side of a connection: one answer at a time, its head and body parts (bytes, file
// ranges with sendfile(), stream blocks) handed to the kernel as the socket drains, within the
// bandwidth allowance.
class AnswerWriter {
public:
    enum class Status {
        Done,     // the whole answer went out
        Waiting,  // for the socket to drain (or for the bandwidth allowance: see Wire)
        Failed,   // the peer went away or a file shrank; the connection must close
    };

    explicit AnswerWriter(Wire& wire) : m_wire(wire) {}
    ~AnswerWriter() { release(); }

    // Takes over the answer; `fileFd` (owned from now on) serves its FileParts, `stream` its
    // StreamPart.
    void start(QByteArray head, std::vector<BodyPart> body, int fileFd = -1,
               std::shared_ptr<QIODevice> stream = {});
    Status pump();
    // Writes `bytes` at once when nothing is queued, else queues them in the socket; false when
    // the peer is gone.
    bool writeNow(QByteArrayView bytes, bool more);
    void release();
    // Bytes of the current answer that went out.
    qint64 bytesOut() const { return m_bytesOut; }

private:
    enum class Step { Progress, Wait, Failed };
    Step writeFilePart(FilePart& part, qint64 budget);
    Step writeFileBlock(FilePart& part, qint64 budget);
    Step writeStreamPart(StreamPart& part, qint64 budget);
    // Bytes of the answer that went out: counted, and spent from the bandwidth.
    void countSent(qint64 bytes);
    Step writeBytesPart(const QByteArray& bytes, qint64 budget);

    Wire& m_wire;
    std::deque<BodyPart> m_parts;
    qsizetype m_bytesPos = 0;  // sent of the front BytesPart
    int m_fileFd = -1;
    std::shared_ptr<QIODevice> m_stream;
    QByteArray m_scratch;
    qint64 m_bytesOut = 0;
};

}  // namespace korvale::httpserver
