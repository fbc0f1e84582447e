/*
 * Turns raw header lines into name/value pairs by one rule, headerVariable, and picks out the two
 * headers a session is bound to. sessionHeaderValue parses every line again on each call and stops
 * at the first match. As a result, sessionRequestFromHeaders scans the list once per header.
 */
#include "accounts/sessionrequest.h"

#include "platform/text/textcodec.h"

namespace korvale::accounts {

namespace {

constexpr QLatin1StringView kUserAgent("User-Agent");
constexpr QLatin1StringView kForwardedFor("X-Forwarded-For");

}  // namespace

HeaderVariable headerVariable(const QByteArray& headerLine) {
    QString line = decodeUtf8OrWindows1252(headerLine);
    // The replacement comes before the split: "Host: a: b" becomes "Host=a=b", giving name "Host"
    // and value "a=b".
    line.replace(QLatin1StringView(": "), QLatin1StringView("="));
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) {
        return {};
    }
    return {line.first(eq), line.sliced(eq + 1)};
}

QList<HeaderVariable> headerVariables(const QList<QByteArray>& headerLines) {
    QList<HeaderVariable> variables;
    variables.reserve(headerLines.size());
    for (const QByteArray& line : headerLines) {
        variables.append(headerVariable(line));
    }
    return variables;
}

QString sessionHeaderValue(const QList<QByteArray>& headerLines, const QString& name) {
    for (const QByteArray& line : headerLines) {
        HeaderVariable variable = headerVariable(line);
        // Lines without "=" give an empty name; skipping those keeps an empty `name` from matching
        // them.
        if (!variable.name.isEmpty() && variable.name.compare(name, Qt::CaseInsensitive) == 0) {
            return variable.value;
        }
    }
    return {};
}

SessionRequest sessionRequestFromHeaders(const QList<QByteArray>& headerLines) {
    return SessionRequest{sessionHeaderValue(headerLines, kUserAgent),
                          sessionHeaderValue(headerLines, kForwardedFor)};
}

}  // namespace korvale::accounts
