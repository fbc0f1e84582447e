// libFuzzer target for the request-head parser and the Range parser behind it. Also built
// into an ordinary test that replays the corpus.
#include "platform/httpserver/rangeparser.h"
#include "platform/httpserver/requestparser.h"

#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace korvale::httpserver;

namespace {

// Byte-at-a-time feeding is quadratic in the worst case; keep it to inputs of head size.
constexpr size_t kMaxPiecewiseBytes = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    RequestHead whole;
    const ParseResult result = parseRequestHead(bytes, whole);
    check(result.consumed >= 0 && result.consumed <= bytes.size());
    if (result.status == ParseStatus::Error) {
        // An error status to answer with, or 0: the connection closes without an answer.
        check(result.httpStatus == 0 || (result.httpStatus >= 400 && result.httpStatus < 600));
    }
    if (result.status == ParseStatus::Complete) {
        check(!whole.method.isEmpty() && whole.version.startsWith("HTTP/"));
        check(whole.contentLength >= 0 && whole.contentLength <= 2147483647);
        for (qint64 size : {qint64(0), qint64(1), qint64(1000), qint64(1) << 40}) {
            const RangeResult ranges = parseRange(whole.range, size);
            for (const ByteRange& r : ranges.ranges) {
                check(r.first >= 0 && r.first <= r.last && r.last < size);
            }
        }
    }
    if (size <= kMaxPiecewiseBytes) {
        // Fed in growing pieces, the parser must reach the same verdict on a complete head.
        RequestHead piecewise;
        qsizetype scan = 0;
        ParseResult step;
        for (qsizetype n = 1; n <= bytes.size(); ++n) {
            step = parseRequestHead(bytes.first(n), piecewise, &scan);
            if (step.status != ParseStatus::NeedMore) {
                break;
            }
        }
        if (result.status == ParseStatus::Complete) {
            check(step.status == ParseStatus::Complete && step.consumed == result.consumed);
            check(piecewise.headerLines == whole.headerLines && piecewise.path == whole.path);
        }
    }
    return 0;
}
