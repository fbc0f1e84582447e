#include "http/pagevariables.h"

#include "accounts/sessionrequest.h"
#include "http/httperrors.h"
#include "platform/text/html.h"
#include "platform/text/placeholders.h"
#include "platform/text/textcodec.h"

#include <QFile>

namespace korvale::http {

namespace {

using accounts::HeaderVariable;

QString firstValue(const QList<HeaderVariable>& vars, QStringView name) {
    for (const HeaderVariable& v : vars) {
        if (v.name.compare(name, Qt::CaseInsensitive) == 0) {
            return v.value;
        }
    }
    return QString();
}

// A browser's Referer already carries its scheme; one without gets "http://".
QString refererUri(const QString& referer) {
    if (referer.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
        referer.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) {
        return referer;
    }
    return QStringLiteral("http://") + referer;
}

// A value cut to kMaxVariableChars, never inside a surrogate pair.
QString capped(const QString& value) {
    if (value.size() <= kMaxVariableChars) {
        return value;
    }
    qsizetype length = kMaxVariableChars;
    if (value.at(length - 1).isHighSurrogate()) {
        --length;
    }
    return value.first(length);
}

void setVariable(QList<HeaderVariable>& vars, const QString& name, const QString& value) {
    for (HeaderVariable& v : vars) {
        if (v.name.compare(name, Qt::CaseInsensitive) == 0) {
            v.value = value;
            return;
        }
    }
    vars.append({name, value});
}

}  // namespace

QString readTextLines(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileReadError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    }
    QString text = decodeTextFile(file.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.isEmpty()) {
        return text;
    }
    if (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text + QStringLiteral("\r\n");
}

QString substituteDefaultDocument(QString page, const QString& cloudName,
                                  const DefaultDocumentRequest& request) {
    QList<HeaderVariable> vars = accounts::headerVariables(request.headerLines);
    const QString referer = firstValue(vars, u"Referer");
    setVariable(vars, QStringLiteral("RefererURI"),
                referer.isEmpty() ? QStringLiteral("http://") +
                                        decodeUtf8OrWindows1252(request.host) + QLatin1Char('/')
                                  : refererUri(referer));
    // One pass: a header's value that names another variable stays as it was sent.
    qsizetype filled = 0;
    return fillPlaceholders(page, [&](QStringView name) -> std::optional<QString> {
        if (name.compare(u"CloudName", Qt::CaseInsensitive) == 0) {
            return cloudName;
        }
        // What a client sent goes into the page as text, never as markup, and only so much
        // of it: a page that names a long header many times must not grow without bound.
        for (const HeaderVariable& v : vars) {
            if (v.name.compare(name, Qt::CaseInsensitive) == 0) {
                QString value = QString::fromUtf8(htmlEscape(capped(v.value)));
                if (filled + value.size() > kMaxFilledChars) {
                    value.clear();
                }
                filled += value.size();
                return value;
            }
        }
        return std::nullopt;
    });
}

QString buildDefaultDocument(const QString& fileName, const QString& cloudName,
                             const DefaultDocumentRequest& request) {
    return substituteDefaultDocument(readTextLines(fileName), cloudName, request);
}

}  // namespace korvale::http
