// libFuzzer target for the chunked upload's JSON body: whatever the bytes, reading it either
// says what is wrong or gives a chunk whose data decodes the same every way it is asked for,
// and the bytes a parser may read ahead never change what it finds. The same bytes are also
// read as a raw chunk, its query up to the first line break and its body after it. Also built
// into an ordinary test that replays the corpus.
#include "library/chunkrequest.h"
#include "library/libraryerror.h"

#include "fuzzcheck.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace korvale::library;

namespace {

std::optional<ChunkRequest> read(QByteArrayView body, qsizetype spare) {
    try {
        return parseChunkRequest(body, spare);
    } catch (const LibraryError&) {
        return std::nullopt;
    }
}

bool sameFields(const ChunkRequest& a, const ChunkRequest& b) {
    return a.userName == b.userName && a.userPath == b.userPath && a.sessionId == b.sessionId &&
           a.fileName == b.fileName && a.chunkNumber == b.chunkNumber && a.fileSize == b.fileSize &&
           a.offset == b.offset && a.askIfExists == b.askIfExists &&
           a.lastModifiedMs == b.lastModifiedMs;
}

}  // namespace

// A raw chunk is refused with a reason or keeps its body as its data, whole.
void readRaw(QByteArrayView input) {
    const qsizetype lineEnd = input.indexOf('\n');
    const QByteArrayView query = lineEnd < 0 ? input : input.first(lineEnd);
    const QByteArrayView body = lineEnd < 0 ? QByteArrayView() : input.sliced(lineEnd + 1);
    std::optional<ChunkRequest> chunk;
    try {
        chunk = parseRawChunkRequest(query, body);
    } catch (const LibraryError&) {
        return;
    }
    check(chunk->fileSize >= 0 && (!chunk->offset || *chunk->offset >= 0));
    check(chunk->decodedSize() == body.size() && chunk->decodedData() == body);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    readRaw(body);
    check(countValueSeparators(body, SeparatorCounting::Fastest) ==
              countValueSeparators(body, SeparatorCounting::OneByOne) &&
          countValueSeparators(body, SeparatorCounting::SixteenAtATime) ==
              countValueSeparators(body, SeparatorCounting::OneByOne));

    const std::optional<ChunkRequest> chunk = read(body, 0);
    // The same body followed by bytes the parser may read ahead of it, but that are no part
    // of it: a closing quote and brace that would end a cut-off string and object.
    constexpr qsizetype kSpare = 64;
    QByteArray padded(body.toByteArray());
    padded.append(QByteArray(kSpare, '}').replace(0, 2, "\"}"));
    const std::optional<ChunkRequest> withSpare = read(QByteArrayView(padded).first(body.size()),
                                                       kSpare);
    check(chunk.has_value() == withSpare.has_value());
    if (!chunk) {
        return 0;
    }
    check(sameFields(*chunk, *withSpare));
    check(chunk->fileSize >= 0 && (!chunk->offset || *chunk->offset >= 0));

    const QByteArray decoded = chunk->decodedData();
    check(chunk->decodedSize() == decoded.size());
    check(withSpare->decodedData() == decoded);
    QBuffer written;
    written.open(QIODevice::WriteOnly);
    check(chunk->writeDecodedData(written));
    check(written.data() == decoded);
    return 0;
}
