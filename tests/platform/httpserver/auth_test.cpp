// Authentication: the ciphers and hashes of NTLM against published values, the readers of the
// Authorization header as tables, and whole logons through the authenticator.
#include "platform/httpserver/authenticator.h"
#include "platform/httpserver/authheader.h"
#include "platform/httpserver/constanttime.h"
#include "platform/httpserver/ntlmcrypto.h"
#include "platform/httpserver/ntlmmessage.h"
#include "platform/httpserver/request.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace korvale::httpserver;

namespace {

// Turns the hex text of the tables into raw bytes, so expected values can be written as published
// and compared through toHex(), which prints a failing value readably.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// The values of the NTLM examples in the protocol's reference: user "User" of "Domain",
// password "Password", server challenge 0123456789abcdef, client challenge aa...aa.
const QByteArray kServerChallenge = hex("0123456789abcdef");
// Also serves as the client challenge inside the NTLMv2 blob of the whole-handshake test, not only
// the reference-vector checks.
const QByteArray kClientChallenge = hex("aaaaaaaaaaaaaaaa");
const QString kPassword = QStringLiteral("Password");

}  // namespace

// Each row is an 8-byte key, an 8-byte plaintext block and the expected 8-byte ciphertext, all as
// 16 hex digits. The key is streamed into the failure message so a broken row can be told apart.
TEST(NtlmCrypto, DesAgainstKnownBlocks) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
        {"ffffffffffffffff", "ffffffffffffffff", "7359b2163e4edc58"},
        {"0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ntlm::desEncrypt(hex(c.key), hex(c.plain)).toHex(), QByteArray(c.cipher))
            << c.key;
    }
}

// The values chain: the NT hash feeds v1Response, v1SessionResponse and v2Hash, and the v2 hash
// feeds v2Proof. A fault in an early step therefore shows up in every later expectation too.
TEST(NtlmCrypto, ResponsesOfTheReferenceExamples) {
    const QByteArray hash = ntlm::ntHash(kPassword);
    EXPECT_EQ(hash.toHex(), "a4f49c406510bdcab6824ee7c30fd852");
    EXPECT_EQ(ntlm::v1Response(hash, kServerChallenge).toHex(),
              "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(ntlm::v1SessionResponse(hash, kServerChallenge, kClientChallenge).toHex(),
              "7537f803ae367128ca458204bde7caf81e97ed2683267232");
    const QByteArray v2 = ntlm::v2Hash(hash, QStringLiteral("User"), QStringLiteral("Domain"));
    EXPECT_EQ(v2.toHex(), "0c868a403bfd7a93a3001ef22ef02e3f");
    // The blob is an 8-byte header, 8 zero bytes, the 8-byte client challenge, 4 zero bytes, a
    // block of attribute bytes and 4 trailing zero bytes. v2Proof is given the whole blob, so a
    // single changed byte changes the 16-byte proof.
    const QByteArray blob = hex("0101000000000000") + QByteArray(8, '\0') + kClientChallenge +
                            QByteArray(4, '\0') +
                            hex("02000c0044006f006d00610069006e0001000c0053006500720076006500"
                                "720000000000") +
                            QByteArray(4, '\0');
    EXPECT_EQ(ntlm::v2Proof(v2, kServerChallenge, blob).toHex(),
              "68cd0ab851e51c96aabc927bebef6a1c");
}

// Covers equal, empty, same-length-but-different and different-length inputs. The unequal lengths
// in the fourth case must give false, not a comparison of the common prefix.
TEST(ConstantTime, EqualOnlyForTheSameBytes) {
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(constantTimeEquals("abc", "ab"));
    // The views carry an explicit length of 3, so the embedded NUL is compared as data. A
    // comparison that stopped at the NUL would wrongly call these equal.
    EXPECT_FALSE(constantTimeEquals(QByteArrayView("a\0c", 3), QByteArrayView("a\0d", 3)));
}

