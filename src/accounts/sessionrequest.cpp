#include "sessionrequest.h"

#include "textcodec.h"

namespace korvale::accounts {

namespace {

constexpr QLatin1StringView kUserAgent("User-Agent");
constexpr QLatin1StringView kForwardedFor("X-Forwarded-For");

}  // namespace

QString sessionHeaderValue(const QList<QByteArray>& headerLines, const QString& name) {
    for (const QByteArray& raw : headerLines) {
        QString line = decodeUtf8OrWindows1252(raw);
        line.replace(QLatin1StringView(": "), QLatin1StringView("="));
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && QStringView(line).first(eq).compare(name, Qt::CaseInsensitive) == 0) {
            return line.sliced(eq + 1);
        }
    }
    return {};
}

SessionRequest sessionRequestFromHeaders(const QList<QByteArray>& headerLines) {
    return SessionRequest{sessionHeaderValue(headerLines, kUserAgent),
                          sessionHeaderValue(headerLines, kForwardedFor)};
}

}  // namespace korvale::accounts
