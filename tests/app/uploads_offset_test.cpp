// The chunked upload's optional members over real connections: "offset", which stores a chunk
// sent again only once and refuses one that does not follow the file, and "ifexists", which asks
// before a first chunk replaces a file; and the bandwidth limit the chunk answers carry.
#include "apptestsupport.h"
#include "korvaleprocess.h"
#include "support/waits.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tanna\tsunny\tanna@localhost\tFalse\r\n";

// The answer to each accepted chunk in these tests, whatever its number or offset.
const QByteArray kStored = "{\"part\":\"2\"}";

// One HTTP answer as post() splits it; all members stay zero or empty when no blank line ends the
// headers.
struct Reply {
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

// Three distinct pieces of a file, 40000 bytes each.
QByteArray piece(int n) {
    QByteArray bytes(40000, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // n * 101 shifts each piece's pattern so that pieces 1, 2 and 3 differ byte for byte, and
        // i / 251 breaks the 256-byte period that i * 7 alone would have.
        bytes[i] = static_cast<char>((i * 7 + n * 101 + i / 251) & 0xFF);
    }
    return bytes;
}

QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// One chunk as the page sends it; `offset` and `ifExists` are left out when not given.
struct Chunk {
    Chunk(int number, std::optional<qint64> offset, QByteArray data, QByteArray ifExists = {})
        : number(number), offset(offset), data(std::move(data)), ifExists(std::move(ifExists)) {}
    int number;
    // Left out of the request when empty; an offset of 0 is a real value and is sent as 0.
    std::optional<qint64> offset;
    QByteArray data;
    QByteArray ifExists;
};

class UploadOffsets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(k.layOut(kUsers));
        ASSERT_TRUE(k.start());
        sid = k.login("anna", "sunny");
        ASSERT_FALSE(sid.isEmpty());
    }
    void TearDown() override { k.stop(); }

    QString orig(const QString& name) const {
        return k.path(QStringLiteral("WebServData/wwwRoot/anna/orig/") + name);
    }

    Reply send(const QString& fileName, qint64 fileSize, const Chunk& chunk) {
        return rawChunks ? sendRaw(fileName, fileSize, chunk) : sendJson(fileName, fileSize, chunk);
    }

    Reply sendJson(const QString& fileName, qint64 fileSize, const Chunk& chunk) {
        QByteArray body = "{\"username\":\"anna\",\"userpath\":\"anna\",\"chunknumber\":" +
                          QByteArray::number(chunk.number) + ",\"sid\":\"" + sid.toUtf8() +
                          "\",\"filesize\":" + QByteArray::number(fileSize) + ",\"filename\":\"" +
                          fileName.toUtf8() + "\"";
        if (chunk.offset) {
            body += ",\"offset\":" + QByteArray::number(*chunk.offset);
        }
        if (!chunk.ifExists.isEmpty()) {
            body += ",\"ifexists\":\"" + chunk.ifExists + "\"";
        }
        body += ",\"data\":\"" + chunk.data.toBase64() + "\"}";
        return post(body, {}, QStringLiteral("URL/fileupload.kvl"));
    }

    // The same chunk with its bytes as the body and the other members in the query.
    Reply sendRaw(const QString& fileName, qint64 fileSize, const Chunk& chunk) {
        return post(chunk.data, QStringLiteral("Content-Type: application/octet-stream"),
                    QStringLiteral("URL/fileupload.kvl?") +
                        QString::fromLatin1(rawQuery(fileName, fileSize, chunk)));
    }

    // The file name is percent-encoded because the tests use names with spaces, such as "file
    // 1.bin"; the ifexists value goes into the query as it is.
    QByteArray rawQuery(const QString& fileName, qint64 fileSize, const Chunk& chunk) const {
        QByteArray query =
            "username=anna&userpath=anna&chunknumber=" + QByteArray::number(chunk.number) +
            "&sid=" + sid.toUtf8() + "&filesize=" + QByteArray::number(fileSize) +
            "&filename=" + QUrl::toPercentEncoding(fileName);
        if (chunk.offset) {
            query += "&offset=" + QByteArray::number(*chunk.offset);
        }
        if (!chunk.ifExists.isEmpty()) {
            query += "&ifexists=" + chunk.ifExists;
        }
        return query;
    }

    // Writes the body to a file for curl's @ form; -i puts the status line and headers before the
    // body so that they can be split off here.
    Reply post(const QByteArray& body, const QString& header, const QString& url) {
        const QString bodyFile = k.path(QStringLiteral("body.bin"));
        writeFile(bodyFile, body);
        QStringList arguments = {QStringLiteral("-i"), QStringLiteral("-A"),
                                 QStringLiteral("browser"), QStringLiteral("--data-binary"),
                                 QStringLiteral("@") + bodyFile};
        if (!header.isEmpty()) {
            arguments << QStringLiteral("-H") << header;
        }
        const KorvaleProcess::Result result = k.curl(arguments << url);
        Reply reply;
        const qsizetype end = result.out.indexOf("\r\n\r\n");
        if (end < 0) {
            return reply;
        }
        reply.headers = result.out.left(end);
        reply.body = result.out.mid(end + 4);
        // The three characters after the first space of the status line: "HTTP/1.1 409 Conflict"
        // gives 409.
        reply.status = reply.headers.mid(reply.headers.indexOf(' ') + 1, 3).toInt();
        return reply;
    }

    KorvaleProcess k;
    QString sid;
    // Chunks go as the page sends them: raw bytes with the members in the query; else as JSON.
    bool rawChunks = false;
};

