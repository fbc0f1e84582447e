/*
 * Decodes Base64 while skipping every character outside the alphabet, and measures how much of a
 * text is pure alphabet. LenientBase64Decoder::feed keeps a partial group in m_bits and m_count
 * between calls. Whenever no group is pending, it tries the AVX2 block decoder (on x86-64 builds
 * with GNU C extensions, when the processor has AVX2) and then a four-at-a-time scalar loop. At
 * anything outside the alphabet it falls back to one character at a time. finish writes out a
 * partial group. All three paths share kDecodeTable, in which kSkip marks the characters to pass
 * over.
 */
#include "platform/text/base64.h"

#include <array>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KORVALE_BASE64_AVX2 1
#endif

namespace korvale {

namespace {

// Every alphabet value fits in six bits, so kSkip can be told apart by its top two bits.
constexpr std::uint8_t kSkip = 0xff;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) {
        entry = kSkip;
    }
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Each alphabet character maps to its position, 0 to 63; every other byte, '=' included, stays
    // kSkip.
    for (std::uint8_t value = 0; value < 64; ++value) {
        table[static_cast<unsigned char>(kAlphabet[value])] = value;
    }
    return table;
}

// The table is built at compile time, so it needs no start-up work.
constexpr std::array<std::uint8_t, 256> kDecodeTable = makeDecodeTable();

#ifdef KORVALE_BASE64_AVX2
// W. Mula's method: two nibble look-ups that share a bit only for characters outside the
// alphabet, a third that gives each character's offset to its value, then the 6-bit values
// packed by multiplies.
struct AlphabetVectors {
    __m256i lowNibbleClasses;
    __m256i highNibbleClasses;
    __m256i slash;

    __attribute__((target("avx2"))) AlphabetVectors()
        : lowNibbleClasses(_mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                            0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a, 0x15, 0x11,
                                            0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                            0x1a, 0x1b, 0x1b, 0x1b, 0x1a)),
          highNibbleClasses(_mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10,
                                             0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                                             0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                             0x10, 0x10, 0x10, 0x10, 0x10)),
          slash(_mm256_set1_epi8(0x2f)) {}

    // The characters' high nibbles (with a bit the look-ups ignore).
    __attribute__((target("avx2"))) __m256i highNibbles(__m256i text) const {
        // Shifting 32-bit lanes carries the next byte's low bits into the top of each byte.
        // Masking with 0x2f clears bit 7, which would make the shuffle answer zero, and keeps bit
        // 5, which the shuffle does not read.
        return _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
    }
    // Non-zero in each byte whose character is outside the alphabet.
    __attribute__((target("avx2"))) __m256i outside(__m256i text, __m256i high) const {
        // Masking with slash also clears bit 7 of the low-nibble index, which would otherwise make
        // the shuffle give zero for every byte at or above 0x80, whatever the table holds.
        return _mm256_and_si256(
            _mm256_shuffle_epi8(lowNibbleClasses, _mm256_and_si256(text, slash)),
            _mm256_shuffle_epi8(highNibbleClasses, high));
    }
    // The same for the 32 characters at `data`.
    __attribute__((target("avx2"))) __m256i outsideAt(const std::uint8_t* data) const {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
        return outside(text, highNibbles(text));
    }
};

// Thirty-two characters at a time while all of them are in the alphabet. Stops before a block
// holding anything else, and while fewer than 48 characters are left, so the 16-byte stores
// stay within the output the caller sized for the whole text.
__attribute__((target("avx2"))) void decodeBlocksAvx2(const std::uint8_t*& source,
                                                      const std::uint8_t* end,
                                                      std::uint8_t*& target) {
    const AlphabetVectors alphabet;
    const __m256i offsets =
        _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                         -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i packPairs = _mm256_set1_epi32(0x01400140);
    const __m256i packQuads = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    while (end - source >= 48) {
        __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
        const __m256i high = alphabet.highNibbles(text);
        const __m256i outside = alphabet.outside(text, high);
        // A block with any character outside the alphabet is left whole to the scalar paths, which
        // find and skip that character.
        if (!_mm256_testz_si256(outside, outside)) {
            return;
        }
        const __m256i isSlash = _mm256_cmpeq_epi8(text, alphabet.slash);
        // The offset is looked up by high nibble. A '/' gets an index one lower, because the
        // comparison gives -1 there: '+' shares its high nibble but needs a different offset.
        text = _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(isSlash, high)));
        // maddubs joins neighbouring 6-bit values into 12-bit pairs, and madd joins two pairs into
        // one 24-bit group in each 32-bit lane.
        const __m256i packed = _mm256_madd_epi16(_mm256_maddubs_epi16(text, packPairs), packQuads);
        // order takes bytes 2, 1 and 0 of each lane so that each group's bytes come out high
        // first. Its -1 entries zero the last four bytes of each 16-byte half.
        const __m256i bytes = _mm256_shuffle_epi8(packed, order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm256_castsi256_si128(bytes));
        // The second store starts at 12, so its 12 bytes directly follow the first half's and
        // write over the four zero bytes. That is why 28 bytes are written while target moves on
        // by only 24.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 12),
                         _mm256_extracti128_si256(bytes, 1));
        source += 32;
        target += 24;
    }
}

