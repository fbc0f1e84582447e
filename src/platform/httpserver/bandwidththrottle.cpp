#include "bandwidththrottle.h"

#include <algorithm>

namespace korvale::httpserver {

BandwidthThrottle::BandwidthThrottle(qint64 bytesPerSecond, int intervalMs)
    : perInterval_(bytesPerSecond > 0 ? std::max<qint64>(1, bytesPerSecond * intervalMs / 1000)
                                      : 0),
      intervalMs_(intervalMs > 0 ? intervalMs : 1000) {}

void BandwidthThrottle::roll(qint64 nowMs) {
    if (intervalStart_ < 0) {
        intervalStart_ = nowMs;
        return;
    }
    while (nowMs >= intervalStart_ + intervalMs_) {
        count_ = std::min(std::max<qint64>(count_ - perInterval_, 0), perInterval_);
        intervalStart_ += intervalMs_;
        if (count_ == 0 && nowMs >= intervalStart_ + intervalMs_) {
            // Idle for several intervals: nothing more to subtract, so jump to the current one.
            intervalStart_ = nowMs - (nowMs - intervalStart_) % intervalMs_;
        }
    }
}

qint64 BandwidthThrottle::allowance(qint64 nowMs) {
    if (!isLimited()) {
        return kUnlimited;
    }
    roll(nowMs);
    return std::max<qint64>(perInterval_ - count_, 0);
}

void BandwidthThrottle::consume(qint64 bytes, qint64 nowMs) {
    if (!isLimited()) {
        return;
    }
    roll(nowMs);
    count_ += bytes;
}

}  // namespace korvale::httpserver
