#include "platform/text/base64.h"

#include <array>
#include <cstdint>

namespace korvale {

namespace {

constexpr std::uint8_t kSkip = 0xff;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) {
        entry = kSkip;
    }
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t value = 0; value < 64; ++value) {
        table[static_cast<unsigned char>(kAlphabet[value])] = value;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kDecodeTable = makeDecodeTable();

}  // namespace

QByteArray decodeBase64Lenient(QByteArrayView text) {
    QByteArray out(text.size() / 4 * 3 + 3, Qt::Uninitialized);
    auto* target = reinterpret_cast<std::uint8_t*>(out.data());
    const auto* source = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* const end = source + text.size();

    // Whole groups of four alphabet characters take the fast path; anything else is gathered
    // one character at a time.
    std::uint32_t bits = 0;
    int count = 0;
    while (source < end) {
        if (count == 0) {
            while (end - source >= 4) {
                const std::uint8_t a = kDecodeTable[source[0]];
                const std::uint8_t b = kDecodeTable[source[1]];
                const std::uint8_t c = kDecodeTable[source[2]];
                const std::uint8_t d = kDecodeTable[source[3]];
                if ((a | b | c | d) & 0xc0) {
                    break;
                }
                const std::uint32_t group = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) |
                                            (std::uint32_t{c} << 6) | d;
                target[0] = static_cast<std::uint8_t>(group >> 16);
                target[1] = static_cast<std::uint8_t>(group >> 8);
                target[2] = static_cast<std::uint8_t>(group);
                target += 3;
                source += 4;
            }
            if (source == end) {
                break;
            }
        }
        const std::uint8_t value = kDecodeTable[*source++];
        if (value == kSkip) {
            continue;
        }
        bits = (bits << 6) | value;
        if (++count == 4) {
            target[0] = static_cast<std::uint8_t>(bits >> 16);
            target[1] = static_cast<std::uint8_t>(bits >> 8);
            target[2] = static_cast<std::uint8_t>(bits);
            target += 3;
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) {
        *target++ = static_cast<std::uint8_t>(bits >> 4);
    } else if (count == 3) {
        *target++ = static_cast<std::uint8_t>(bits >> 10);
        *target++ = static_cast<std::uint8_t>(bits >> 2);
    }
    out.truncate(reinterpret_cast<char*>(target) - out.data());
    return out;
}

}  // namespace korvale
