/*
 * Counts the bytes a connection moves against a fixed allowance per interval. allowance() and
 * consume() each call roll() first, which moves the interval start up to the interval holding
 * nowMs and carries the count over. An unlimited throttle skips all of this.
 */
#include "platform/httpserver/bandwidththrottle.h"

#include <algorithm>

namespace korvale::httpserver {

// A positive rate never rounds down to 0 per interval, which would read as unlimited: 1 byte/s
// over 250 ms gives 0, which is raised to 1.
BandwidthThrottle::BandwidthThrottle(qint64 bytesPerSecond, int intervalMs)
    : m_perInterval(bytesPerSecond > 0 ? std::max<qint64>(1, bytesPerSecond * intervalMs / 1000)
                                       : 0),
      m_intervalMs(intervalMs > 0 ? intervalMs : 1000) {}

void BandwidthThrottle::roll(qint64 nowMs) {
    if (m_intervalStart < 0) {
        m_intervalStart = nowMs;
        return;
    }
    while (nowMs >= m_intervalStart + m_intervalMs) {
        // With 250 bytes per interval and a count of 600, the next interval starts at 250 (600 −
        // 250, capped) and the one after at 0.
        m_count = std::min(std::max<qint64>(m_count - m_perInterval, 0), m_perInterval);
        m_intervalStart += m_intervalMs;
        if (m_count == 0 && nowMs >= m_intervalStart + m_intervalMs) {
            // Idle for several intervals: nothing more to subtract, so jump to the current one.
            m_intervalStart = nowMs - (nowMs - m_intervalStart) % m_intervalMs;
        }
    }
}

qint64 BandwidthThrottle::allowance(qint64 nowMs) {
    if (!isLimited()) {
        return kUnlimited;
    }
    roll(nowMs);
    return std::max<qint64>(m_perInterval - m_count, 0);
}

void BandwidthThrottle::consume(qint64 bytes, qint64 nowMs) {
    if (!isLimited()) {
        return;
    }
    roll(nowMs);
    m_count += bytes;
}

}  // namespace korvale::httpserver
