#pragma once

#include <QFlags>
#include <QString>

#include <array>

namespace korvale::httpserver {

enum class AuthScheme : unsigned {
    Basic = 0x1,
    Digest = 0x2,
    Ntlm = 0x4,
};
using AuthSchemes = QFlags<AuthScheme>;

// Where the NTLM handshake of a connection stands. The handshake spans two requests on one
// kept-alive connection; a logon covers the connection's later requests.
struct NtlmSession {
    enum class Stage {
        None,        // no NTLM message seen on this connection
        Challenged,  // our challenge went out; the next message must answer it
        LoggedOn,
        Failed,
    };
    Stage stage = Stage::None;
    std::array<unsigned char, 8> serverChallenge{};
    quint32 flags = 0;  // what the client's first message negotiated
    QString userName;
    QString domain;
    QString workstation;
    QString errorDescription;  // why the last logon failed

    bool exists() const { return stage != Stage::None; }
};

// The authentication fields of a connection. `types`, `realm` and `userName` describe the
// current request and start afresh with each one; the NTLM session lives as long as the
// connection.
struct AuthState {
    static inline const QString kDefaultRealm = QStringLiteral("ics");

    AuthSchemes types;  // schemes the request may authenticate with; empty: none asked for
    QString realm = kDefaultRealm;
    QString userName;  // as the client named itself
    NtlmSession ntlm;

    void beginRequest() {
        types = {};
        realm = kDefaultRealm;
        userName.clear();
    }
};

}  // namespace korvale::httpserver

Q_DECLARE_OPERATORS_FOR_FLAGS(korvale::httpserver::AuthSchemes)
