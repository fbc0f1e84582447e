#pragma once

#include "platform/httpserver/authstate.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Readers of the Authorization header: pure functions of its value, each answering nothing for
// a value it cannot read.
namespace korvale::httpserver {

struct AuthorizationValue {
    AuthScheme scheme;
    QByteArrayView credentials;  // what follows the scheme word, blanks trimmed
};

// The scheme word (letter case ignored) and the rest; nothing for an empty value or another
// scheme.
std::optional<AuthorizationValue> splitAuthorization(QByteArrayView value);

struct BasicCredentials {
    QByteArray userName;
    QByteArray password;
};

// "user:password" in strict Base64 (the password may hold colons; the user name cannot).
std::optional<BasicCredentials> parseBasic(QByteArrayView credentials);

struct DigestCredentials {
    QByteArray userName;
    QByteArray realm;
    QByteArray nonce;
    QByteArray uri;
    QByteArray response;
    QByteArray algorithm;  // empty when absent
    QByteArray qop;
    QByteArray cnonce;
    quint32 nonceCount = 0;
};

// The name=value list of a Digest answer with qop "auth". Nothing when a field is repeated,
// when username, realm, nonce, uri, response, qop, nc or cnonce is missing, when nc is not
// eight hexadecimal digits, or when the list is malformed (unterminated quotes, a name
// without "=", stray text between fields).
std::optional<DigestCredentials> parseDigest(QByteArrayView credentials);

// The NTLM message in strict Base64, at most ntlm::kMaxMessageBytes long.
std::optional<QByteArray> decodeNtlmToken(QByteArrayView credentials);

}  // namespace korvale::httpserver
