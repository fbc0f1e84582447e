#pragma once

#include <QByteArrayView>

namespace korvale::httpserver {

// Equal bytes, compared in a time that depends on the lengths only, never on where the first
// difference lies.
inline bool constantTimeEquals(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    // Read through a volatile so the compiler cannot turn the loop into an early exit.
    const volatile unsigned char result = difference;
    return result == 0;
}

}  // namespace korvale::httpserver
