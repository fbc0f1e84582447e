#pragma once

#include <QByteArrayView>
#include <QString>

namespace korvale::accounts {

// A field of a URL-encoded form body ("name=value&name=value"): the first pair whose name
// equals `name` ignoring letter case (the raw name, same length) gives the value; "+" stands
// for a blank and "%" with two hexadecimal digits for that byte, every other character for
// itself. A "%" followed by fewer than two characters ends the value. The bytes are read as
// UTF-8 when valid, else Windows-1252. An absent field gives the empty text. The body counts
// up to its first zero byte.
QString formField(QByteArrayView body, const QString& name);

// Whether the body has a pair of that name (by the same rule).
bool hasFormField(QByteArrayView body, const QString& name);

}  // namespace korvale::accounts
