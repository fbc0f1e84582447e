/*
 * Decides, request by request, whether authentication is needed and whether the credentials hold.
 * check() lets the chooseSchemes hook set the offered schemes and realm in the connection's
 * AuthState, splits the Authorization header and hands it to the Basic, Digest or NTLM checker.
 * Each checker ends in decided(), which tells the result hook and returns nothing on success, or a
 * 401 from challenge() with one line per offered scheme. NTLM spans requests: a Negotiate gets a
 * random challenge kept in state.ntlm, the Authenticate that follows is verified against it, and a
 * logged-on session lets later requests without a header through. Digest nonces come from
 * m_nonces, issued per peer and judged by the clock.
 */
#include "platform/httpserver/authenticator.h"

#include "platform/httpserver/authheader.h"
#include "platform/httpserver/constanttime.h"
#include "platform/httpserver/ntlmmessage.h"
#include "platform/httpserver/request.h"
#include "platform/httpserver/statuspages.h"
#include "platform/text/textcodec.h"

#include <QCryptographicHash>
#include <QHostInfo>
#include <QRandomGenerator>

#include <chrono>

namespace korvale::httpserver {

namespace {

constexpr int kUnauthorized = 401;
// NetBIOS names hold at most 15 characters.
constexpr qsizetype kNetbiosNameChars = 15;
const QByteArray kChallengeHeader = QByteArrayLiteral("WWW-Authenticate: ");

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A realm inside a quoted string.
QByteArray quoted(const QString& text) {
    QByteArray out = text.toUtf8();
    // Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are
    // not doubled again; CR and LF become spaces so a realm cannot end the header line. Example:
    // a"b becomes "a\"b".
    out.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', ' ').replace('\n', ' ');
    return '"' + out + '"';
}

QByteArray md5Hex(QByteArrayView text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// Passwords are compared through their hashes, so not even their lengths show in the time.
bool samePassword(QByteArrayView given, const QString& expected) {
    // Hashing both sides with SHA-256 gives constantTimeEquals two 32-byte inputs whatever the
    // password lengths.
    return constantTimeEquals(
        QCryptographicHash::hash(given, QCryptographicHash::Sha256),
        QCryptographicHash::hash(expected.toUtf8(), QCryptographicHash::Sha256));
}

// The request target as the client wrote it in the request line.
QByteArray requestTarget(const RequestHead& head) {
    // Digest's uri field must equal exactly this: path "/a" with params "x=1" gives "/a?x=1".
    return head.params.isEmpty() ? head.path : head.path + '?' + head.params;
}

}  // namespace

Authenticator::Authenticator(AuthHooks hooks, Clock clock)
    : m_hooks(std::move(hooks)),
      m_clock(clock ? std::move(clock) : Clock(steadyMs)),
      m_ntlmTarget(QHostInfo::localHostName()
                       .section(QLatin1Char('.'), 0, 0)
                       .toUpper()
                       .left(kNetbiosNameChars)) {}

std::optional<Answer> Authenticator::check(const Request& request, AuthState& state) {
    if (m_hooks.chooseSchemes) {
        m_hooks.chooseSchemes(request, state);
    }
    const AuthSchemes offered = state.types;
    // No scheme offered: the request goes on unchecked and no hook but chooseSchemes runs.
    if (offered == AuthSchemes()) {
        return std::nullopt;
    }
    const QByteArray& header = request.head.authorization;
    const std::optional<AuthorizationValue> value = splitAuthorization(header);
    // No header, an unknown scheme or one not offered is answered with the challenges, without the
    // result hook.
    if (!value || !offered.testFlag(value->scheme)) {
        // An NTLM logon covers the later requests of its connection.
        if (header.isEmpty() && offered.testFlag(AuthScheme::Ntlm) &&
            state.ntlm.stage == NtlmSession::Stage::LoggedOn) {
            state.types = AuthScheme::Ntlm;
            state.userName = state.ntlm.userName;
            return std::nullopt;
        }
        return challenge(request, state, offered, false);
    }
    // `types` is narrowed to the scheme used before the password hook sees the state.
    state.types = value->scheme;
    switch (value->scheme) {
        case AuthScheme::Basic:
            return checkBasic(request, state, value->credentials, offered);
        case AuthScheme::Digest:
            return checkDigest(request, state, value->credentials, offered);
        case AuthScheme::Ntlm:
            return checkNtlm(request, state, value->credentials, offered);
    }
    // Reached only for a scheme value outside the three handled cases.
    return challenge(request, state, offered, false);
}

bool Authenticator::mayCheck(const Request& request, const AuthState& state) const {
    return !m_hooks.mayCheck || m_hooks.mayCheck(request, state);
}

QString Authenticator::expectedPassword(const Request& request, const AuthState& state) const {
    return m_hooks.password ? m_hooks.password(request, state) : QString();
}

std::optional<Answer> Authenticator::checkBasic(const Request& request, AuthState& state,
                                                QByteArrayView credentials, AuthSchemes offered) {
    const std::optional<BasicCredentials> basic = parseBasic(credentials);
    // Undecodable credentials count as a failed attempt, so the result hook hears of them.
    if (!basic) {
        return decided(request, state, false, offered);
    }
    state.userName = decodeUtf8OrWindows1252(basic->userName);
    if (!mayCheck(request, state)) {
        return challenge(request, state, offered, false);
    }
    const QString expected = expectedPassword(request, state);
    // An empty expected password refuses the logon even when the client also sent an empty
    // password.
    const bool ok = !expected.isEmpty() && samePassword(basic->password, expected);
    return decided(request, state, ok, offered);
}

std::optional<Answer> Authenticator::checkDigest(const Request& request, AuthState& state,
                                                 QByteArrayView credentials, AuthSchemes offered) {
    const std::optional<DigestCredentials> digest = parseDigest(credentials);
    if (!digest) {
        return decided(request, state, false, offered);
    }
    state.userName = decodeUtf8OrWindows1252(digest->userName);
    if (!mayCheck(request, state)) {
        return challenge(request, state, offered, false);
    }
    // The realm must be the one offered, the uri the request's own target, the algorithm absent or
    // MD5, and qop exactly "auth"; otherwise the attempt fails without asking for the password.
    const bool wellFormed = digest->realm == state.realm.toUtf8() &&
                            digest->uri == requestTarget(request.head) &&
                            (digest->algorithm.isEmpty() ||
                             digest->algorithm.compare("MD5", Qt::CaseInsensitive) == 0) &&
                            digest->qop == "auth";
    const QString expected = wellFormed ? expectedPassword(request, state) : QString();
    if (expected.isEmpty()) {
        return decided(request, state, false, offered);
    }
    // HA1 is MD5 of user:realm:password, HA2 of method:uri, and the response of
    // HA1:nonce:nc:cnonce:qop:HA2, all as lowercase hex.
    const QByteArray ha1 = md5Hex(digest->userName + ':' + digest->realm + ':' + expected.toUtf8());
    const QByteArray ha2 = md5Hex(request.head.method + ':' + digest->uri);
    // The count is written back as eight lowercase hex digits: 26 becomes "0000001a".
    const QByteArray nc = QByteArray::number(digest->nonceCount, 16).rightJustified(8, '0');
    const QByteArray response = md5Hex(ha1 + ':' + digest->nonce + ':' + nc + ':' + digest->cnonce +
                                       ':' + digest->qop + ':' + ha2);
    // The client's hex is lowercased because md5Hex yields lowercase.
    if (!constantTimeEquals(response, digest->response.toLower())) {
        return decided(request, state, false, offered);
    }
    // The nonce is consulted only after the response matched, so a wrong response does not touch
    // the nonce's record.
    switch (m_nonces.use(digest->nonce, digest->nonceCount, m_clock())) {
        case DigestNonces::Use::Fresh:
            return decided(request, state, true, offered);
        case DigestNonces::Use::Stale:
            // A stale nonce is refused with stale=true in the Digest challenge, which tells the
            // client to retry with the new nonce.
            return decided(request, state, false, offered, true);
        case DigestNonces::Use::Replayed:
            break;
    }
    return decided(request, state, false, offered);
}

std::optional<Answer> Authenticator::checkNtlm(const Request& request, AuthState& state,
                                               QByteArrayView credentials, AuthSchemes offered) {
    NtlmSession& session = state.ntlm;
    const std::optional<QByteArray> message = decodeNtlmToken(credentials);
    const std::optional<ntlm::MessageType> type =
        message ? ntlm::messageType(*message) : std::nullopt;

    // A well-formed Negotiate restarts the session whatever its stage and is answered with the
    // NTLM challenge message; the result hook is not called.
    if (type == ntlm::MessageType::Negotiate) {
        if (const std::optional<quint32> flags = ntlm::parseNegotiate(*message)) {
            session = NtlmSession{};
            session.stage = NtlmSession::Stage::Challenged;
            session.flags = *flags;
            // Fills eight bytes as two random 32-bit words from the system generator.
            QRandomGenerator::system()->fillRange(
                reinterpret_cast<quint32*>(session.serverChallenge.data()), 2);
            const QByteArray challengeMessage = ntlm::buildChallenge(
                *flags,
                QByteArrayView(reinterpret_cast<const char*>(session.serverChallenge.data()),
                               static_cast<qsizetype>(session.serverChallenge.size())),
                m_ntlmTarget);
            // This 401 carries only the NTLM challenge line, not lines for the other offered
            // schemes.
            return TextAnswer{statusText(kUnauthorized),
                              {},
                              kChallengeHeader + "NTLM " + challengeMessage.toBase64() + "\r\n",
                              standardPage(kUnauthorized, request.head.path)};
        }
    }

    // Every failure marks the session Failed, so another Authenticate needs a new Negotiate first.
    const auto fail = [&](const char* why) {
        session.stage = NtlmSession::Stage::Failed;
        session.errorDescription = QString::fromLatin1(why);
        return decided(request, state, false, offered);
    };
    // A Negotiate that failed to parse also ends here as malformed.
    if (type != ntlm::MessageType::Authenticate) {
        return fail("Malformed NTLM message");
    }
    // An Authenticate is accepted only after this connection's state holds a challenge.
    if (session.stage != NtlmSession::Stage::Challenged) {
        return fail("NTLM answer without a challenge on this connection");
    }
    const std::optional<ntlm::Authenticate> answer =
        ntlm::parseAuthenticate(*message, session.flags);
    if (!answer) {
        return fail("Malformed NTLM message");
    }
    session.userName = answer->userName;
    session.domain = answer->domain;
    session.workstation = answer->workstation;
    state.userName = answer->userName;
    if (!mayCheck(request, state)) {
        // Refused unchecked: the session fails, but the result hook is not called.
        session.stage = NtlmSession::Stage::Failed;
        return challenge(request, state, offered, false);
    }
    if (m_hooks.ntlmBeforeValidate && !m_hooks.ntlmBeforeValidate(request, state)) {
        return fail("NTLM logon refused for this user or domain");
    }
    const std::optional<QString> password =
        m_hooks.ntlmAccount ? m_hooks.ntlmAccount(answer->userName, answer->domain) : std::nullopt;
    // This local name hides the member function challenge() for the rest of this method.
    const QByteArrayView challenge(reinterpret_cast<const char*>(session.serverChallenge.data()),
                                   static_cast<qsizetype>(session.serverChallenge.size()));
    if (!password || !ntlm::verifyResponse(*answer, challenge, *password)) {
        return fail("Unknown user name or bad password");
    }
    // LoggedOn lets later requests on this connection through in check() when they send no header.
    session.stage = NtlmSession::Stage::LoggedOn;
    session.errorDescription.clear();
    return decided(request, state, true, offered);
}

std::optional<Answer> Authenticator::decided(const Request& request, AuthState& state, bool success,
                                             AuthSchemes offered, bool stale) {
    if (m_hooks.result) {
        m_hooks.result(request, state, success);
    }
    if (success) {
        return std::nullopt;
    }
    // Only the Digest path passes `stale`.
    return challenge(request, state, offered, stale);
}

Answer Authenticator::challenge(const Request& request, const AuthState& state, AuthSchemes offered,
                                bool stale) {
    QByteArray header;
    // One line per offered scheme, in the order Basic, Digest, NTLM.
    if (offered.testFlag(AuthScheme::Basic)) {
        header += kChallengeHeader + "Basic realm=" + quoted(state.realm) + "\r\n";
    }
    if (offered.testFlag(AuthScheme::Digest)) {
        // Every Digest challenge issues a fresh nonce tied to the request's peer and the current
        // time.
        header += kChallengeHeader + "Digest realm=" + quoted(state.realm) +
                  ", qop=\"auth\", nonce=\"" + m_nonces.issue(request.peer, m_clock()) +
                  "\", algorithm=MD5" + (stale ? ", stale=true" : "") + "\r\n";
    }
    if (offered.testFlag(AuthScheme::Ntlm)) {
        header += kChallengeHeader + "NTLM\r\n";
    }
    return TextAnswer{statusText(kUnauthorized),
                      {},
                      std::move(header),
                      standardPage(kUnauthorized, request.head.path)};
}

}  // namespace korvale::httpserver
