/*
 * Parses the values of Authorization headers. splitAuthorization separates the scheme word from
 * its credentials; parseBasic decodes the base64 user:password, parseDigest reads comma-separated
 * name=value pairs into fixed fields, and decodeNtlmToken decodes base64 under the NTLM message
 * size cap. Each returns nothing, not a partial result, for malformed or oversized input.
 */
#include "platform/httpserver/authheader.h"

#include "platform/httpserver/ntlmmessage.h"
#include "platform/text/textcodec.h"

#include <array>

namespace korvale::httpserver {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && isBlank(text.front())) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && isBlank(text.back())) {
        text.chop(1);
    }
    return text;
}

std::optional<QByteArray> strictBase64(QByteArrayView text, qsizetype maxDecoded) {
    // Four characters give three bytes; a longer text is refused before it is decoded.
    if (text.isEmpty() || text.size() / 4 * 3 > maxDecoded + 3) {
        return std::nullopt;
    }
    auto result =
        QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    // The exact decoded size is checked again after decoding.
    if (!result || result.decoded.size() > maxDecoded) {
        return std::nullopt;
    }
    return std::move(result.decoded);
}

// Longest Basic credentials we read; anything longer is refused.
constexpr qsizetype kMaxBasicBytes = 4096;

bool isTokenChar(char c) {
    // The HTTP token characters.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

enum Field { UserName, Realm, Nonce, Uri, Response, Algorithm, Qop, NonceCount, Cnonce, Opaque };
constexpr std::array<const char*, 10> kFieldNames = {
    "username", "realm", "nonce", "uri", "response", "algorithm", "qop", "nc", "cnonce", "opaque"};
// algorithm and opaque may be missing.
constexpr Field kRequired[] = {UserName, Realm, Nonce, Uri, Response, Qop, NonceCount, Cnonce};

// One name=value pair from the front of `text`; advances past it and a following comma.
bool readPair(QByteArrayView& text, QByteArrayView& name, QByteArray& value) {
    qsizetype i = 0;
    while (i < text.size() && isTokenChar(text[i])) {
        ++i;
    }
    name = text.first(i);
    text = trimmed(text.sliced(i));
    // A pair needs a non-empty name followed, after optional blanks, by '='.
    if (name.isEmpty() || text.isEmpty() || text.front() != '=') {
        return false;
    }
    text = trimmed(text.sliced(1));
    value.clear();
    // A quoted value: a backslash takes the next character as it is, so "a\"b" gives a"b.
    if (!text.isEmpty() && text.front() == '"') {
        qsizetype j = 1;
        bool closed = false;
        while (j < text.size()) {
            const char c = text[j++];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\') {
                // A backslash as the last character leaves nothing to escape and refuses the pair.
                if (j == text.size()) {
                    return false;
                }
                value.append(text[j++]);
            } else {
                value.append(c);
            }
        }
        // A quote never closed refuses the pair.
        if (!closed) {
            return false;
        }
        text = text.sliced(j);
    } else {
        // An unquoted value is a run of token characters and may be empty: `qop=,` gives an empty
        // value.
        qsizetype j = 0;
        while (j < text.size() && isTokenChar(text[j])) {
            ++j;
        }
        value = text.first(j).toByteArray();
        text = text.sliced(j);
    }
    text = trimmed(text);
    // After a value only a comma or the end may follow: `nc=00000001 x` is refused.
    if (!text.isEmpty()) {
        if (text.front() != ',') {
            return false;
        }
        text = trimmed(text.sliced(1));
    }
    return true;
}

std::optional<quint32> parseNonceCount(QByteArrayView text) {
    // Exactly eight hex digits: "0000001a" gives 26; eight digits of four bits fill 32 bits
    // without overflow.
    if (text.size() != 8) {
        return std::nullopt;
    }
    quint32 value = 0;
    for (const char c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<quint32>(digit);
    }
    return value;
}

}  // namespace

std::optional<AuthorizationValue> splitAuthorization(QByteArrayView value) {
    value = trimmed(value);
    qsizetype end = 0;
    // The scheme word ends at the first blank and is compared without regard to case: "basic
    // abc" gives Basic with credentials "abc".
    while (end < value.size() && !isBlank(value[end])) {
        ++end;
    }
    const QByteArrayView word = value.first(end);
    const QByteArrayView rest = trimmed(value.sliced(end));
    static constexpr struct {
        QByteArrayView word;
        AuthScheme scheme;
    } kSchemes[] = {
        {"Basic", AuthScheme::Basic}, {"Digest", AuthScheme::Digest}, {"NTLM", AuthScheme::Ntlm}};
    for (const auto& s : kSchemes) {
        if (word.compare(s.word, Qt::CaseInsensitive) == 0) {
            return AuthorizationValue{s.scheme, rest};
        }
    }
    return std::nullopt;
}

std::optional<BasicCredentials> parseBasic(QByteArrayView credentials) {
    const std::optional<QByteArray> decoded = strictBase64(credentials, kMaxBasicBytes);
    if (!decoded) {
        return std::nullopt;
    }
    // Split at the first colon, so the password may hold colons: "a:b:c" gives user "a" and
    // password "b:c".
    const qsizetype colon = decoded->indexOf(':');
    if (colon < 0) {
        return std::nullopt;
    }
    return BasicCredentials{decoded->left(colon), decoded->mid(colon + 1)};
}

std::optional<DigestCredentials> parseDigest(QByteArrayView credentials) {
    std::array<std::optional<QByteArray>, kFieldNames.size()> fields;
    QByteArrayView text = trimmed(credentials);
    QByteArrayView name;
    QByteArray value;
    while (!text.isEmpty()) {
        if (!readPair(text, name, value)) {
            return std::nullopt;
        }
        // Names outside the known fields match nothing and are ignored; a known field given twice
        // refuses the whole value.
        for (size_t i = 0; i < kFieldNames.size(); ++i) {
            if (name.compare(QByteArrayView(kFieldNames[i]), Qt::CaseInsensitive) == 0) {
                if (fields[i]) {
                    return std::nullopt;  // a repeated field: which one would count?
                }
                fields[i] = value;
            }
        }
    }
    // Any required field missing refuses the credentials.
    for (const Field f : kRequired) {
        if (!fields[f]) {
            return std::nullopt;
        }
    }
    const std::optional<quint32> nonceCount = parseNonceCount(*fields[NonceCount]);
    if (!nonceCount) {
        return std::nullopt;
    }
    DigestCredentials d;
    d.userName = *fields[UserName];
    d.realm = *fields[Realm];
    d.nonce = *fields[Nonce];
    d.uri = *fields[Uri];
    d.response = *fields[Response];
    // A missing algorithm becomes empty, which checkDigest takes as MD5.
    d.algorithm = fields[Algorithm].value_or(QByteArray());
    d.qop = *fields[Qop];
    d.cnonce = *fields[Cnonce];
    d.nonceCount = *nonceCount;
    return d;
}

std::optional<QByteArray> decodeNtlmToken(QByteArrayView credentials) {
    return strictBase64(credentials, ntlm::kMaxMessageBytes);
}

}  // namespace korvale::httpserver
