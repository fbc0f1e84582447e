#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <vector>

namespace korvale::httpserver {

struct ByteRange {
    qint64 first = 0;
    qint64 last = 0;  // inclusive
    qint64 length() const { return last - first + 1; }
};

enum class RangeStatus {
    Ignore,         // no Range header, a malformed one, too many parts, or parts that would cost
                    // more than the file: send the whole file
    Satisfiable,    // 206 with `ranges`
    Unsatisfiable,  // 416
};

struct RangeResult {
    RangeStatus status = RangeStatus::Ignore;
    std::vector<ByteRange> ranges;
};

// Reads a "bytes=" Range header against a file of `size` bytes. Parts that start past the end
// are dropped; the rest are clipped to the file; overlapping or adjacent parts are merged, so
// the parts never add up to more than the file. Parts whose bytes and part heads would come to
// more than the file's size and a margin (see httplimits.h) are ignored: the whole file is sent.
RangeResult parseRange(QByteArrayView header, qint64 size);

}  // namespace korvale::httpserver