// The scheme word matches without regard to case, and surrounding spaces are dropped. The
// credentials may be empty, as for a bare "Ntlm". Unknown schemes, a word that merely begins with
// a scheme name ("Basicx") and an empty value all give no result.
TEST(AuthorizationHeader, SchemeWords) {
    struct Case {
        const char* value;
        std::optional<AuthScheme> scheme;
        const char* rest;
    };
    const Case cases[] = {
        {"Basic dGVzdDpmcm9uZA==", AuthScheme::Basic, "dGVzdDpmcm9uZA=="},
        {"  basic   abc  ", AuthScheme::Basic, "abc"},
        {"DIGEST a=b", AuthScheme::Digest, "a=b"},
        {"NTLM TlRMTVNTUAAB", AuthScheme::Ntlm, "TlRMTVNTUAAB"},
        {"Ntlm", AuthScheme::Ntlm, ""},
        {"Negotiate abc", std::nullopt, ""},
        {"Bearer x", std::nullopt, ""},
        {"Basicx abc", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto value = splitAuthorization(c.value);
        // ASSERT stops at the first row whose presence differs, so the dereference of c.scheme
        // below only runs when both sides have a value.
        ASSERT_EQ(value.has_value(), c.scheme.has_value()) << c.value;
        if (value) {
            EXPECT_EQ(value->scheme, *c.scheme) << c.value;
            // The trailing spaces of the second row must not appear in the credentials.
            EXPECT_EQ(value->credentials, QByteArrayView(c.rest)) << c.value;
        }
    }
}

// The decoded text is split at its first colon only, so "test:a:b" keeps "a:b" as the password,
// and ":" gives two empty strings. A token with no colon, a character outside base64, an empty
// token and a 60 KiB token are refused.
TEST(AuthorizationHeader, BasicCredentials) {
    struct Case {
        QByteArray credentials;
        bool ok;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {QByteArray("test:frond").toBase64(), true, "test", "frond"},
        {QByteArray("test:a:b").toBase64(), true, "test", "a:b"},
        {QByteArray(":").toBase64(), true, "", ""},
        {QByteArray("nocolon").toBase64(), false, "", ""},
        {"dGVz*Dpmcm9uZA==", false, "", ""},
        {"", false, "", ""},
        {QByteArray(60 * 1024, 'A'), false, "", ""},
    };
    for (const Case& c : cases) {
        const auto basic = parseBasic(c.credentials);
        // The label is cut to 40 bytes so the 60 KiB row does not flood the failure output.
        ASSERT_EQ(basic.has_value(), c.ok) << c.credentials.left(40).toStdString();
        if (basic) {
            EXPECT_EQ(basic->userName, c.user);
            EXPECT_EQ(basic->password, c.password);
        }
    }
}

// Fields come as name=value pairs separated by commas, with optional spaces, and values may be
// quoted or bare. nc is read as hex, so "0000000a" becomes 10, and the parsed uri keeps its query
// string.
TEST(AuthorizationHeader, DigestFields) {
    const QByteArray good =
        R"(username="test", realm="Demo Realm", nonce="abc", uri="/p?x=1", cnonce="c1", )"
        R"(nc=0000000a, qop=auth, response="0123", algorithm=MD5, opaque="o")";
    const auto digest = parseDigest(good);
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->userName, "test");
    EXPECT_EQ(digest->realm, "Demo Realm");
    EXPECT_EQ(digest->uri, "/p?x=1");
    EXPECT_EQ(digest->nonceCount, 10U);
    EXPECT_EQ(digest->qop, "auth");
    EXPECT_EQ(digest->algorithm, "MD5");

    // No spaces after the commas, a quoted qop, and a backslash escape inside a quoted value,
    // which the parser must resolve to the plain quote character.
    const QByteArray escaped =
        R"(username="te\"st",realm="r",nonce="n",uri="/",cnonce="c",nc=00000001,qop="auth",)"
        R"(response="x")";
    ASSERT_TRUE(parseDigest(escaped));
    EXPECT_EQ(parseDigest(escaped)->userName, "te\"st");

    // In order: a duplicated username, no username, no nc, an nc that is not eight digits, a
    // non-hex digit, an unterminated quote that swallows the following fields, junk after a quoted
    // value, a name without a value, a backslash ending the input, and an empty value.
    const char* refused[] = {
        R"(username="a", username="b", realm="r", nonce="n", uri="/", cnonce="c", nc=00000001, qop=auth, response="x")",
        R"(realm="r", nonce="n", uri="/", cnonce="c", nc=00000001, qop=auth, response="x")",
        R"(username="a", realm="r", nonce="n", uri="/", cnonce="c", qop=auth, response="x")",
        R"(username="a", realm="r", nonce="n", uri="/", cnonce="c", nc=1, qop=auth, response="x")",
        R"(username="a", realm="r", nonce="n", uri="/", cnonce="c", nc=0000000g, qop=auth, response="x")",
        R"(username="a", realm="r, nonce="n", uri="/", cnonce="c", nc=00000001, qop=auth, response="x")",
        R"(username="a" junk, realm="r", nonce="n", uri="/", cnonce="c", nc=00000001, qop=auth, response="x")",
        R"(username, realm="r")",
        R"(username="a\)",
        "",
    };
    for (const char* value : refused) {
        EXPECT_FALSE(parseDigest(value)) << value;
    }
}

