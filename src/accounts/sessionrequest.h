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

// A header line as the program's pages and sessions read it: every ": " becomes "=", the text
// before the first "=" is the name and the rest the value; a line without "=" has an empty name
// and value. A header without a blank after its colon therefore has no name of its own, and a
// ": " inside a value reads as "=". Bytes are read as UTF-8, else Windows-1252.
struct HeaderVariable {
    QString name;
    QString value;
};
HeaderVariable headerVariable(const QByteArray& headerLine);
QList<HeaderVariable> headerVariables(const QList<QByteArray>& headerLines);

// The value of the first header line whose name by that rule equals `name` (letter case
// ignored); empty when none does.
QString sessionHeaderValue(const QList<QByteArray>& headerLines, const QString& name);

// Both values of a request by that rule.
SessionRequest sessionRequestFromHeaders(const QList<QByteArray>& headerLines);

}  // namespace korvale::accounts
