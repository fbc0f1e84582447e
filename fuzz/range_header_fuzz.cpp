// libFuzzer target for the Range header alone: the first eight bytes give the file's size, the
// rest is the header. Also built into an ordinary test that replays the corpus.
#include "platform/httpserver/httplimits.h"
#include "platform/httpserver/rangeparser.h"

#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace korvale::httpserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(quint64)) {
        return 0;
    }
    quint64 raw = 0;
    std::memcpy(&raw, data, sizeof raw);
    // Sizes up to 2^48: every file this server could hold, small ones most often.
    const qint64 fileSize = static_cast<qint64>(raw % 2 == 0 ? (raw >> 1) % 4096 : raw >> 16);
    const QByteArrayView header(reinterpret_cast<const char*>(data) + sizeof raw,
                                static_cast<qsizetype>(size - sizeof raw));
    const RangeResult result = parseRange(header, fileSize);
    switch (result.status) {
        case RangeStatus::Ignore:
        case RangeStatus::Unsatisfiable:
            check(result.ranges.empty());
            break;
        case RangeStatus::Satisfiable: {
            check(!result.ranges.empty());
            check(static_cast<int>(result.ranges.size()) <= limits::kMaxRanges);
            qint64 sending = 0;
            for (size_t i = 0; i < result.ranges.size(); ++i) {
                const ByteRange& r = result.ranges[i];
                check(r.first >= 0 && r.first <= r.last && r.last < fileSize);
                sending += r.length();
                // No byte twice, and no two parts that could have been one.
                for (size_t j = 0; j < i; ++j) {
                    const ByteRange& o = result.ranges[j];
                    check(r.last + 1 < o.first || o.last + 1 < r.first);
                }
            }
            check(sending <= fileSize);
            if (result.ranges.size() > 1) {
                check(sending +
                          static_cast<qint64>(result.ranges.size()) * limits::kRangePartHeadBytes <=
                      fileSize + limits::kRangeMarginBytes);
            }
            break;
        }
    }
    return 0;
}
