#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace korvale::accounts {

// What a session is bound to: the request headers seen at login and compared at each use.
struct SessionRequest {
    QString userAgent;     // "User-Agent", empty when absent
    QString forwardedFor;  // "X-Forwarded-For", empty when absent
};

// A header's value by the session store's rule: in each raw header line every ": " becomes
// "=", and the first line whose text before its first "=" equals `name` (letter case ignored)
// gives the text after that "=". A header without a blank after its colon is therefore never
// found, and a ": " inside a value reads as "=". Bytes are read as UTF-8, else Windows-1252.
QString sessionHeaderValue(const QList<QByteArray>& headerLines, const QString& name);

// Both values of a request by that rule.
SessionRequest sessionRequestFromHeaders(const QList<QByteArray>& headerLines);

}  // namespace korvale::accounts
