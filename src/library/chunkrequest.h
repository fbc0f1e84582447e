#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace korvale::library {

// One piece of a file sent to the chunked upload, as its JSON object gives it. Member names are
// matched exactly and the first of a repeated name counts; strings give their contents, numbers
// their literal text.
struct ChunkRequest {
    QString userName;        // "username"
    QString userPath;        // "userpath"
    QString sessionId;       // "sid"
    QString fileName;        // "filename"
    qint64 chunkNumber = 0;  // "chunknumber": 0 starts the file, anything else continues it
    qint64 fileSize = 0;     // "filesize": the size of the whole file
    QByteArray data;         // "data", decoded from Base64
};

// Reads a chunk request; throws LibraryError saying what is wrong when the body is not a JSON
// object, a member is missing, or "chunknumber" / "filesize" is not a decimal integer.
// `spareCapacity` is how many bytes after the body may be read (a parser reads ahead in
// blocks); with too few the body is copied first.
ChunkRequest parseChunkRequest(QByteArrayView body, qsizetype spareCapacity = 0);

}  // namespace korvale::library