// A well-formed base64 token is accepted even when it is not a whole message. A character outside
// base64, a payload one byte over kMaxMessageBytes and a 60 KiB token are refused.
TEST(AuthorizationHeader, NtlmTokens) {
    EXPECT_TRUE(decodeNtlmToken(QByteArray("NTLMSSP").toBase64()));
    EXPECT_FALSE(decodeNtlmToken("TlRM!!"));
    EXPECT_FALSE(decodeNtlmToken(QByteArray(ntlm::kMaxMessageBytes + 1, 'x').toBase64()));
    EXPECT_FALSE(decodeNtlmToken(QByteArray(60 * 1024, 'A')));
}

namespace {

// Writes little-endian, low byte first: 0x1234 appends 34 then 12. put32 writes its low half
// first, which gives four little-endian bytes.
void put16(QByteArray& out, quint16 v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}
void put32(QByteArray& out, quint32 v) {
    put16(out, static_cast<quint16>(v & 0xFFFF));
    put16(out, static_cast<quint16>(v >> 16));
}
// UTF-16LE code units with no terminator, so "WS" becomes 4 bytes.
QByteArray utf16(const QString& s) {
    QByteArray out;
    for (QChar c : s) {
        put16(out, c.unicode());
    }
    return out;
}

// The explicit length 8 keeps the trailing NUL of the signature. Type 1 and the flags follow,
// giving a 16-byte message with no further fields.
QByteArray negotiateMessage(quint32 flags = ntlm::kNegotiateUnicode | ntlm::kNegotiateNtlm) {
    QByteArray m("NTLMSSP\0", 8);
    put32(m, 1);
    put32(m, flags);
    return m;
}

// A client's answer with the given responses, names in UTF-16.
QByteArray authenticateMessage(const QByteArray& lm, const QByteArray& nt, const QString& domain,
                               const QString& user, quint32 flags = ntlm::kNegotiateUnicode) {
    // The header is 8 signature bytes, a 4-byte type, five 8-byte field descriptors (length,
    // maximum length, offset), an empty session-key descriptor and 4 flag bytes, which is 64
    // bytes. That is why the payload starts at offset 64. With a 24-byte lm, the nt field starts
    // at 88.
    const QByteArray fields[] = {lm, nt, utf16(domain), utf16(user), utf16("WS")};
    QByteArray m("NTLMSSP\0", 8);
    put32(m, 3);
    quint32 offset = 64;
    for (const QByteArray& f : fields) {
        put16(m, static_cast<quint16>(f.size()));
        put16(m, static_cast<quint16>(f.size()));
        put32(m, offset);
        offset += static_cast<quint32>(f.size());
    }
    // The session-key descriptor has length zero and points at the end of the payload.
    put16(m, 0);
    put16(m, 0);
    put32(m, offset);
    put32(m, flags);
    for (const QByteArray& f : fields) {
        m += f;
    }
    return m;
}

// The challenge bytes of the NTLM answer in a 401's header.
QByteArray challengeOf(const TextAnswer& answer) {
    // Takes the base64 token after "NTLM " up to the CR that ends its header line. The server
    // challenge sits at bytes 24 to 31 of the decoded message, after the 8-byte signature, the
    // 4-byte type, the 8-byte target-name descriptor and the 4 flag bytes.
    const qsizetype at = answer.header.indexOf("NTLM ");
    const QByteArray token = answer.header.mid(at + 5, answer.header.indexOf('\r', at) - at - 5);
    return QByteArray::fromBase64(token).mid(24, 8);
}

// Builds an Authenticator whose hooks are plain lambdas over these fields, and whose clock reads
// nowMs, so each test can steer passwords, gates and time and can read back what was reported.
struct Harness {
    // A fake clock in milliseconds. Tests advance it by DigestNonces::kLifetimeMs to make an
    // issued nonce stale.
    qint64 nowMs = 1000000;
    QString password = QStringLiteral("frond");
    // One entry per reported attempt, true when it succeeded. Challenges without credentials add
    // nothing.
    std::vector<bool> results;
    bool ntlmAllowed = true;
    bool mayCheck = true;
    // Filled by the last hook, which is why a held-back attempt still records its user name.
    QStringList asked;  // the names mayCheck was asked about
    Authenticator auth{
        AuthHooks{[](const Request& r, AuthState& s) {
                      // Only paths starting with "/protected" need authentication; they offer all
                      // three schemes in the realm "Zone". Other paths leave the state untouched,
                      // which lets the request through.
                      if (r.path.startsWith(QStringLiteral("/protected"))) {
                          s.types = AuthScheme::Basic | AuthScheme::Digest | AuthScheme::Ntlm;
                          s.realm = QStringLiteral("Zone");
                      }
                  },
                  [this](const Request&, const AuthState& s) {
                      // The name is compared case-sensitively, which is why Basic "Test:frond"
                      // fails. An empty result is what the empty-password check relies on.
                      return s.userName == QStringLiteral("test") ? password : QString();
                  },
                  [this](const Request&, const AuthState&, bool ok) { results.push_back(ok); },
                  [this](const Request&, const AuthState&) { return ntlmAllowed; },
                  [](const QString& user, const QString&) -> std::optional<QString> {
                      // This lookup ignores case, so the NTLM logon as "TEST" finds the password
                      // "frond".
                      if (user.compare(QStringLiteral("test"), Qt::CaseInsensitive) == 0) {
                          return QStringLiteral("frond");
                      }
                      return std::nullopt;
                  },
                  [this](const Request&, const AuthState& s) {
                      asked << s.userName;
                      return mayCheck;
                  }},
        [this] { return nowMs; }};

