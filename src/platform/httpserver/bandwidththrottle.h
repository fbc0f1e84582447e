#pragma once

#include <QtGlobal>

#include <limits>

namespace korvale::httpserver {

// Per-connection bandwidth accounting: at most `bytesPerSecond` × interval / 1000 bytes (sent
// and received together) per sampling interval. Each new interval starts by subtracting one
// allowance from the count, the remainder capped at one allowance. The caller passes the time
// (milliseconds of any monotonic clock), so the accounting can be tested without waiting.
class BandwidthThrottle {
public:
    static constexpr qint64 kUnlimited = std::numeric_limits<qint64>::max();

    explicit BandwidthThrottle(qint64 bytesPerSecond = 0, int intervalMs = 1000);

    bool isLimited() const { return m_perInterval > 0; }
    // Bytes that may move now; 0 means wait until nextIntervalAt().
    qint64 allowance(qint64 nowMs);
    void consume(qint64 bytes, qint64 nowMs);
    qint64 nextIntervalAt() const { return m_intervalStart + m_intervalMs; }
    qint64 count() const { return m_count; }

private:
    void roll(qint64 nowMs);

    qint64 m_perInterval;
    int m_intervalMs;
    qint64 m_count = 0;
    qint64 m_intervalStart = -1;
};

}  // namespace korvale::httpserver
