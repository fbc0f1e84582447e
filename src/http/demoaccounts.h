#pragma once

#include "http/programhandler.h"
#include "platform/httpserver/authstate.h"

#include <QByteArray>

namespace korvale::settings {
class Settings;
}

namespace korvale::http {

// The demonstration pages behind HTTP authentication tell their visitors which account opens
// them: the accounts as the settings hold them now, as JSON for the pages' script at
// kDemoAccountsPath, and as a sentence on the 401 page of a demonstration page.
inline constexpr char kDemoAccountsPath[] = "/demoaccounts.kvl";

// {"basic":{"user","password"},"digest":{...},"ntlm":{"user","domain","password"}}
QByteArray demoAccountsJson(const settings::Settings& settings);

// "<P id=\"kv-demo-account\" ...>" naming the account for each of `schemes`, HTML-escaped.
QByteArray demoAccountHint(const settings::Settings& settings, httpserver::AuthSchemes schemes);

// `page` (a 401 page) with the hint put in before its "</MAIN>", else before its "</BODY>".
QByteArray withDemoAccountHint(QByteArray page, const settings::Settings& settings,
                               httpserver::AuthSchemes schemes);

// GET kDemoAccountsPath: the JSON above, never cached.
void installDemoAccountsRoute(ProgramHandler& handler, const settings::Settings& settings);

}  // namespace korvale::http
