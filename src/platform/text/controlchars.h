#pragma once

#include <QString>
#include <QStringView>

namespace korvale {

// Whether `text` holds a control character: C0 (0-31), DEL (127), C1 (128-159), or the Unicode
// line and paragraph separators.
bool hasControlCharacter(QStringView text);

// `text` with each control character and each format character (Unicode Cf: zero-width
// characters, bidirectional overrides) written visibly, so that a text from a request stays on
// its own line and cannot pose as another or turn the line around: CR as "\r", LF as "\n",
// a character above U+00FF as "\u" and its hexadecimal code point ("\u2028", "\u202e"),
// every other one as "\x" and two hexadecimal digits.
// Other characters, the backslash included, stay as they are; a text without control
// characters is given back unchanged (shared, not copied).
QString escapeControlCharacters(const QString& text);

}  // namespace korvale
