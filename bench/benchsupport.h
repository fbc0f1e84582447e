#pragma once
// What the native benchmarks share: the median of rounds, and the anchor they are measured
// against in the same run.

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace korvale::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds for `hashes` SHA-256 hashes of 64 bytes, each of the one before.
inline double sha256AnchorMs(int hashes) {
    QByteArray block(64, 'k');
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < hashes; ++i) {
        block = QCryptographicHash::hash(block, QCryptographicHash::Sha256).repeated(2);
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    return block.isEmpty() ? -1 : ms;
}

}  // namespace korvale::bench
