#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace korvale {

// Decodes Base64 (RFC 4648, "+" and "/") as upload pages send it: every character outside the
// alphabet ("=" padding, line breaks, blanks, escapes) is skipped, so a body cut into lines or
// padded anywhere decodes the same. Trailing bits that do not fill a byte are dropped.
QByteArray decodeBase64Lenient(QByteArrayView text);

}  // namespace korvale
