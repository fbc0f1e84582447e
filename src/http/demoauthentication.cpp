/*
 * Decides which requests need HTTP authentication and gives the generic Authenticator the hooks it
 * calls while checking. chooseSchemes sets schemes and realm for the four demonstration pages
 * only. mayCheck asks the LoginThrottle whether a check may run, password and ntlmAccount supply
 * the expected secrets, and result feeds the outcome back to the throttle and the activity
 * display. check runs the authenticator on the connection's authentication state, then adds the
 * account hint to a 401 text answer for a demonstration page.
 */
#include "http/demoauthentication.h"

#include "console/activitylog.h"
#include "http/demoaccounts.h"
#include "http/loginroute.h"
#include "platform/httpserver/httpconnection.h"
#include "platform/httpserver/request.h"
#include "settings/settings.h"

#include <utility>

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

// chooseSchemes and check both scan this table in order and stop at the first page that matches.
const DemoPage kDemoPages[] = {
    {"/DemoBasicAuth.html", AuthScheme::Basic, "DemoBasicAuth"},
    {"/DemoDigestAuth.html", AuthScheme::Digest, "DemoDigestAuth"},
    {"/DemoNtlmAuth.html", AuthScheme::Ntlm, "DemoNtlmAuth"},
    {"/DemoAuthAll.html", AuthScheme::Basic | AuthScheme::Digest | AuthScheme::Ntlm, "DemoAuthAll"},
};

// The page a request is for: its decoded, cleaned path, or the document it resolved to, so
// that no spelling of the path gets past the check.
bool isFor(const Request& request, QLatin1StringView page) {
    // The raw path is compared case-insensitively first; the resolved document covers other
    // spellings of the same file.
    if (request.path.compare(page, Qt::CaseInsensitive) == 0) {
        return true;
    }
    const httpserver::Document& document = request.document;
    // relativePath has no leading slash, so sliced(1) drops the page's "/"; documents outside the
    // root never match.
    return !document.outsideRoot && !document.relativePath.isEmpty() &&
           document.relativePath.compare(page.sliced(1), Qt::CaseInsensitive) == 0;
}

}  // namespace

DemoAuthentication::DemoAuthentication(console::ActivityLog& display,
                                       const settings::Settings& settings)
    : m_display(display),
      m_settings(settings),
      m_throttle(LoginRoute::policyFromEnvironment()),
      m_authenticator(httpserver::AuthHooks{
          [this](const Request& request, AuthState& state) { chooseSchemes(request, state); },
          [this](const Request& request, const AuthState& state) {
              // These lambdas hold `this`, so the hooks stay bound to this object's address.
              return password(request, state);
          },
          [this](const Request& request, const AuthState& state, bool success) {
              result(request, state, success);
          },
          [](const Request&, const AuthState& state) {
              // NTLM is accepted for further checking only with a user name and a domain other
              // than kRefusedDomain, compared case-sensitively.
              return !state.ntlm.userName.isEmpty() && state.ntlm.domain != kRefusedDomain;
          },
          [this](const QString& userName, const QString& domain) {
              return ntlmAccount(userName, domain);
          },
          [this](const Request& request, const AuthState& state) {
              return mayCheck(request, state);
          }}) {}

std::optional<httpserver::Answer> DemoAuthentication::check(
    const Request& request, httpserver::HttpConnection& connection) {
    std::optional<httpserver::Answer> answer = m_authenticator.check(request, connection.auth());
    // A refusal on a demonstration page names the account that opens it.
    auto* refusal = answer ? std::get_if<httpserver::TextAnswer>(&*answer) : nullptr;
    if (refusal && refusal->status.startsWith("401")) {
        for (const DemoPage& page : kDemoPages) {
            if (isFor(request, QLatin1StringView(page.path))) {
                refusal->body =
                    withDemoAccountHint(std::move(refusal->body), m_settings, page.schemes);
                break;
            }
        }
    }
    return answer;
}

