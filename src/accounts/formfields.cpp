/*
 * Finds the first pair of a URL-encoded form body under the given name, after cutting the body at
 * its first zero byte, then percent-decodes its raw bytes and reads them as UTF-8 when valid, else
 * as Windows-1252.
 */
#include "accounts/formfields.h"

#include "platform/text/textcodec.h"
#include "platform/text/urltext.h"

#include <optional>

namespace korvale::accounts {

namespace {

// The form is read up to its first zero byte.
std::optional<QByteArrayView> findRawValue(QByteArrayView body, const QString& name) {
    // A body "a=1\0b=2" is searched only as "a=1", so "b" counts as absent.
    if (const qsizetype nul = body.indexOf('\0'); nul >= 0) {
        body = body.first(nul);
    }
    return findPairValue(body, name.toUtf8());
}

}  // namespace

QString formField(QByteArrayView body, const QString& name) {
    const auto raw = findRawValue(body, name);
    if (!raw) {
        return {};
    }
    return decodeUtf8OrWindows1252(percentDecode(*raw, IncompleteEscape::EndsText));
}

bool hasFormField(QByteArrayView body, const QString& name) {
    return findRawValue(body, name).has_value();
}

}  // namespace korvale::accounts
