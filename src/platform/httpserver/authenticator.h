#pragma once

#include "platform/httpserver/answer.h"
#include "platform/httpserver/authstate.h"
#include "platform/httpserver/digestnonces.h"

#include <QString>

#include <functional>
#include <optional>

namespace korvale::httpserver {

struct Request;

// What the program decides about authentication; every hook may be left empty.
struct AuthHooks {
    // Sets `types` and `realm` for the request; leaving `types` empty asks for nothing.
    std::function<void(const Request&, AuthState&)> chooseSchemes;
    // The password expected of `userName` for a Basic or Digest logon, with `types` narrowed
    // to the scheme the client used. Empty refuses the logon.
    std::function<QString(const Request&, const AuthState&)> password;
    // A logon attempt has been decided.
    std::function<void(const Request&, const AuthState&, bool success)> result;
    // An NTLM logon (`ntlm.userName`, `ntlm.domain`) is about to be validated; false refuses
    // it.
    std::function<bool(const Request&, const AuthState&)> ntlmBeforeValidate;
    // The local account NTLM logons are validated against: the password of the user of that
    // domain, or nothing when there is no such account.
    std::function<std::optional<QString>(const QString& userName, const QString& domain)>
        ntlmAccount;
    // A logon attempt by `userName` (known from the credentials) may be checked now; false
    // refuses it unchecked, with the challenges and without result(): a guesser is kept
    // waiting without learning whether the password was right.
    std::function<bool(const Request&, const AuthState&)> mayCheck;
};

// HTTP authentication of requests: Basic, Digest (MD5, qop "auth", expiring nonces whose count
// must grow) and NTLM (v1 and v2 responses, the handshake on one kept-alive connection),
// checked against what the hooks supply. Credentials are compared in constant time.
class Authenticator {
public:
    using Clock = std::function<qint64()>;  // milliseconds, steady

    explicit Authenticator(AuthHooks hooks, Clock clock = {});

    // Nothing when the request may go on (no scheme asked for, or the credentials hold);
    // otherwise the answer: 401 with one challenge line per offered scheme, or the NTLM
    // challenge that continues a handshake. `state` is the connection's.
    std::optional<Answer> check(const Request& request, AuthState& state);

private:
    std::optional<Answer> checkBasic(const Request& request, AuthState& state,
                                     QByteArrayView credentials, AuthSchemes offered);
    std::optional<Answer> checkDigest(const Request& request, AuthState& state,
                                      QByteArrayView credentials, AuthSchemes offered);
    std::optional<Answer> checkNtlm(const Request& request, AuthState& state,
                                    QByteArrayView credentials, AuthSchemes offered);
    std::optional<Answer> decided(const Request& request, AuthState& state, bool success,
                                  AuthSchemes offered, bool stale = false);
    Answer challenge(const Request& request, const AuthState& state, AuthSchemes offered,
                     bool stale);
    QString expectedPassword(const Request& request, const AuthState& state) const;
    bool mayCheck(const Request& request, const AuthState& state) const;

    AuthHooks m_hooks;
    Clock m_clock;
    DigestNonces m_nonces;
    QString m_ntlmTarget;  // the NetBIOS name our NTLM challenges carry: the host's
};

}  // namespace korvale::httpserver
