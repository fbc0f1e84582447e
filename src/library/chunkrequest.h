#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

class QIODevice;

namespace korvale::library {

// How a chunk's bytes travel: in Base64 as "data" of a JSON body, or as the whole body of a
// request whose other members are in its query (a third fewer bytes, nothing to encode).
enum class ChunkDataForm { Base64, Raw };

// One piece of a file sent to the chunked upload, as its JSON object (or its query) gives it.
// Member names are matched exactly in JSON, ASCII letter case ignored in a query, and the first
// of a repeated name counts; strings give their contents, numbers their literal text.
struct ChunkRequest {
    QString userName;        // "username"
    QString userPath;        // "userpath"
    QString sessionId;       // "sid"
    QString fileName;        // "filename"
    qint64 chunkNumber = 0;  // "chunknumber": 0 starts the file, anything else continues it
    qint64 fileSize = 0;     // "filesize": the size of the whole file
    // "offset", optional: the byte of the file where this chunk starts. With it a chunk sent
    // again is stored once, and a chunk that does not follow what is stored is refused.
    std::optional<qint64> offset;
    // "ifexists" is "ask": a first chunk does not replace a file of its name.
    bool askIfExists = false;
    // "lastModified", optional, sent with a first chunk: the file's modification time on the
    // sender's device (milliseconds since the epoch), which the stored file keeps.
    std::optional<qint64> lastModifiedMs;
    ChunkDataForm dataForm = ChunkDataForm::Base64;
    // "data" as sent: Base64, a view into the body when the string holds no escapes, otherwise
    // the unescaped copy below; or, for a raw chunk, the body itself.
    QByteArrayView encodedData;
    QByteArray unescapedData;
    // "filename" (or else "data") when the body lacks it (it then reads as empty): said only to a
    // sender whose session holds, by checkComplete.
    QString missing;

    // Throws LibraryError naming the missing member, when one is.
    void checkComplete() const;

    // "data" decoded.
    QByteArray decodedData() const;
    // The size of "data" decoded, without decoding it.
    qint64 decodedSize() const;
    // Writes "data" decoded to `out`, a piece at a time, so a chunk of megabytes needs no
    // decoded copy of its own; false when `out` takes less than it is given.
    bool writeDecodedData(QIODevice& out) const;
};

// Reads a chunk request; throws LibraryError saying what is wrong when the body is not a JSON
// object, a member other than "filename" and "data" is missing (see `missing`), "chunknumber" /
// "filesize" is not a decimal integer, or "filesize" is negative; "offset" and "ifexists" may be
// left out, and "offset" when given is a decimal integer of zero or more. `spareCapacity` is how
// many bytes after the body may be read (a parser reads ahead in blocks); with too few the body is
// copied first.
ChunkRequest parseChunkRequest(QByteArrayView body, qsizetype spareCapacity = 0);

// A file time as an upload sends it ("lastModified": whole milliseconds since the epoch);
// nothing for anything else, which leaves the stored file its own time.
std::optional<qint64> fileTimeValue(QByteArrayView text);

// Reads a raw chunk: the members but "data" from `query` ("name=value" pairs, percent-encoded,
// names as in the JSON form), refused as the JSON form is; `body` is the data, viewed, not copied.
ChunkRequest parseRawChunkRequest(QByteArrayView query, QByteArrayView body);

// How many characters of `text` can start or separate JSON values ("[{,:\"", blanks and line
// ends): a large body with many of them is refused before it is parsed. The ways of counting
// give the same number; tests compare them.
enum class SeparatorCounting { Fastest, SixteenAtATime, OneByOne };
qsizetype countValueSeparators(QByteArrayView text,
                               SeparatorCounting way = SeparatorCounting::Fastest);

}  // namespace korvale::library
