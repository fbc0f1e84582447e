#include "http/demoauthentication.h"

#include "console/activitydisplay.h"
#include "platform/httpserver/httpconnection.h"
#include "platform/httpserver/request.h"
#include "settings/settings.h"

namespace korvale::http {

using httpserver::AuthScheme;
using httpserver::AuthSchemes;
using httpserver::AuthState;
using httpserver::Request;

namespace {

struct DemoPage {
    const char* path;  // below the document folder, letter case ignored
    AuthSchemes schemes;
    const char* realm;
};

const DemoPage kDemoPages[] = {
    {"/DemoBasicAuth.html", AuthScheme::Basic, "DemoBasicAuth"},
    {"/DemoDigestAuth.html", AuthScheme::Digest, "DemoDigestAuth"},
    {"/DemoNtlmAuth.html", AuthScheme::Ntlm, "DemoNtlmAuth"},
    {"/DemoAuthAll.html", AuthScheme::Basic | AuthScheme::Digest | AuthScheme::Ntlm, "DemoAuthAll"},
};

// The page a request is for: its decoded, cleaned path, or the document it resolved to, so
// that no spelling of the path gets past the check.
bool isFor(const Request& request, QLatin1StringView page) {
    if (request.path.compare(page, Qt::CaseInsensitive) == 0) {
        return true;
    }
    const httpserver::Document& document = request.document;
    return !document.outsideRoot && !document.relativePath.isEmpty() &&
           document.relativePath.compare(page.sliced(1), Qt::CaseInsensitive) == 0;
}

}  // namespace

DemoAuthentication::DemoAuthentication(console::ActivityDisplay& display,
                                       const settings::Settings& settings)
    : m_display(display),
      m_settings(settings),
      m_authenticator(httpserver::AuthHooks{
          [this](const Request& request, AuthState& state) { chooseSchemes(request, state); },
          [this](const Request& request, const AuthState& state) {
              return password(request, state);
          },
          [this](const Request& request, const AuthState& state, bool success) {
              result(request, state, success);
          },
          [](const Request&, const AuthState& state) {
              return !state.ntlm.userName.isEmpty() && state.ntlm.domain != kRefusedDomain;
          },
          [this](const QString& userName, const QString& domain) {
              return ntlmAccount(userName, domain);
          }}) {}

std::optional<httpserver::Answer> DemoAuthentication::check(
    const Request& request, httpserver::HttpConnection& connection) {
    return m_authenticator.check(request, connection.auth());
}

QString DemoAuthentication::schemeNames(AuthSchemes schemes) {
    QStringList names;
    if (schemes.testFlag(AuthScheme::Basic)) {
        names << QStringLiteral("atBasic");
    }
    if (schemes.testFlag(AuthScheme::Digest)) {
        names << QStringLiteral("atDigest");
    }
    if (schemes.testFlag(AuthScheme::Ntlm)) {
        names << QStringLiteral("atNtlm");
    }
    return names.join(QLatin1Char(' '));
}

void DemoAuthentication::chooseSchemes(const Request& request, AuthState& state) const {
    for (const DemoPage& page : kDemoPages) {
        if (isFor(request, QLatin1StringView(page.path))) {
            state.types = page.schemes;
            state.realm = QLatin1StringView(page.realm);
            return;
        }
    }
}

// The value goes to the authenticator only; it is never displayed.
QString DemoAuthentication::password(const Request& request, const AuthState& state) {
    m_display.display(QStringLiteral("AuthGetPassword for \"") +
                      QLatin1StringView(request.head.path) + QStringLiteral("\" AuthType is \"") +
                      schemeNames(state.types) + QLatin1Char('"'));
    if (state.userName != kDemoUser) {
        return {};
    }
    if (state.types == AuthScheme::Digest) {
        return m_settings.demoDigestPassword();
    }
    if (state.types == AuthScheme::Basic) {
        return m_settings.demoBasicPassword();
    }
    return {};
}

void DemoAuthentication::result(const Request& request, const AuthState& state, bool success) {
    m_display.display(QLatin1Char('[') + console::currentDisplayTime() + QLatin1Char(' ') +
                      request.peer + QStringLiteral("] authentication ") +
                      (success ? QStringLiteral("OK") : QStringLiteral("failed")) +
                      QStringLiteral(" for ") + QLatin1StringView(request.head.path));
    if (!success && state.types == AuthScheme::Ntlm && state.ntlm.exists()) {
        m_display.display(state.ntlm.errorDescription);
    }
}

std::optional<QString> DemoAuthentication::ntlmAccount(const QString& userName,
                                                       const QString& domain) const {
    const QString accountDomain = m_settings.demoNtlmDomain();
    if (userName.compare(m_settings.demoNtlmUser(), Qt::CaseInsensitive) != 0 ||
        (!accountDomain.isEmpty() && domain.compare(accountDomain, Qt::CaseInsensitive) != 0)) {
        return std::nullopt;
    }
    return m_settings.demoNtlmPassword();
}

}  // namespace korvale::http
