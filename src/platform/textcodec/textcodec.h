#pragma once

#include <QByteArray>
#include <QString>

namespace korvale {

// Text from outside (files made on Windows, form fields, header lines): UTF-8 when the bytes
// are valid UTF-8 (a leading byte-order mark is dropped), otherwise Windows-1252.
QString textFromBytes(QByteArrayView bytes);

bool isValidUtf8(QByteArrayView bytes);
QString fromWindows1252(QByteArrayView bytes);

}  // namespace korvale
