#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace korvale {

// What a "%" followed by fewer than two characters means.
enum class IncompleteEscape {
    Keep,      // it stays as it is (paths and queries)
    EndsText,  // the text ends there (form fields)
};

// "%" and two hexadecimal digits become that byte; "+" becomes a blank. A "%" not followed by
// two hexadecimal digits stays as it is, unless `incomplete` says a short tail ends the text.
QByteArray percentDecode(QByteArrayView text, IncompleteEscape incomplete = IncompleteEscape::Keep);
// A URL path or query value decoded to text: percent-decoded, then UTF-8 when valid, else
// Windows-1252.
QString decodeUrlText(QByteArrayView text);

// Percent-encodes everything but unreserved characters (and "/" when `keepSlash`).
QByteArray percentEncode(QByteArrayView bytes, bool keepSlash);

// The raw value of the first pair of an "&"-separated "name=value" text (a query, a form)
// whose name equals `name`, ASCII letter case ignored; a pair without "=" is all name, with an
// empty value. Nothing when no pair has that name.
std::optional<QByteArrayView> findPairValue(QByteArrayView text, QByteArrayView name);

}  // namespace korvale
