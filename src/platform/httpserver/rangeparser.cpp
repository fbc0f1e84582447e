/*
 * Turns an HTTP Range header into byte ranges for a file of known size. parseRange splits the set
 * on commas, reads each part with parseNumber, then drops or clips it against the size.
 * mergeOverlapping folds the parts together, and a final cost check can fall back to the whole
 * file. Any malformed part makes the whole header Ignore; only parts that lie past the end are
 * dropped one by one.
 */
#include "platform/httpserver/rangeparser.h"

#include "platform/httpserver/httplimits.h"

#include <algorithm>
#include <limits>

namespace korvale::httpserver {

namespace {

// Decimal digits; values too large for 64 bits saturate, since they only ever mean "past the
// end of any file".
bool parseNumber(QByteArrayView text, qint64& out) {
    if (text.isEmpty()) {
        return false;
    }
    qint64 n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const int digit = c - '0';
        // If n > (max - digit) / 10, then n * 10 + digit would exceed the maximum. Once n has
        // saturated it stays at the maximum.
        n = n > (std::numeric_limits<qint64>::max() - digit) / 10
                ? std::numeric_limits<qint64>::max()
                : n * 10 + digit;
    }
    out = n;
    return true;
}

// Overlapping or adjacent parts become one, so no byte is sent twice (sixteen "0-" parts would
// otherwise send the file sixteen times). Parts that neither overlap nor touch keep the order
// the client asked for.
void mergeOverlapping(std::vector<ByteRange>& ranges) {
    // The overlap test runs on a sorted copy, so when nothing touches, the ranges keep the order
    // the client asked for.
    std::vector<ByteRange> sorted = ranges;
    std::sort(sorted.begin(), sorted.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    bool touching = false;
    for (size_t i = 1; i < sorted.size(); ++i) {
        // Example: "0-9" and "10-19" touch, since 10 <= 9 + 1. Adding 1 cannot overflow, because
        // every last was clipped to size - 1.
        touching = touching || sorted[i].first <= sorted[i - 1].last + 1;
    }
    if (!touching) {
        return;
    }
    ranges.clear();
    for (const ByteRange& r : sorted) {
        // The comparison is with the last merged range, so one long range absorbs several later
        // ones: 0-100, 10-20, 50-60 become 0-100.
        if (!ranges.empty() && r.first <= ranges.back().last + 1) {
            ranges.back().last = std::max(ranges.back().last, r.last);
        } else {
            ranges.push_back(r);
        }
    }
}

}  // namespace

RangeResult parseRange(QByteArrayView header, qint64 size) {
    RangeResult result;
    header = header.trimmed();
    constexpr QByteArrayView kUnit = "bytes=";
    // The unit is matched ignoring case.
    if (header.size() < kUnit.size() ||
        header.first(kUnit.size()).compare(kUnit, Qt::CaseInsensitive) != 0) {
        return result;
    }
    QByteArrayView set = header.sliced(kUnit.size());
    int parts = 0;
    std::vector<ByteRange> ranges;
    qsizetype start = 0;
    // The `<=` lets the text after the last comma, or an empty set, be read as a part. Empty parts
    // from ",," are skipped and not counted.
    while (start <= set.size()) {
        qsizetype comma = set.indexOf(',', start);
        if (comma < 0) {
            comma = set.size();
        }
        const QByteArrayView part = set.sliced(start, comma - start).trimmed();
        start = comma + 1;
        if (part.isEmpty()) {
            continue;
        }
        // Parts are counted before they are parsed, so too many parts ignore the whole header.
        if (++parts > limits::kMaxRanges) {
            return result;
        }
        const qsizetype dash = part.indexOf('-');
        if (dash < 0) {
            return result;
        }
        const QByteArrayView a = part.first(dash).trimmed();
        const QByteArrayView b = part.sliced(dash + 1).trimmed();
        qint64 first = 0;
        qint64 last = 0;
        if (a.isEmpty()) {
            qint64 suffix = 0;
            if (!parseNumber(b, suffix)) {
                return result;
            }
            // "-0", or any suffix on an empty file, covers no byte. The part is dropped.
            if (suffix == 0 || size == 0) {
                continue;
            }
            // Example: for size 1000, "-100" gives 900-999, and "-5000" gives 0-999.
            first = suffix >= size ? 0 : size - suffix;
            last = size - 1;
        } else {
            if (!parseNumber(a, first)) {
                return result;
            }
            if (b.isEmpty()) {
                // An open end such as "500-" is clipped to the file below.
                last = std::numeric_limits<qint64>::max();
            } else if (!parseNumber(b, last) || last < first) {
                return result;
            }
            // Example: for size 1000, "1000-" is dropped.
            if (first >= size) {
                continue;
            }
            last = std::min(last, size - 1);
        }
        ranges.push_back(ByteRange{first, last});
    }
    // A set made only of commas or blanks, such as "bytes=,,", is ignored.
    if (parts == 0) {
        return result;
    }
    mergeOverlapping(ranges);
    if (ranges.size() > 1) {
        qint64 sending = 0;
        for (const ByteRange& r : ranges) {
            // Each part costs its bytes plus the head of its part in a multipart answer.
            sending += r.length() + limits::kRangePartHeadBytes;
        }
        if (sending > size + limits::kRangeMarginBytes) {
            return result;  // many small parts: the whole file costs less
        }
    }
    // When every part was dropped for lying past the end, the answer is 416.
    result.status = ranges.empty() ? RangeStatus::Unsatisfiable : RangeStatus::Satisfiable;
    result.ranges = std::move(ranges);
    return result;
}

}  // namespace korvale::httpserver
