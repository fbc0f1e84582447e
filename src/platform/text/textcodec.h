#pragma once

#include <QByteArrayView>
#include <QString>

namespace korvale {

// Bytes as Windows-1252 text. The five bytes the code page leaves unassigned (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the control characters of the same number, as Windows does.
QString decodeWindows1252(QByteArrayView bytes);

bool isValidUtf8(QByteArrayView bytes);

// The value of a hexadecimal digit, or -1.
int hexDigitValue(char c);

// UTF-8 when the bytes are valid UTF-8 (plain ASCII included), otherwise Windows-1252, so that
// text made on Windows in its ANSI code page still reads right.
QString decodeUtf8OrWindows1252(QByteArrayView bytes);

// A whole text file: a UTF-8, UTF-16 or UTF-32 byte-order mark selects that encoding (the mark
// itself is dropped); without one, as decodeUtf8OrWindows1252.
QString decodeTextFile(QByteArrayView bytes);

}  // namespace korvale
