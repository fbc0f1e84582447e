/*
 * Builds what the demonstration pages tell visitors about their accounts, reading a fresh settings
 * snapshot on each call so a changed password shows at once. demoAccountsJson feeds the pages'
 * script through the route that installDemoAccountsRoute adds. demoAccountHint turns the accounts
 * of the given schemes into an HTML paragraph, and withDemoAccountHint splices that paragraph into
 * a refusal page. Basic and Digest share the fixed demonstration user name; only NTLM takes its
 * user and domain from the settings.
 */
#include "http/demoaccounts.h"

#include "http/demoauthentication.h"
#include "platform/httpserver/httpconnection.h"
#include "platform/text/html.h"
#include "settings/settings.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace korvale::http {

namespace {

using httpserver::AuthScheme;

QJsonObject account(const QString& user, const QString& password) {
    return {{QStringLiteral("user"), user}, {QStringLiteral("password"), password}};
}

// Each value passes through htmlEscape before it goes inside <strong>; the domain clause is left
// out when the domain is empty.
QByteArray sentence(const char* scheme, const QString& user, const QString& domain,
                    const QString& password) {
    QByteArray text = scheme;
    text += ": user name <strong>";
    text += htmlEscape(user);
    text += "</strong>";
    if (!domain.isEmpty()) {
        text += ", domain <strong>";
        text += htmlEscape(domain);
        text += "</strong>";
    }
    text += ", password <strong>";
    text += htmlEscape(password);
    text += "</strong>";
    return text;
}

}  // namespace

QByteArray demoAccountsJson(const settings::Settings& all) {
    // One snapshot per call, so every value in the answer comes from the same settings state.
    const std::shared_ptr<const settings::SettingsSnapshot> settings = all.snapshot();
    QJsonObject ntlm = account(settings->demoNtlmUser(), settings->demoNtlmPassword());
    ntlm.insert(QStringLiteral("domain"), settings->demoNtlmDomain());
    const QJsonObject accounts{
        {QStringLiteral("basic"),
         account(DemoAuthentication::kDemoUser, settings->demoBasicPassword())},
        {QStringLiteral("digest"),
         account(DemoAuthentication::kDemoUser, settings->demoDigestPassword())},
        {QStringLiteral("ntlm"), ntlm},
    };
    return QJsonDocument(accounts).toJson(QJsonDocument::Compact);
}

QByteArray demoAccountHint(const settings::Settings& all, httpserver::AuthSchemes schemes) {
    const std::shared_ptr<const settings::SettingsSnapshot> settings = all.snapshot();
    QList<QByteArray> accounts;
    // Sentences keep the order Basic, Digest, NTLM and are joined by "; ", so Basic|Ntlm gives two
    // sentences in one paragraph.
    if (schemes.testFlag(AuthScheme::Basic)) {
        accounts.append(sentence("Basic", DemoAuthentication::kDemoUser, QString(),
                                 settings->demoBasicPassword()));
    }
    if (schemes.testFlag(AuthScheme::Digest)) {
        accounts.append(sentence("Digest", DemoAuthentication::kDemoUser, QString(),
                                 settings->demoDigestPassword()));
    }
    if (schemes.testFlag(AuthScheme::Ntlm)) {
        accounts.append(sentence("NTLM", settings->demoNtlmUser(), settings->demoNtlmDomain(),
                                 settings->demoNtlmPassword()));
    }
    // With no scheme the hint is empty and withDemoAccountHint leaves the page unchanged.
    if (accounts.isEmpty()) {
        return {};
    }
    return "<P id=\"kv-demo-account\">Log on with the demonstration account. " +
           accounts.join("; ") + ".</P>\r\n";
}

QByteArray withDemoAccountHint(QByteArray page, const settings::Settings& settings,
                               httpserver::AuthSchemes schemes) {
    // Inside the page's main part when it has one.
    qsizetype end = page.lastIndexOf("</MAIN>");
    // The search is case-sensitive and takes the last occurrence, so only upper-case closing tags
    // are found.
    if (end < 0) {
        end = page.lastIndexOf("</BODY>");
    }
    const QByteArray hint = demoAccountHint(settings, schemes);
    // The page comes back as it was when it has neither tag.
    if (end >= 0 && !hint.isEmpty()) {
        page.insert(end, hint);
    }
    return page;
}

void installDemoAccountsRoute(ProgramHandler& handler, const settings::Settings& settings) {
    // The lambda holds `settings` by reference, so the Settings object must outlive the handler.
    handler.add(
        {httpserver::HttpMethod::Get},
        httpserver::Router::pathIs(QString::fromLatin1(kDemoAccountsPath)),
        [&settings](const httpserver::Request&, httpserver::HttpConnection&) -> httpserver::Answer {
            // The settings may change while the server runs: never kept by the browser.
            return httpserver::TextAnswer{
                {}, "application/json", "Cache-Control: no-store\r\n", demoAccountsJson(settings)};
        });
}

}  // namespace korvale::http
