/*
 * Computes the challenge-response values for the ntlm namespace: a table-driven DES block
 * encryption over 64-bit integers, the MD4 password hash, the v1 response made of three DES
 * encryptions and its session variant, and the v2 hash and proof made with HMAC-MD5. Qt supplies
 * MD4, MD5 and HMAC; only DES is written out here, as bit permutations, key-half rotations and
 * substitution boxes. Callers pass the sizes the names give: eight-byte keys and blocks,
 * sixteen-byte hashes and eight-byte challenges, since fromBytes reads exactly eight bytes.
 */
#include "platform/httpserver/ntlmcrypto.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <array>
#include <cstdint>

namespace korvale::httpserver::ntlm {

namespace {

// The tables of the Data Encryption Standard (FIPS 46-3). Bit positions count from 1, the most
// significant bit of the input.
constexpr unsigned char kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};
constexpr unsigned char kFinalPermutation[64] = {
    40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
    62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
    51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};
constexpr unsigned char kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr unsigned char kRoundPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                                 26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                                 3,  9, 19, 13, 30, 6,  22, 11, 4,  25};
constexpr unsigned char kKeyChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                           10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                           63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                           14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr unsigned char kKeyChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr unsigned char kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Eight boxes, each laid out as four rows of sixteen entries; roundFunction indexes them as row *
// 16 + column.
constexpr unsigned char kSubstitution[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Picks the bits named by `table` from the `inBits`-bit value `in` into a new value.
template <size_t N>
std::uint64_t permute(std::uint64_t in, int inBits, const unsigned char (&table)[N]) {
    // Each table entry adds one bit at the bottom, so the first entry ends up as the most
    // significant output bit; position p reads bit inBits - p counted from the right, which makes
    // 1 the top bit. Example: inBits 64 and a table {58, 50} give a two-bit value of input bit 58
    // then bit 50.
    std::uint64_t out = 0;
    for (unsigned char position : table) {
        out = (out << 1) | ((in >> (inBits - position)) & 1U);
    }
    return out;
}

std::uint64_t fromBytes(QByteArrayView bytes) {
    std::uint64_t value = 0;
    // Big-endian: byte 0 becomes the top eight bits; bytes past the eighth are not read.
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

std::uint32_t rotate28(std::uint32_t half, int by) {
    // Rotates left inside 28 bits, so `half` must be below 2^28; the mask drops what shifted past
    // bit 27. Example: 0x8000000 rotated by 1 gives 1.
    return ((half << by) | (half >> (28 - by))) & 0x0FFFFFFFU;
}

std::uint32_t roundFunction(std::uint32_t right, std::uint64_t subkey) {
    // The 32-bit half is expanded to 48 bits and mixed with this round's 48-bit subkey.
    const std::uint64_t expanded = permute(right, 32, kExpansion) ^ subkey;
    std::uint32_t substituted = 0;
    for (int box = 0; box < 8; ++box) {
        // Six-bit groups are taken from the top: box 0 reads bits 47 to 42, box 7 bits 5 to 0.
        const auto six = static_cast<unsigned>((expanded >> (42 - 6 * box)) & 0x3F);
        // The outer two bits choose the row, the middle four the column. Example: six = 0b100101
        // gives row 3 and column 2, entry 50.
        const unsigned row = ((six & 0x20) >> 4) | (six & 1);
        const unsigned column = (six >> 1) & 0xF;
        // Each box yields four bits, so eight boxes fill the 32-bit result before the final
        // permutation.
        substituted = (substituted << 4) | kSubstitution[box][row * 16 + column];
    }
    return static_cast<std::uint32_t>(permute(substituted, 32, kRoundPermutation));
}

// A 7-byte key spread over 8 bytes, seven key bits in the high bits of each.
QByteArray spreadKey(QByteArrayView key7) {
    // Byte 0 is key byte 0 unchanged, byte 7 is key byte 6 shifted left one, and each byte between
    // joins the low bits of the previous key byte with the high bits of the next. Example: seven
    // 0xFF bytes give seven 0xFF bytes and then 0xFE.
    const auto b = [&](int i) { return static_cast<unsigned char>(key7[i]); };
    QByteArray key(8, Qt::Uninitialized);
    key[0] = static_cast<char>(b(0));
    for (int i = 1; i < 7; ++i) {
        key[i] = static_cast<char>((b(i - 1) << (8 - i)) | (b(i) >> i));
    }
    key[7] = static_cast<char>(b(6) << 1);
    return key;
}

// Each UTF-16 code unit is written low byte first; QString already holds characters beyond the
// basic plane as two surrogate units. Example: "A" gives 0x41 0x00.
QByteArray utf16le(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

QByteArray hmacMd5(QByteArrayView key, QByteArrayView message) {
    // Qt takes the message before the key; this wrapper takes the key first, like its callers.
    return QMessageAuthenticationCode::hash(message.toByteArray(), key.toByteArray(),
                                            QCryptographicHash::Md5);
}

}  // namespace

QByteArray desEncrypt(QByteArrayView key8, QByteArrayView block8) {
    // Key schedule: the first permutation keeps 56 key bits, split into two 28-bit halves. The
    // rotations accumulate from round to round, and each round's joined halves are compressed to a
    // 48-bit subkey.
    const std::uint64_t key56 = permute(fromBytes(key8), 64, kKeyChoice1);
    auto left = static_cast<std::uint32_t>(key56 >> 28);
    auto right = static_cast<std::uint32_t>(key56 & 0x0FFFFFFFU);
    std::array<std::uint64_t, 16> subkeys{};
    for (int round = 0; round < 16; ++round) {
        left = rotate28(left, kKeyShifts[round]);
        right = rotate28(right, kKeyShifts[round]);
        subkeys[round] = permute((static_cast<std::uint64_t>(left) << 28) | right, 56, kKeyChoice2);
    }
    // Sixteen rounds, each of which swaps the halves: the new left is the old right, and the new
    // right is the old left XOR the round function of the old right.
    const std::uint64_t permuted = permute(fromBytes(block8), 64, kInitialPermutation);
    auto l = static_cast<std::uint32_t>(permuted >> 32);
    auto r = static_cast<std::uint32_t>(permuted);
    for (std::uint64_t subkey : subkeys) {
        const std::uint32_t next = l ^ roundFunction(r, subkey);
        l = r;
        r = next;
    }
    // Joining r before l undoes the last round's swap ahead of the final permutation.
    const std::uint64_t out =
        permute((static_cast<std::uint64_t>(r) << 32) | l, 64, kFinalPermutation);
    QByteArray bytes(8, Qt::Uninitialized);
    for (int i = 0; i < 8; ++i) {
        // Written back big-endian, the reverse of fromBytes.
        bytes[i] = static_cast<char>(out >> (56 - 8 * i));
    }
    return bytes;
}

QByteArray ntHash(const QString& password) {
    // MD4 over the password's UTF-16LE bytes, giving 16 bytes.
    return QCryptographicHash::hash(utf16le(password), QCryptographicHash::Md4);
}

QByteArray v1Response(QByteArrayView hash16, QByteArrayView challenge8) {
    QByteArray keys = hash16.toByteArray();
    // A 16-byte hash padded with five zero bytes makes 21 bytes, three 7-byte DES keys. Each key
    // encrypts the same challenge, so the response is 3 × 8 = 24 bytes.
    keys.resize(21, '\0');
    QByteArray response;
    response.reserve(24);
    for (int i = 0; i < 3; ++i) {
        response += desEncrypt(spreadKey(QByteArrayView(keys).sliced(7 * i, 7)), challenge8);
    }
    return response;
}

QByteArray v1SessionResponse(QByteArrayView hash16, QByteArrayView serverChallenge8,
                             QByteArrayView clientChallenge8) {
    QCryptographicHash md5(QCryptographicHash::Md5);
    // The server challenge, then the client challenge, are hashed together, and the first 8 bytes
    // of that MD5 take the place of the challenge in v1Response.
    md5.addData(serverChallenge8);
    md5.addData(clientChallenge8);
    return v1Response(hash16, md5.result().first(8));
}

QByteArray v2Hash(QByteArrayView ntHash16, const QString& userName, const QString& domain) {
    // Only the user name is upper-cased; the domain is appended as given, and the joined text in
    // UTF-16LE is signed with HMAC-MD5 keyed by the 16-byte password hash.
    return hmacMd5(ntHash16, utf16le(userName.toUpper() + domain));
}

QByteArray v2Proof(QByteArrayView v2Hash16, QByteArrayView serverChallenge8, QByteArrayView blob) {
    // The proof is HMAC-MD5 keyed with the v2 hash over the server challenge followed by the
    // client's blob.
    QByteArray message = serverChallenge8.toByteArray();
    message += blob;
    return hmacMd5(v2Hash16, message);
}

}  // namespace korvale::httpserver::ntlm