// One request of a case, with the status and exact body it must get back.
struct Step {
    Chunk chunk;
    int status;
    QByteArray answer;
};

struct OffsetCase {
    const char* label;
    QByteArray before;  // the file's bytes before the upload; empty: no file
    std::vector<Step> steps;
    QByteArray after;  // the file's bytes at the end
};

}  // namespace

TEST_F(UploadOffsets, ChunkOffsetsStoreEachByteOnce) {
    const QByteArray a = piece(1);
    const QByteArray b = piece(2);
    const QByteArray c = piece(3);
    const qint64 n = a.size();
    // Refusals report how many bytes the file holds: with n = 40000, stored3 is {"stored":40000}
    // after piece a, and stored6 is {"stored":80000} after a and b.
    const QByteArray stored3 = "{\"stored\":" + QByteArray::number(n) + "}";
    const QByteArray stored6 = "{\"stored\":" + QByteArray::number(2 * n) + "}";
    // Each file declares 3n = 120000 bytes. In "an overlap that runs past the end" the last chunk
    // covers 40001 to 80001, one byte past the 80000 stored, and is refused; in "a first chunk
    // that does not start at 0" chunk 0 at offset 40000 neither starts the file over nor appends
    // to piece a.
    const std::vector<OffsetCase> cases = {
        {"append",
         {},
         {{{0, 0, a}, 200, kStored}, {{1, n, b}, 200, kStored}, {{2, 2 * n, c}, 200, kStored}},
         a + b + c},
        {"the last chunk sent again",
         {},
         {{{0, 0, a}, 200, kStored}, {{1, n, b}, 200, kStored}, {{1, n, b}, 200, kStored}},
         a + b},
        {"the completing chunk sent again",
         {},
         {{{0, 0, a}, 200, kStored},
          {{1, n, b}, 200, kStored},
          {{2, 2 * n, c}, 200, kStored},
          {{2, 2 * n, c}, 200, kStored}},
         a + b + c},
        {"an earlier chunk sent again",
         {},
         {{{0, 0, a}, 200, kStored},
          {{1, n, b}, 200, kStored},
          {{1, n, b}, 200, kStored},
          {{2, 2 * n, c}, 200, kStored}},
         a + b + c},
        {"a gap", {}, {{{0, 0, a}, 200, kStored}, {{2, 2 * n, c}, 409, stored3}}, a},
        {"an overlap that runs past the end",
         {},
         {{{0, 0, a}, 200, kStored}, {{1, n, b}, 200, kStored}, {{1, n + 1, c}, 409, stored6}},
         a + b},
        {"a first chunk on an existing file starts it over",
         a + b,
         {{{0, 0, c}, 200, kStored}, {{1, n, a}, 200, kStored}},
         c + a},
        {"a first chunk that does not start at 0", a, {{{0, n, b}, 409, stored3}}, a},
        {"no offset: each chunk appended as it comes",
         {},
         {{{0, {}, a}, 200, kStored}, {{1, {}, b}, 200, kStored}, {{1, {}, b}, 200, kStored}},
         a + b + b},
    };
    // Counts across both passes, so each of the 18 runs, 9 cases as JSON and 9 raw, writes its own
    // file, "file 1.bin" to "file 18.bin".
    int i = 0;
    for (const bool raw : {false, true}) {
        rawChunks = raw;
        for (const OffsetCase& test : cases) {
            SCOPED_TRACE(std::string(test.label) + (raw ? " (raw)" : " (JSON)"));
            const QString name = QStringLiteral("file %1.bin").arg(++i);
            // An empty before means no file exists when the first chunk arrives.
            if (!test.before.isEmpty()) {
                writeFile(orig(name), test.before);
            }
            for (const Step& step : test.steps) {
                const Reply reply = send(name, 3 * n, step.chunk);
                EXPECT_EQ(reply.status, step.status);
                EXPECT_EQ(reply.body, step.answer);
                // A 409 must also declare its body as JSON.
                if (step.status == 409) {
                    EXPECT_TRUE(reply.headers.contains("Content-Type: application/json"))
                        << reply.headers.toStdString();
                }
            }
            // Compares hashes of the final bytes with the expected concatenation, such as a + b +
            // b = 120000 bytes in the case without offsets.
            EXPECT_EQ(sha256(KorvaleProcess::readFile(orig(name))), sha256(test.after));
        }
    }
}

