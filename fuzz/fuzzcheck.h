#pragma once

#include <cstdlib>

// A property every fuzz target states of its parser: when it does not hold, the run stops
// here and libFuzzer keeps the input that broke it.
inline void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}
