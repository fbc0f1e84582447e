/*
 * Checks parseRange against a table of Range header values and file sizes, comparing the returned
 * status and the list of inclusive first and last byte pairs, in order. A second test checks that
 * no satisfiable answer, with a per-part charge for multi-part answers, carries more than the file
 * size plus a margin. The rows cover suffix and open ranges clamped to the file end, case and
 * blank tolerance, empty parts, merging of overlapping or adjacent parts, numbers too large for 64
 * bits, a part-count limit and malformed input that makes the header ignored.
 */
#include "platform/httpserver/rangeparser.h"

#include <gtest/gtest.h>

using namespace korvale::httpserver;

namespace {

// One row: the header text, the file size it applies to, the expected status, and the expected
// inclusive (first, last) pairs, which are empty in every row that is not Satisfiable.
struct Case {
    const char* header;
    qint64 size;
    RangeStatus status;
    std::vector<std::pair<qint64, qint64>> ranges;
};

// 4294967296 is past 32 bits, so the row using it checks that offsets from 4294967290 up to
// 4294967295 are kept in 64-bit arithmetic.
const qint64 k4GiB = 4LL * 1024 * 1024 * 1024;

const Case kCases[] = {
    {"bytes=0-99", 1000, RangeStatus::Satisfiable, {{0, 99}}},
    {"bytes=500-", 1000, RangeStatus::Satisfiable, {{500, 999}}},
    {"bytes=-100", 1000, RangeStatus::Satisfiable, {{900, 999}}},
    {"bytes=-5000", 1000, RangeStatus::Satisfiable, {{0, 999}}},
    {"bytes=900-5000", 1000, RangeStatus::Satisfiable, {{900, 999}}},
    {"BYTES= 0-0 , 2-3", 10, RangeStatus::Satisfiable, {{0, 0}, {2, 3}}},
    {"bytes=0-1,,5-6", 10, RangeStatus::Satisfiable, {{0, 1}, {5, 6}}},
    {"bytes=5-6,20-30", 10, RangeStatus::Satisfiable, {{5, 6}}},  // the part past the end drops
    // Overlapping or adjacent parts are merged; separate ones keep the client's order.
    {"bytes=0-,0-,0-,0-,0-,0-,0-,0-,0-,0-,0-,0-,0-,0-,0-,0-",
     1000,
     RangeStatus::Satisfiable,
     {{0, 999}}},
    {"bytes=0-4,5-9", 10, RangeStatus::Satisfiable, {{0, 9}}},
    {"bytes=5-9,0-6", 10, RangeStatus::Satisfiable, {{0, 9}}},
    {"bytes=-3,0-1,8-8", 10, RangeStatus::Satisfiable, {{0, 1}, {7, 9}}},
    {"bytes=6-7,0-1", 10, RangeStatus::Satisfiable, {{6, 7}, {0, 1}}},
    {"bytes=4294967290-", k4GiB, RangeStatus::Satisfiable, {{4294967290, k4GiB - 1}}},
    {"bytes=0-99999999999999999999999", 10, RangeStatus::Satisfiable, {{0, 9}}},
    {"bytes=1000-", 1000, RangeStatus::Unsatisfiable, {}},
    {"bytes=-0", 1000, RangeStatus::Unsatisfiable, {}},
    {"bytes=0-", 0, RangeStatus::Unsatisfiable, {}},
    {"bytes=99999999999999999999999-", 10, RangeStatus::Unsatisfiable, {}},
    {"bytes=5-1", 10, RangeStatus::Ignore, {}},
    {"bytes=a-b", 10, RangeStatus::Ignore, {}},
    {"bytes=1", 10, RangeStatus::Ignore, {}},
    {"bytes=", 10, RangeStatus::Ignore, {}},
    {"items=0-1", 10, RangeStatus::Ignore, {}},
    {"", 10, RangeStatus::Ignore, {}},
    {"bytes=-1-2", 10, RangeStatus::Ignore, {}},
    {"bytes=0-0,1-1,2-2,3-3,4-4,5-5,6-6,7-7,8-8,9-9,10-10,11-11,12-12,13-13,14-14,15-15,16-16",
     100,
     RangeStatus::Ignore,
     {}},  // more parts than allowed
    // Separate small parts whose part heads would cost more than the file (plus the margin):
    // the whole file goes instead; the same parts of a large file are worth their heads.
    {"bytes=0-0,2-2,4-4,6-6,8-8,10-10,12-12,14-14,16-16,18-18,20-20,22-22,24-24,26-26,28-28,30-30",
     1000,
     RangeStatus::Ignore,
     {}},
    {"bytes=0-0,2-2,4-4,6-6,8-8,10-10,12-12,14-14,16-16,18-18,20-20,22-22,24-24,26-26,28-28,30-30",
     100000,
     RangeStatus::Satisfiable,
     {{0, 0},
      {2, 2},
      {4, 4},
      {6, 6},
      {8, 8},
      {10, 10},
      {12, 12},
      {14, 14},
      {16, 16},
      {18, 18},
      {20, 20},
      {22, 22},
      {24, 24},
      {26, 26},
      {28, 28},
      {30, 30}}},
};

// Whatever the parts, a satisfiable answer never carries more than the file plus the margin.
TEST(RangeParser, AnswerNeverOutgrowsTheFile) {
    // 10485760 bytes, so the suffix -10485760 in the second header names exactly the whole file.
    const qint64 size = 10 * 1024 * 1024;
    const char* headers[] = {
        "bytes=0-,0-,0-,0-,0-,0-,0-,0-,0-,0-,0-,0-,0-,0-,0-,0-",
        "bytes=-10485760,0-,1-,2-,3-,4-,5-,6-,7-,8-,9-,10-,11-,12-,13-,14-",
        "bytes=0-5242880,5242881-,0-10485759,-1,-2,-3",
        "bytes=0-0,2-2,4-4,6-6,8-8,10-10,12-12,14-14,16-16,18-18,20-20,22-22,24-24,26-26",
    };
    for (const char* header : headers) {
        const RangeResult r = parseRange(header, size);
        qint64 sending = 0;
        for (const ByteRange& b : r.ranges) {
            // Each part of a multi-part answer is charged 128 bytes for its part head; a
            // single-part answer is charged nothing. Sixteen 0- parts merge into one part of
            // 10485760 bytes with no charge, which meets the bound.
            sending += b.length() + (r.ranges.size() > 1 ? 128 : 0);
        }
        // The bound is the file size plus 1024 bytes of margin.
        EXPECT_LE(sending, size + 1024) << header;
    }
}

TEST(RangeParser, Table) {
    for (const Case& c : kCases) {
        // The rows are checked in table order, and each failure message names its header.
        const RangeResult r = parseRange(c.header, c.size);
        EXPECT_EQ(r.status, c.status) << c.header;
        // The fields of each ByteRange are copied into plain pairs so that one EXPECT_EQ compares
        // the whole list, including the order of its parts.
        std::vector<std::pair<qint64, qint64>> got;
        for (const ByteRange& b : r.ranges) {
            got.emplace_back(b.first, b.last);
        }
        EXPECT_EQ(got, c.ranges) << c.header;
    }
}

}  // namespace
