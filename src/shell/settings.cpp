/*
 * An in-memory store of every field's text, keyed by control name and seeded with defaults. Typed
 * access all goes through text and setText. Check boxes are stored as "1" or "0", multi-line
 * fields as text joined with '\n', and numbers are parsed when read. setText emits changed only
 * for a new name or a different value.
 */
#include "settings.h"

#include <QDir>

namespace korvale::shell {

namespace {

// Joined with '\n' into the smtpMailBody default; the empty entries become blank lines.
const QStringList kDefaultMailBody = {
    QStringLiteral("Korvale auto generated message."),
    QString(),
    QStringLiteral("New files were uploaded to your account on Korvale."),
    QStringLiteral("Please login http://localhost:9021/ "),
    QStringLiteral("to check."),
    QString(),
    QStringLiteral("Files List:"),
    QStringLiteral("%FilesList%"),
};

// Adds '/' only when it is missing, so "/data" becomes "/data/" and "/data/" stays as it is.
QString withSeparator(const QString& dir) {
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

}  // namespace

QString Settings::defaultDocDir(const QString& baseDir) {
    return withSeparator(baseDir) + QStringLiteral("WebServData/wwwRoot/");
}

QString Settings::defaultTemplateDir(const QString& baseDir) {
    return withSeparator(baseDir) + QStringLiteral("WebServData/Template/");
}

// cleanPath drops a trailing separator and redundant parts, and withSeparator puts one back, so
// "/opt/app//" becomes "/opt/app/". The base always ends in exactly one '/'.
Settings::Settings(const QString& baseDir, QObject* parent)
    : QObject(parent), m_baseDir(withSeparator(QDir::cleanPath(baseDir))) {
    using namespace field;
    // The folder defaults hang off the cleaned base, for example "/opt/app/WebServData/wwwRoot/".
    m_values = {
        {PortEdit, QStringLiteral("9021")},
        {DocDirEdit, defaultDocDir(m_baseDir)},
        {DefaultDocEdit, QStringLiteral("index.html")},
        {TemplateDirEdit, defaultTemplateDir(m_baseDir)},
        {RedirURLEdit, QStringLiteral("/time.html")},
        {KeepAliveTimeSecEdit, QStringLiteral("10")},
        {MaxRequestsKeepAliveEdit, QStringLiteral("100")},
        {BandwidthLimitEdit, QStringLiteral("1000000")},
        {DirListCheckBox, QStringLiteral("0")},
        {OutsideRootCheckBox, QStringLiteral("0")},
        {DisplayHeaderCheckBox, QStringLiteral("0")},
        {WriteLogFileCheckBox, QStringLiteral("0")},
        {ClientCountLabel, QStringLiteral("0")},
        {CloudName, QStringLiteral("Morvanta Visuals Cloud")},
        {UserSessionTimeoutMin, QStringLiteral("4")},
        {edtMaxImageKB, QStringLiteral("100")},
        {edtResizeHeight, QStringLiteral("128")},
        {edtMaxTours, QStringLiteral("1000000")},
        {smtpUseraccount, QStringLiteral("korvale@localhost")},
        {smtpPassword, QStringLiteral("**************")},
        {smtpHost, QStringLiteral("localhost")},
        {smtpPort, QStringLiteral("587")},
        {smtpSubject, QStringLiteral("Korvale: new files were uploaded to your account")},
        {smtpMailBody, kDefaultMailBody.join(QLatin1Char('\n'))},
        {smtpCAFile, QString()},
        {DemoBasicPassword, QStringLiteral("frond")},
        {DemoDigestPassword, QStringLiteral("pomelo")},
    };
}

QString Settings::text(const QString& name) const {
    // An unknown name reads as an empty string.
    return m_values.value(name);
}

void Settings::setText(const QString& name, const QString& value) {
    auto it = m_values.find(name);
    // An unchanged value returns without a signal. A name not yet present is inserted and
    // signalled even when the value is empty.
    if (it != m_values.end() && *it == value) {
        return;
    }
    m_values.insert(name, value);
    Q_EMIT changed(name);
}

QStringList Settings::lines(const QString& name) const {
    const QString value = text(name);
    // Empty text gives no lines rather than one empty line. So setLines with a single empty line
    // reads back as an empty list.
    return value.isEmpty() ? QStringList() : value.split(QLatin1Char('\n'));
}

void Settings::setLines(const QString& name, const QStringList& lines) {
    setText(name, lines.join(QLatin1Char('\n')));
}

bool Settings::checked(const QString& name) const {
    // Only the exact text "1" counts as checked; " 1" or "true" read as unchecked.
    return text(name) == QLatin1String("1");
}

void Settings::setChecked(const QString& name, bool on) {
    setText(name, on ? QStringLiteral("1") : QStringLiteral("0"));
}

int Settings::integer(const QString& name, int def) const {
    bool ok = false;
    // Surrounding blanks are trimmed first, so " 42 " gives 42. Empty text, "4.2", or a number too
    // large for int makes ok false and returns def.
    const int value = text(name).trimmed().toInt(&ok, 10);
    return ok ? value : def;
}

}  // namespace korvale::shell
