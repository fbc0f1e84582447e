/*
 * Rounding of doubles to whole numbers, and narrowing to int, both saturating at their type's
 * bounds.
 */
#include "framegrab/rounding.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

namespace korvale::framegrab {

std::int64_t roundHalfEven(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // -2^63 itself fits, so only values below it saturate.
    if (value < -kLimit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    // nearbyint rounds in the current mode; to-nearest sends halves to even, and the caller's mode
    // is put back afterwards.
    const int previousMode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(previousMode);
    return static_cast<std::int64_t>(rounded);
}

// 3,000,000,000 gives the largest int.
int clampToInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

}  // namespace korvale::framegrab
