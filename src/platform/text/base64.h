#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace korvale {

// Decodes Base64 (RFC 4648, "+" and "/") as upload pages send it: every character outside the
// alphabet ("=" padding, line breaks, blanks, escapes) is skipped, so a body cut into lines or
// padded anywhere decodes the same. Trailing bits that do not fill a byte are dropped.
QByteArray decodeBase64Lenient(QByteArrayView text);

// How many characters at the start of `text` are in the Base64 alphabet ("=" is not).
qsizetype base64AlphabetPrefix(QByteArrayView text);

// The same decoding for a text that comes in pieces: a group of four characters may be split
// between pieces.
class LenientBase64Decoder {
public:
    // Bytes that `feed` and then `finish` may write for a piece of `size` characters, with up
    // to three characters of a group left over from the piece before.
    static constexpr qsizetype mostBytesFor(qsizetype size) { return (size + 3) / 4 * 3 + 3; }

    // Decodes a piece into `out` (room for mostBytesFor(text.size())); answers the end of what
    // was written.
    char* feed(QByteArrayView text, char* out);
    // Writes the bytes of a group the text left unfinished; answers the end.
    char* finish(char* out);

private:
    std::uint32_t m_bits = 0;
    int m_count = 0;
};

}  // namespace korvale
