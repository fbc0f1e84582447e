#pragma once

#include "accounts/loginthrottle.h"
#include "platform/httpserver/authenticator.h"

#include <QString>

#include <optional>

namespace korvale::console {
class ActivityLog;
}
namespace korvale::settings {
class Settings;
}

namespace korvale::http {

// The four demonstration pages behind HTTP authentication, one per scheme and one taking all
// three, for the demonstration user; what the logons show in the activity display; and the
// NTLM logons refused before they are validated. Every other path asks for nothing.
// Guessing is slowed as at the login: after repeated failures for a name or from an address,
// attempts are refused unchecked for a growing delay (see accounts::LoginThrottle, with the
// login's policy), and the first refusal of each block shows one display line.
class DemoAuthentication {
public:
    // The demonstration user of Basic and Digest (letter case counts).
    static inline const QString kDemoUser = QStringLiteral("test");
    // NTLM logons from this domain are refused.
    static inline const QString kRefusedDomain = QStringLiteral("SomeDomain");

    DemoAuthentication(console::ActivityLog& display, const settings::Settings& settings);

    // Nothing when the request may go on; else the answer (401 with challenges, or the next
    // step of an NTLM handshake).
    std::optional<httpserver::Answer> check(const httpserver::Request& request,
                                            httpserver::HttpConnection& connection);

    // "atBasic atDigest atNtlm", for the schemes present.
    static QString schemeNames(httpserver::AuthSchemes schemes);

private:
    void chooseSchemes(const httpserver::Request& request, httpserver::AuthState& state) const;
    QString password(const httpserver::Request& request, const httpserver::AuthState& state);
    void result(const httpserver::Request& request, const httpserver::AuthState& state,
                bool success);
    std::optional<QString> ntlmAccount(const QString& userName, const QString& domain) const;
    bool mayCheck(const httpserver::Request& request, const httpserver::AuthState& state);

    console::ActivityLog& m_display;
    const settings::Settings& m_settings;
    accounts::LoginThrottle m_throttle;
    httpserver::Authenticator m_authenticator;
};

}  // namespace korvale::http
