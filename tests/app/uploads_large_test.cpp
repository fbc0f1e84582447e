// A gibibyte through each kind of upload: the bytes arrive whole while the server's memory stays
// small.
#include "apptestsupport.h"
#include "korvaleprocess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

// One gibibyte, 1 << 30 = 1073741824 bytes; divided by kChunkBytes it gives 128 blocks when the
// source is written and 128 chunks, numbered 0 to 127, when it is uploaded.
constexpr qint64 kFileBytes = qint64{1} << 30;
// 8 MiB, 8 << 20 = 8388608 bytes, a multiple of 8, so the inner loop's 8-byte words fill each
// block exactly with none left over.
constexpr qint64 kChunkBytes = qint64{8} << 20;
// 102400 KiB, that is 100 MiB: the server's peak resident memory must stay under a tenth of the
// file it received.
constexpr qint64 kMemoryBoundKiB = 100 * 1024;

const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tanna\tsunny\tanna@localhost\tFalse\r\n";

QByteArray sha256Of(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reading through the QIODevice hashes the file piece by piece, so the gibibyte is never held
    // whole in the test's own memory.
    hash.addData(&file);
    return hash.result().toHex();
}

}  // namespace

TEST(LargeUploads, AGibibyteBinaryAndInChunks) {
    KorvaleProcess k;
    ASSERT_TRUE(k.layOut(kUsers));
    // The offset tests name the default limit as 1000000 bytes per second per connection; at that
    // rate one gibibyte alone would take about 1074 seconds, past the 600-second limit given to
    // curl below.
    k.removeBandwidthLimit();
    ASSERT_TRUE(k.start());
    k.curl({QStringLiteral("-A"), QStringLiteral("b"), QStringLiteral("--data-binary"),
            QStringLiteral("username=anna&password=sunny"), QStringLiteral("URL/login.kvl")});
    // A user without pictures gets a page without links: the session id is in the session file.
    const auto match = QRegularExpression(QStringLiteral("session=([0-9A-F-]{36})"))
                           .match(QString::fromUtf8(KorvaleProcess::readFile(
                               k.path(QStringLiteral("WebServData/Template/Sessions.ini")))));
    // Without a match there is no session to upload with, so the test stops here rather than
    // sending requests that must be refused.
    ASSERT_TRUE(match.hasMatch());
    const QString sid = match.captured(1);

    // The source: a gibibyte of varied bytes (a pattern that no block repeats exactly).
    const QString source = k.path(QStringLiteral("source.bin"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block(kChunkBytes, Qt::Uninitialized);
        for (qint64 done = 0, n = 0; done < kFileBytes; done += block.size(), ++n) {
            for (qsizetype i = 0; i < block.size(); i += 8) {
                // Each 8-byte word is its absolute byte position times a fixed constant, XOR the
                // block number, copied in the host's byte order; the bytes vary throughout, so two
                // pieces swapped or repeated change the hash.
                const quint64 value = (static_cast<quint64>(done + i) * 0x9E3779B97F4A7C15ULL) ^ n;
                std::memcpy(block.data() + i, &value, 8);
            }
            // A short write stops the test at once rather than hashing and uploading a truncated
            // source.
            ASSERT_EQ(file.write(block), block.size());
        }
    }
    const QByteArray expected = sha256Of(source);

    // Binary: one request, streamed from the file (slow machines need more than the usual
    // time limit).
    const auto binary = k.curl(
        {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("600"),
         QStringLiteral("-A"), QStringLiteral("b"), QStringLiteral("-H"),
         QStringLiteral("Content-Type: application/binary"), QStringLiteral("-X"),
         QStringLiteral("POST"), QStringLiteral("--upload-file"), source,
         QStringLiteral("URL/cgi-bin/FileUpload/big.bin?upath=anna&sid=%1&uname=anna").arg(sid)});
    EXPECT_TRUE(binary.out.contains("File saved")) << binary.out.left(300).toStdString();
    const QString binaryStored = k.path(QStringLiteral("WebServData/wwwRoot/anna/orig/big.bin"));
    EXPECT_EQ(sha256Of(binaryStored), expected);
    // Removed so that the hash checked after the chunked upload comes from that upload's own
    // writes and not from the binary one.
    QFile::remove(binaryStored);

    // Chunked: 8 MiB pieces in Base64, one request at a time.
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString bodyFile = k.path(QStringLiteral("chunk.json"));
    for (qint64 number = 0; !file.atEnd(); ++number) {
        const QByteArray piece = file.read(kChunkBytes);
        writeFile(bodyFile, "{\"username\":\"anna\",\"userpath\":\"anna\",\"chunknumber\":" +
                                QByteArray::number(number) + ",\"sid\":\"" + sid.toLatin1() +
                                "\",\"filesize\":" + QByteArray::number(kFileBytes) +
                                ",\"filename\":\"big.bin\",\"data\":\"" + piece.toBase64() + "\"}");
        const auto answer = k.curl({QStringLiteral("-s"), QStringLiteral("-A"), QStringLiteral("b"),
                                    QStringLiteral("--data-binary"), QStringLiteral("@") + bodyFile,
                                    QStringLiteral("URL/fileupload.kvl")});
        // Every chunk, the last one included, answers the same; the first that does not stops the
        // loop and names its number.
        ASSERT_EQ(answer.out, "{\"part\":\"2\"}") << "chunk " << number;
    }
    EXPECT_EQ(sha256Of(binaryStored), expected);

    // Measured after both uploads, so the peak covers either one of them.
    const qint64 peak = peakResidentKiB(k.processId());
    ASSERT_GT(peak, 0);
    std::printf("peak resident memory: %lld KiB\n", static_cast<long long>(peak));
#ifndef KORVALE_SANITIZED
    // Builds defined with KORVALE_SANITIZED print the peak but do not hold it to the bound.
    EXPECT_LT(peak, kMemoryBoundKiB);
#endif
}