TEST_F(UploadOffsets, AskBeforeReplacing) {
    writeFile(orig(QStringLiteral("beach.jpg")), "old beach");
    // With "beach (2).jpg" also taken, the first free name offered for beach.jpg is "beach
    // (3).jpg".
    writeFile(orig(QStringLiteral("beach (2).jpg")), "older copy");
    writeFile(orig(QStringLiteral("notes")), "old notes");
    struct AskCase {
        const char* label;
        QString name;
        int number;
        int status;
        QByteArray answer;
        QByteArray after;
    };
    const std::vector<AskCase> cases = {
        {"taken, and so is the first free name", QStringLiteral("beach.jpg"), 0, 409,
         R"x({"exists":"beach.jpg","keep":"beach (3).jpg"})x", "old beach"},
        {"taken, without an extension", QStringLiteral("notes"), 0, 409,
         R"x({"exists":"notes","keep":"notes (2)"})x", "old notes"},
        {"a name not taken is stored", QStringLiteral("new.jpg"), 0, 200, kStored, "fresh"},
        {"a later chunk is not asked about", QStringLiteral("notes"), 1, 200, kStored,
         "old notesfresh"},
    };
    for (const AskCase& test : cases) {
        SCOPED_TRACE(test.label);
        // Every case declares 100 bytes, sends "fresh" and asks; the last case's chunk 1 without
        // offset appends to the "old notes" that the second case left unchanged.
        const Reply reply = send(test.name, 100, {test.number, {}, "fresh", "ask"});
        EXPECT_EQ(reply.status, test.status);
        EXPECT_EQ(reply.body, test.answer);
        EXPECT_EQ(KorvaleProcess::readFile(orig(test.name)), test.after);
    }
    // Without asking, a first chunk replaces the file as it always has.
    EXPECT_EQ(send(QStringLiteral("beach.jpg"), 100, {0, {}, "new beach"}).body, kStored);
    EXPECT_EQ(KorvaleProcess::readFile(orig(QStringLiteral("beach.jpg"))), "new beach");
}