// How many of the characters from `data` are in the alphabet, up to the last whole block of
// 32; a block of 128 is tried at once.
__attribute__((target("avx2,bmi"))) qsizetype alphabetPrefixAvx2(const std::uint8_t* data,
                                                                 qsizetype size) {
    const AlphabetVectors alphabet;
    qsizetype at = 0;
    // Four blocks are tested with a single branch. When one of them holds an outside character,
    // the loop below rescans from the same place 32 at a time to find the exact character.
    for (; at + 128 <= size; at += 128) {
        const __m256i any = _mm256_or_si256(
            _mm256_or_si256(alphabet.outsideAt(data + at), alphabet.outsideAt(data + at + 32)),
            _mm256_or_si256(alphabet.outsideAt(data + at + 64),
                            alphabet.outsideAt(data + at + 96)));
        if (!_mm256_testz_si256(any, any)) {
            break;
        }
    }
    for (; at + 32 <= size; at += 32) {
        const __m256i inside =
            _mm256_cmpeq_epi8(alphabet.outsideAt(data + at), _mm256_setzero_si256());
        const auto insideMask = static_cast<std::uint32_t>(_mm256_movemask_epi8(inside));
        if (insideMask != 0xffffffffU) {
            // Bit i of the mask stands for byte i of the block, so the lowest clear bit marks the
            // first outside character: for a mask of 0xFFFFFFF7 the answer is at + 3.
            return at + __builtin_ctz(~insideMask);
        }
    }
    return at;
}

// Checked once during static initialisation; every call after that only reads the result.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

qsizetype base64AlphabetPrefix(QByteArrayView text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    qsizetype at = 0;
#ifdef KORVALE_BASE64_AVX2
    if (kHasAvx2) {
        // The vector scan ends at the first outside character or at the last whole block. The loop
        // below goes on from there, and in the first case it stops at once.
        at = alphabetPrefixAvx2(data, text.size());
    }
#endif
    while (at < text.size() && kDecodeTable[data[at]] != kSkip) {
        ++at;
    }
    return at;
}

char* LenientBase64Decoder::feed(QByteArrayView text, char* out) {
    auto* target = reinterpret_cast<std::uint8_t*>(out);
    const auto* source = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* const end = source + text.size();

    // Whole groups of four alphabet characters take the fast paths; anything else is gathered
    // one character at a time.
    while (source < end) {
        // The fast paths read whole groups, so they run only when no group is half gathered;
        // otherwise they would pair characters from two different groups.
        if (m_count == 0) {
#ifdef KORVALE_BASE64_AVX2
            if (kHasAvx2) {
                decodeBlocksAvx2(source, end, target);
            }
#endif
            while (end - source >= 4) {
                const std::uint8_t a = kDecodeTable[source[0]];
                const std::uint8_t b = kDecodeTable[source[1]];
                const std::uint8_t c = kDecodeTable[source[2]];
                const std::uint8_t d = kDecodeTable[source[3]];
                // A kSkip anywhere sets bits 6 and 7, so one test catches all four characters.
                // Example: "TWFu" gives 19, 22, 5 and 46, which form the group 0x4D616E and the
                // bytes 0x4D 0x61 0x6E.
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
            // Reaching past here with source short of end means that fewer than four characters
            // are left or that a group held an outside character. One character is taken below,
            // and the loop then comes back here.
            if (source == end) {
                break;
            }
        }
        const std::uint8_t value = kDecodeTable[*source++];
        if (value == kSkip) {
            continue;
        }
        // m_bits and m_count outlast the call, so a group split between two pieces is completed by
        // the next feed.
        m_bits = (m_bits << 6) | value;
        if (++m_count == 4) {
            target[0] = static_cast<std::uint8_t>(m_bits >> 16);
            target[1] = static_cast<std::uint8_t>(m_bits >> 8);
            target[2] = static_cast<std::uint8_t>(m_bits);
            target += 3;
            m_bits = 0;
            m_count = 0;
        }
    }
    return reinterpret_cast<char*>(target);
}

char* LenientBase64Decoder::finish(char* out) {
    // A single leftover character carries only six bits and writes nothing. With three, for
    // example "TWE" giving 19, 22 and 4, m_bits is 0x13584: shifting by 10 gives 0x4D, and
    // shifting by 2 gives 0x4D61, whose cast keeps 0x61.
    if (m_count == 2) {
        *out++ = static_cast<char>(m_bits >> 4);
    } else if (m_count == 3) {
        *out++ = static_cast<char>(m_bits >> 10);
        *out++ = static_cast<char>(m_bits >> 2);
    }
    m_bits = 0;
    m_count = 0;
    return out;
}

QByteArray decodeBase64Lenient(QByteArrayView text) {
    // mostBytesFor gives an upper bound on the output; truncate then cuts the array to what was
    // actually written.
    QByteArray out(LenientBase64Decoder::mostBytesFor(text.size()), Qt::Uninitialized);
    LenientBase64Decoder decoder;
    char* const end = decoder.finish(decoder.feed(text, out.data()));
    out.truncate(end - out.data());
    return out;
}

}  // namespace korvale
