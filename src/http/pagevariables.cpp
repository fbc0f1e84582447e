#include "pagevariables.h"

#include "httperrors.h"
#include "textcodec.h"

#include <QFile>

namespace korvale::http {

namespace {

struct Variable {
    QString name;
    QString value;
};

// The header lines as name=value pairs: every ": " becomes "=", so a value holding ": " shows
// "=" in its place; a line without "=" has an empty name.
QList<Variable> headerVariables(const QList<QByteArray>& headerLines) {
    QList<Variable> vars;
    for (const QByteArray& raw : headerLines) {
        QString line = decodeUtf8OrWindows1252(raw);
        line.replace(QStringLiteral(": "), QStringLiteral("="));
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            vars.append({QString(), QString()});
        } else {
            vars.append({line.left(eq), line.mid(eq + 1)});
        }
    }
    return vars;
}

QString firstValue(const QList<Variable>& vars, const QString& name) {
    for (const Variable& v : vars) {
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

void setVariable(QList<Variable>& vars, const QString& name, const QString& value) {
    for (Variable& v : vars) {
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
    page.replace(QStringLiteral("%CloudName%"), cloudName, Qt::CaseInsensitive);

    QList<Variable> vars = headerVariables(request.headerLines);
    const QString referer = firstValue(vars, QStringLiteral("Referer"));
    setVariable(vars, QStringLiteral("RefererURI"),
                referer.isEmpty() ? QStringLiteral("http://") +
                                        decodeUtf8OrWindows1252(request.host) + QLatin1Char('/')
                                  : refererUri(referer));

    for (const Variable& v : vars) {
        page.replace(QLatin1Char('%') + v.name + QLatin1Char('%'), firstValue(vars, v.name),
                     Qt::CaseInsensitive);
    }
    return page;
}

QString buildDefaultDocument(const QString& fileName, const QString& cloudName,
                             const DefaultDocumentRequest& request) {
    return substituteDefaultDocument(readTextLines(fileName), cloudName, request);
}

}  // namespace korvale::http