TEST_F(UploadOffsets, ChunkAnswersCarryTheBandwidthLimit) {
    // The program's own default limit, 1000000 bytes per second per connection.
    for (const Chunk& chunk : {Chunk{0, 0, "abc"}, Chunk{1, 9, "def"}}) {
        const Reply reply = send(QStringLiteral("limited.bin"), 100, chunk);
        EXPECT_TRUE(reply.headers.contains("\r\nX-Korvale-Bandwidth-Limit: 1000000"))
            << reply.headers.toStdString();
    }
    // The limit is removed between a stop and a start, and the restarted program is logged into
    // again for a new sid.
    k.stop();
    k.removeBandwidthLimit();
    ASSERT_TRUE(k.start());
    sid = k.login("anna", "sunny");
    const Reply reply = send(QStringLiteral("free.bin"), 100, {0, 0, "abc"});
    EXPECT_EQ(reply.body, kStored);
    EXPECT_FALSE(reply.headers.contains("X-Korvale-Bandwidth-Limit"))
        << reply.headers.toStdString();
}

// The next piece of a file goes into the file as it arrives. Cut off part way, it leaves the
// file as it was; while it comes in, another request for the same piece writes nothing.
TEST_F(UploadOffsets, APieceCutOffOrSentTwiceAtOnceLeavesWholePieces) {
    const QByteArray a = piece(1);
    const QByteArray b = piece(2);
    const QByteArray c = piece(3);
    const qint64 n = a.size();
    const QString name = QStringLiteral("streamed.bin");
    const auto storedBytes = [&] { return QFileInfo(orig(name)).size(); };
    // Raw, so the request body is the piece's own bytes and can be cut off part way.
    rawChunks = true;
    ASSERT_EQ(send(name, 3 * n, {0, 0, a}).body, kStored);

    // A socket of its own, because curl would send the whole body: this request announces n =
    // 40000 bytes and sends only 20000, leaving the upload open.
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, k.port());
    ASSERT_TRUE(first.waitForConnected(5000));
    first.write("POST /fileupload.kvl?" + rawQuery(name, 3 * n, {1, n, b}) +
                " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: browser\r\n"
                "Content-Type: application/octet-stream\r\n"
                "Content-Length: " + QByteArray::number(n) + "\r\n\r\n" + b.left(n / 2));
    ASSERT_TRUE(first.waitForBytesWritten(5000));
    // 40000 + 20000 = 60000 bytes on disk shows that the half piece went into the file as it
    // arrived.
    ASSERT_TRUE(waitUntil([&] { return storedBytes() == n + n / 2; },
                          "the first half of the piece in the file"));

    // The same piece over another connection while the first is still open is refused and must not
    // add to the 60000 bytes.
    const Reply twice = send(name, 3 * n, {1, n, b});
    EXPECT_EQ(twice.status, 409);
    EXPECT_EQ(storedBytes(), n + n / 2) << "the second request wrote into the file";

    first.abort();
    // Dropping the connection must take the file back to the 40000 bytes of piece a.
    ASSERT_TRUE(waitUntil([&] { return storedBytes() == n; }, "the cut piece taken off again"));
    // The whole piece then goes in, and piece c completes the file.
    EXPECT_EQ(send(name, 3 * n, {1, n, b}).body, kStored);
    EXPECT_EQ(send(name, 3 * n, {2, 2 * n, c}).body, kStored);
    EXPECT_EQ(sha256(KorvaleProcess::readFile(orig(name))), sha256(a + b + c));
}