    // Splits the target at the first '?': "/protected?a=1" gives the path "/protected" and the
    // params "a=1". The path hook reads the Latin-1 copy held in r.path.
    static Request request(const QByteArray& method, const QByteArray& target,
                           const QByteArray& authorization = {}) {
        Request r;
        r.head.method = method;
        const qsizetype q = target.indexOf('?');
        r.head.path = q < 0 ? target : target.left(q);
        r.head.params = q < 0 ? QByteArray() : target.mid(q + 1);
        r.head.authorization = authorization;
        r.path = QString::fromLatin1(r.head.path);
        return r;
    }
};

// No answer means the authenticator let the request through, which is counted as 200. A non-text
// answer gives -1; otherwise the first three characters of the status line are the code.
int statusOf(const std::optional<Answer>& answer) {
    if (!answer) {
        return 200;
    }
    const auto* text = std::get_if<TextAnswer>(&*answer);
    return text ? text->status.left(3).toInt() : -1;
}

// Empty when there is no answer or the answer is not text, so callers can search it without
// checking first.
QByteArray headerOf(const std::optional<Answer>& answer) {
    const auto* text = answer ? std::get_if<TextAnswer>(&*answer) : nullptr;
    return text ? text->header : QByteArray();
}

QByteArray basic(const char* userPassword) {
    return "Basic " + QByteArray(userPassword).toBase64();
}

QByteArray md5Hex(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// Takes the first nonce="..." in the challenge. It computes HA1 = MD5(user:Zone:password) and HA2
// = MD5(method:uri), and the response as MD5(HA1:nonce:nc:cn:auth:HA2), with the fixed client
// nonce "cn". The fields are written in a different order from the parser test's, so the parser
// must not depend on field order.
QByteArray digest(const QByteArray& challengeHeader, const QByteArray& method,
                  const QByteArray& uri, const QByteArray& password, const QByteArray& nc,
                  const QByteArray& user = "test") {
    const qsizetype at = challengeHeader.indexOf("nonce=\"") + 7;
    const QByteArray nonce = challengeHeader.mid(at, challengeHeader.indexOf('"', at) - at);
    const QByteArray ha1 = md5Hex(user + ":Zone:" + password);
    const QByteArray ha2 = md5Hex(method + ':' + uri);
    const QByteArray response = md5Hex(ha1 + ':' + nonce + ':' + nc + ":cn:auth:" + ha2);
    return "Digest username=\"" + user + "\", realm=\"Zone\", nonce=\"" + nonce + "\", uri=\"" +
           uri + "\", qop=auth, nc=" + nc + ", cnonce=\"cn\", response=\"" + response + "\"";
}

}  // namespace

// An unprotected path gets no answer, and nothing is reported.
TEST(Authenticator, UnprotectedPathsAskNothing) {
    Harness h;
    AuthState state;
    EXPECT_FALSE(h.auth.check(Harness::request("GET", "/open.html"), state));
    EXPECT_TRUE(h.results.empty());
}

TEST(Authenticator, ChallengeNamesEveryOfferedScheme) {
    Harness h;
    AuthState state;
    const auto answer = h.auth.check(Harness::request("GET", "/protected"), state);
    EXPECT_EQ(statusOf(answer), 401);
    // Each header line ends in CRLF, so three lines split at '\n' leave four pieces, the last one
    // empty.
    const QList<QByteArray> lines = headerOf(answer).split('\n');
    ASSERT_EQ(lines.size(), 4);  // three lines and what follows the last line end
    EXPECT_EQ(lines[0], "WWW-Authenticate: Basic realm=\"Zone\"\r");
    // Only the prefix is compared, because the nonce differs on every challenge.
    EXPECT_TRUE(
        lines[1].startsWith("WWW-Authenticate: Digest realm=\"Zone\", qop=\"auth\", "
                            "nonce=\""));
    EXPECT_EQ(lines[2], "WWW-Authenticate: NTLM\r");
    EXPECT_TRUE(h.results.empty()) << "no credentials: no attempt to report";
}

// An attempt the program holds back is refused unchecked, whatever its password, with the
// challenges of every offered scheme and without a result to report.
TEST(Authenticator, AttemptsHeldBackAreRefusedUnchecked) {
    Harness h;
    AuthState state;
    // The first, credential-free request only serves to obtain a nonce for the Digest attempt.
    const auto first = h.auth.check(Harness::request("GET", "/protected"), state);
    h.mayCheck = false;
    const QByteArray digestRight =
        digest(headerOf(first), "GET", "/protected", "frond", "00000001");
    for (const QByteArray& authorization : {basic("test:frond"), digestRight}) {
        // A fresh state per attempt, so the Basic attempt cannot narrow what the Digest attempt is
        // checked against.
        state = AuthState{};
        const auto answer =
            h.auth.check(Harness::request("GET", "/protected", authorization), state);
        EXPECT_EQ(statusOf(answer), 401) << authorization.data();
        EXPECT_EQ(headerOf(answer).count("WWW-Authenticate: "), 3);
    }
    EXPECT_TRUE(h.results.empty());
    // The gate is asked once per attempt with the user name taken from the credentials, even
    // though the password is never checked.
    EXPECT_EQ(h.asked, QStringList({QStringLiteral("test"), QStringLiteral("test")}));
    h.mayCheck = true;  // the nonce was not used up by the refusal
    state = AuthState{};
    EXPECT_EQ(statusOf(h.auth.check(Harness::request("GET", "/protected", digestRight), state)),
              200);
}

// Any Basic header, even a malformed one, narrows the offered schemes to Basic and reports exactly
// one result. A "Bearer" header skips these two checks.
TEST(Authenticator, BasicNarrowsAndChecksThePassword) {
    struct Case {
        QByteArray authorization;
        int status;
    };
    const Case cases[] = {
        {basic("test:frond"), 200},  {basic("test:pomelo"), 401}, {basic("Test:frond"), 401},
        {basic("test:frondx"), 401}, {basic("test:"), 401},       {"Basic !!!", 401},
        {"Bearer abc", 401},
    };
    for (const Case& c : cases) {
        Harness h;
        AuthState state;
        EXPECT_EQ(
            statusOf(h.auth.check(Harness::request("GET", "/protected", c.authorization), state)),
            c.status)
            << c.authorization.toStdString();
        if (c.authorization.startsWith("Basic")) {
            EXPECT_EQ(state.types, AuthSchemes(AuthScheme::Basic));
            EXPECT_EQ(h.results, std::vector<bool>{c.status == 200});
        }
    }
    // The hook returns an empty string for the expected password, and "test:" brings an empty
    // password, yet the attempt must still be refused.
    Harness empty;
    empty.password.clear();
    AuthState state;
    EXPECT_EQ(
        statusOf(empty.auth.check(Harness::request("GET", "/protected", basic("test:")), state)),
        401)
        << "an empty expected password accepts nothing";
}

TEST(Authenticator, DigestRefusesReplaysAndExpiredNonces) {
    Harness h;
    AuthState state;
    const QByteArray challenge =
        headerOf(h.auth.check(Harness::request("GET", "/protected"), state));
    // The uri includes the query. The authenticator compares it with the whole request target, as
    // the a=2 case below shows.
    const QByteArray first = digest(challenge, "GET", "/protected?a=1", "frond", "00000001");
    EXPECT_EQ(statusOf(h.auth.check(Harness::request("GET", "/protected?a=1", first), state)), 200);
    EXPECT_EQ(state.userName, "test");
    // The same request again, same nonce and count: refused, and not as stale.
    const auto replay = h.auth.check(Harness::request("GET", "/protected?a=1", first), state);
    EXPECT_EQ(statusOf(replay), 401);
    EXPECT_FALSE(headerOf(replay).contains("stale=true"));
    // A higher count goes through; a lower one does not.
    const QByteArray third = digest(challenge, "GET", "/protected?a=1", "frond", "00000003");
    EXPECT_EQ(statusOf(h.auth.check(Harness::request("GET", "/protected?a=1", third), state)), 200);
    const QByteArray second = digest(challenge, "GET", "/protected?a=1", "frond", "00000002");
    EXPECT_EQ(statusOf(h.auth.check(Harness::request("GET", "/protected?a=1", second), state)),
              401);
    // Another target, method or password than the response was made for.
    EXPECT_EQ(statusOf(h.auth.check(
                  Harness::request("GET", "/protected?a=2",
                                   digest(challenge, "GET", "/protected?a=1", "frond", "00000009")),
                  state)),
              401);
    EXPECT_EQ(statusOf(h.auth.check(
                  Harness::request("PUT", "/protected?a=1",
                                   digest(challenge, "GET", "/protected?a=1", "frond", "0000000a")),
                  state)),
              401);
    EXPECT_EQ(statusOf(h.auth.check(
                  Harness::request("GET", "/protected",
                                   digest(challenge, "GET", "/protected", "pomelo", "0000000b")),
                  state)),
              401);
    // Past its lifetime the nonce is stale: a right response gets a new nonce with stale=true.
    h.nowMs += DigestNonces::kLifetimeMs;
    const auto expired =
        h.auth.check(Harness::request("GET", "/protected",
                                      digest(challenge, "GET", "/protected", "frond", "0000000c")),
                     state);
    EXPECT_EQ(statusOf(expired), 401);
    EXPECT_TRUE(headerOf(expired).contains("stale=true"));
    // The new nonce starts its own count, so 00000001 is accepted again.
    const QByteArray renewed = digest(headerOf(expired), "GET", "/protected", "frond", "00000001");
    EXPECT_EQ(statusOf(h.auth.check(Harness::request("GET", "/protected", renewed), state)), 200);
}

TEST(Authenticator, NtlmHandshakeV2AndV1) {
    // Runs the whole handshake once with an NTLMv2 response and once with an NTLMv1 response, each
    // in a fresh harness.
    for (const bool v2 : {true, false}) {
        Harness h;
        AuthState state;
        const auto challengeAnswer = h.auth.check(
            Harness::request("GET", "/protected", "NTLM " + negotiateMessage().toBase64()), state);
        ASSERT_EQ(statusOf(challengeAnswer), 401);
        const QByteArray serverChallenge = challengeOf(std::get<TextAnswer>(*challengeAnswer));
        ASSERT_EQ(serverChallenge.size(), 8);
        EXPECT_TRUE(h.results.empty()) << "the challenge decides nothing yet";

        const QByteArray hash = ntlm::ntHash(QStringLiteral("frond"));
        QByteArray nt;
        if (v2) {
            // The v2 blob has eight 0x01 bytes after the header, then the client challenge, then 8
            // zero bytes. The NT response is the 16-byte proof followed by this blob.
            const QByteArray blob = hex("0101000000000000") + QByteArray(8, '\1') +
                                    kClientChallenge + QByteArray(8, '\0');
            nt = ntlm::v2Proof(ntlm::v2Hash(hash, QStringLiteral("TEST"), QStringLiteral("Home")),
                               serverChallenge, blob) +
                 blob;
        } else {
            nt = ntlm::v1Response(hash, serverChallenge);
        }
        // The LM response is 24 zero bytes, so success rests on the NT response alone.
        const QByteArray answer = authenticateMessage(
            QByteArray(24, '\0'), nt, QStringLiteral("Home"), QStringLiteral("TEST"));
        EXPECT_EQ(statusOf(h.auth.check(
                      Harness::request("GET", "/protected", "NTLM " + answer.toBase64()), state)),
                  200)
            << (v2 ? "v2" : "v1");
        EXPECT_EQ(state.ntlm.stage, NtlmSession::Stage::LoggedOn);
        EXPECT_EQ(state.ntlm.domain, "Home");
        EXPECT_EQ(h.results, std::vector<bool>{true});
        // The logon covers the connection's next request, which carries no credentials.
        state.beginRequest();
        EXPECT_EQ(statusOf(h.auth.check(Harness::request("GET", "/protected"), state)), 200);
        EXPECT_EQ(state.userName, "TEST");
        // The same answer again, to a new challenge, is refused.
        state.beginRequest();
        // A new negotiate issues a fresh challenge. The old answer, computed for the previous
        // challenge, must then fail.
        ASSERT_EQ(statusOf(h.auth.check(Harness::request("GET", "/protected",
                                                         "NTLM " + negotiateMessage().toBase64()),
                                        state)),
                  401);
        EXPECT_EQ(statusOf(h.auth.check(
                      Harness::request("GET", "/protected", "NTLM " + answer.toBase64()), state)),
                  401);
    }
}

TEST(Authenticator, NtlmRefusals) {
    // Runs one handshake and answers with a v1 response made from the given password. It returns
    // the status and the session's error description.
    const auto run = [](Harness& h, const QByteArray& answerFor) {
        AuthState state;
        const auto challengeAnswer = h.auth.check(
            Harness::request("GET", "/protected", "NTLM " + negotiateMessage().toBase64()), state);
        const QByteArray serverChallenge = challengeOf(std::get<TextAnswer>(*challengeAnswer));
        const QByteArray nt =
            ntlm::v1Response(ntlm::ntHash(QString::fromLatin1(answerFor)), serverChallenge);
        const auto answer = h.auth.check(
            Harness::request(
                "GET", "/protected",
                "NTLM " + authenticateMessage({}, nt, QStringLiteral("D"), QStringLiteral("test"))
                              .toBase64()),
            state);
        return std::make_pair(statusOf(answer), state.ntlm.errorDescription);
    };
    Harness wrong;
    // Both calls share a harness, but each builds its own state, so the second call is a fresh
    // handshake.
    EXPECT_EQ(run(wrong, "pomelo").first, 401);
    EXPECT_FALSE(run(wrong, "pomelo").second.isEmpty());
    Harness filtered;
    // The password is right here, but the NTLM gate refuses, and the attempt is still reported as
    // a failed one.
    filtered.ntlmAllowed = false;
    EXPECT_EQ(run(filtered, "frond").first, 401);
    EXPECT_EQ(filtered.results.back(), false);

    // An answer without a challenge on the connection, and malformed messages.
    Harness h;
    // Cut to 40 bytes, inside the 64-byte header, so the descriptors run past the end.
    const QByteArray truncated = authenticateMessage({}, QByteArray(24, 'x'), "D", "test").left(40);
    QByteArray outside = authenticateMessage({}, QByteArray(24, 'x'), "D", "test");
    // Byte 24 is the low byte of the NT descriptor's offset. With an empty lm the offset was 64;
    // it becomes 240, while the message is only 64+24+2+8+4 = 102 bytes long.
    outside[20 + 4] = static_cast<char>(0xF0);  // the NT response's offset points past the end
    for (const QByteArray& message :
         {authenticateMessage({}, QByteArray(24, 'x'), "D", "test"), truncated, outside,
          QByteArray("NTLMSSP\0\x07\0\0\0", 12), QByteArray(ntlm::kMaxMessageBytes + 1, 'N')}) {
        AuthState state;
        EXPECT_EQ(statusOf(h.auth.check(
                      Harness::request("GET", "/protected", "NTLM " + message.toBase64()), state)),
                  401);
        // Each message is tried again as if a challenge had already been sent, so a refusal cannot
        // rest only on the missing handshake.
        state.ntlm.stage = NtlmSession::Stage::Challenged;
        EXPECT_EQ(statusOf(h.auth.check(
                      Harness::request("GET", "/protected", "NTLM " + message.toBase64()), state)),
                  401);
    }
}

// The first nonce is issued at time 0. kMaxNonces more are then issued at time 1, spread over 100
// addresses.
TEST(DigestNonces, BoundedTable) {
    DigestNonces nonces;
    const QByteArray first = nonces.issue(QStringLiteral("10.0.0.1"), 0);
    for (qsizetype i = 0; i < DigestNonces::kMaxNonces; ++i) {
        nonces.issue(QStringLiteral("10.0.1.%1").arg(i % 100), 1);
    }
    EXPECT_EQ(nonces.size(), DigestNonces::kMaxNonces);
    // The evicted nonce is reported as Stale rather than unknown.
    EXPECT_EQ(nonces.use(first, 1, 2), DigestNonces::Use::Stale) << "the oldest made room";
}

// One address asking for challenges without end gives up its own nonces, never another's.
TEST(DigestNonces, EachAddressHasABoundedShare) {
    DigestNonces nonces;
    const QByteArray other = nonces.issue(QStringLiteral("10.0.0.2"), 0);
    const QByteArray first = nonces.issue(QStringLiteral("10.0.0.1"), 0);
    QByteArray last;
    // Only this address's own oldest nonces are dropped: the table ends with its
    // kMaxNoncesPerAddress newest plus the other address's single nonce.
    for (int i = 0; i < 100000; ++i) {
        last = nonces.issue(QStringLiteral("10.0.0.1"), 1);
    }
    EXPECT_EQ(nonces.size(), DigestNonces::kMaxNoncesPerAddress + 1);
    EXPECT_EQ(nonces.use(other, 1, 2), DigestNonces::Use::Fresh);
    EXPECT_EQ(nonces.use(first, 1, 2), DigestNonces::Use::Stale);
    EXPECT_EQ(nonces.use(last, 1, 2), DigestNonces::Use::Fresh);
    // Once expired, everything goes.
    nonces.issue(QStringLiteral("10.0.0.3"), DigestNonces::kLifetimeMs + 2);
    EXPECT_EQ(nonces.size(), 1);
}