// The order is fixed whatever the flags: Basic|Ntlm gives "atBasic atNtlm", and no scheme gives an
// empty string.
QString DemoAuthentication::schemeNames(AuthSchemes schemes) {
    QString names;
    for (const auto& [scheme, name] : {std::pair{AuthScheme::Basic, QLatin1String("atBasic")},
                                       std::pair{AuthScheme::Digest, QLatin1String("atDigest")},
                                       std::pair{AuthScheme::Ntlm, QLatin1String("atNtlm")}}) {
        if (schemes.testFlag(scheme)) {
            if (!names.isEmpty()) {
                names.append(QLatin1Char(' '));
            }
            names.append(name);
        }
    }
    return names;
}

void DemoAuthentication::chooseSchemes(const Request& request, AuthState& state) const {
    for (const DemoPage& page : kDemoPages) {
        if (isFor(request, QLatin1StringView(page.path))) {
            // A request for any other path leaves the state as it is.
            state.types = page.schemes;
            state.realm = QLatin1StringView(page.realm);
            return;
        }
    }
}

// The value goes to the authenticator only; it is never displayed.
QString DemoAuthentication::password(const Request& request, const AuthState& state) {
    const QByteArray& path = request.head.path;
    QString line;
    line.reserve(64 + path.size());
    line.append(QLatin1String("AuthGetPassword for \""))
        .append(QLatin1String(path))
        .append(QLatin1String("\" AuthType is \""))
        .append(schemeNames(state.types))
        .append(QLatin1Char('"'));
    // The line is shown before the user check, so a request for an unknown user is displayed too.
    m_display.display(line);
    // Case-sensitive, so "Test" gets an empty password.
    if (state.userName != kDemoUser) {
        return {};
    }
    // The types must be exactly one scheme; a set of several gets an empty password.
    if (state.types == AuthScheme::Digest) {
        return m_settings.snapshot()->demoDigestPassword();
    }
    if (state.types == AuthScheme::Basic) {
        return m_settings.snapshot()->demoBasicPassword();
    }
    return {};
}

bool DemoAuthentication::mayCheck(const Request& request, const AuthState& state) {
    // The throttle is keyed by both the user name and the peer address.
    const accounts::LoginThrottle::Block block = m_throttle.check(state.userName, request.peer);
    if (block.remainingMs <= 0) {
        return true;
    }
    // Only the first refusal of a block is displayed, so repeated attempts do not flood the
    // display.
    if (block.firstRefusal) {
        m_display.display(QStringLiteral("Authentication attempts for \"%1\" from %2 refused for "
                                         "%3 s after repeated failures")
                              .arg(state.userName, request.peer,
                                   QString::number((block.remainingMs + 999) / 1000)));
    }
    return false;
}

void DemoAuthentication::result(const Request& request, const AuthState& state, bool success) {
    // Credentials that name nobody cannot log on: they are malformed, not guesses.
    if (success) {
        m_throttle.recordSuccess(state.userName, request.peer);
    } else if (!state.userName.isEmpty()) {
        m_throttle.recordFailure(state.userName, request.peer);
    }
    const QByteArray& path = request.head.path;
    m_display.request(request.peer, (success ? QLatin1String("authentication OK for ")
                                             : QLatin1String("authentication failed for ")) +
                                        QLatin1String(path));
    // The NTLM error text is shown only for a failed logon whose NTLM state exists.
    if (!success && state.types == AuthScheme::Ntlm && state.ntlm.exists()) {
        m_display.display(state.ntlm.errorDescription);
    }
}

std::optional<QString> DemoAuthentication::ntlmAccount(const QString& userName,
                                                       const QString& domain) const {
    const std::shared_ptr<const settings::SettingsSnapshot> current = m_settings.snapshot();
    const QString& accountDomain = current->demoNtlmDomain();
    // The user name is compared ignoring case; an empty account domain accepts any domain, while a
    // set one must match it ignoring case.
    if (userName.compare(current->demoNtlmUser(), Qt::CaseInsensitive) != 0 ||
        (!accountDomain.isEmpty() && domain.compare(accountDomain, Qt::CaseInsensitive) != 0)) {
        return std::nullopt;
    }
    return current->demoNtlmPassword();
}

}  // namespace korvale::http
