#pragma once

#include <cstdint>

namespace korvale::framegrab {

// Rounds to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4). Values
// outside the 64-bit range and non-numbers give the nearest bound and 0.
std::int64_t roundHalfEven(double value);

// `value` limited to the range of int.
int clampToInt(std::int64_t value);

}  // namespace korvale::framegrab
