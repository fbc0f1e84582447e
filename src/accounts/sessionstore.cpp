#include "accounts/sessionstore.h"

#include "accounts/accountserrors.h"
#include "accounts/sessiontime.h"
#include "platform/inifile/inifile.h"
#include "platform/text/paths.h"

#include <QDir>
#include <QUuid>

#include <limits>

namespace korvale::accounts {

namespace {

constexpr QLatin1StringView kSession("session");
constexpr QLatin1StringView kPrevLoginDate("prevLoginDate");
constexpr QLatin1StringView kLoginDate("loginDate");
constexpr QLatin1StringView kLastUsedDate("lastUsedDate");
constexpr QLatin1StringView kTotalLogins("totalLogins");
constexpr QLatin1StringView kUserAgent("User-Agent");
constexpr QLatin1StringView kForwardedFor("X-Forwarded-For");
constexpr QLatin1StringView kNever("never");
constexpr QLatin1StringView kUnableToWrite("Unable to write to %1");
constexpr QLatin1StringView kBadTimeout("'%1' is not a valid integer value for %2");
constexpr QLatin1StringView kTimeoutSetting("UserSessionTimeoutMin");
constexpr qint64 kSecondsPerMinute = 60;

void saveOrThrow(inifile::IniFile& ini) {
    if (!ini.save(true)) {
        throw SessionFileError(QString(kUnableToWrite).arg(ini.fileName()));
    }
}

}  // namespace

SessionStore::SessionStore(SessionSettings settings, Clock clock, QLocale locale)
    : m_settings(std::move(settings)),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })),
      m_locale(std::move(locale)) {}

QString SessionStore::sessionsFilePath() const {
    return joinPath(m_settings.templateDir ? m_settings.templateDir() : QString(),
                    QString(kSessionsFileName));
}

const QStringList& SessionStore::loadSessionValues(const QString& name, bool force) {
    if (!force && name == m_currentUserName) {
        return m_values;
    }
    const inifile::IniFile ini(sessionsFilePath());
    m_values.clear();
    for (const QString& key : ini.keys(name)) {
        m_values.append(key + u'=' + ini.readString(name, key, QString()));
    }
    return m_values;
}

QString SessionStore::value(const QString& name) const {
    for (const QString& line : m_values) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0 && QStringView(line).first(eq).compare(name, Qt::CaseInsensitive) == 0) {
            return line.sliced(eq + 1);
        }
    }
    return {};
}

int SessionStore::sessionTimeoutMinutes() const {
    const QString text =
        m_settings.sessionTimeoutMinutes ? m_settings.sessionTimeoutMinutes() : QString();
    bool ok = false;
    const int minutes = text.toInt(&ok, 10);
    if (!ok) {
        throw SettingsError(QString(kBadTimeout).arg(text, kTimeoutSetting));
    }
    return minutes;
}

bool SessionStore::validateSession(const SessionRequest& request, const QString& userName,
                                   const QString& sessionId) {
    loadSessionValues(userName, true);
    const QString storedId = value(kSession);
    // A time that cannot be read (edited, missing, or written under another locale) cannot
    // show the session is still fresh: it does not validate.
    const std::optional<QDateTime> lastUse = parseDateTime(value(kLastUsedDate));
    if (request.userAgent != value(kUserAgent)) {
        return false;
    }
    if (request.forwardedFor != value(kForwardedFor)) {
        return false;
    }
    // A name without a record has an empty id, which must not match an empty sessionId.
    if (sessionId.isEmpty() || sessionId != storedId || !lastUse) {
        return false;
    }
    const qint64 minutes = sessionTimeoutMinutes();
    const QDateTime expiry = lastUse->addSecs(minutes * kSecondsPerMinute);
    if (!(m_clock() < expiry)) {
        return false;
    }
    // The text keeps whole seconds: within the second of the last refresh the file already
    // holds it, and a busy gallery need not rewrite the file for every picture.
    const QString usedNow = dateTimeText(m_clock());
    if (usedNow != value(kLastUsedDate)) {
        inifile::IniFile ini(sessionsFilePath());
        ini.writeString(userName, kLastUsedDate, usedNow);
        saveOrThrow(ini);
    }
    return true;
}

std::optional<QDateTime> SessionStore::parseDateTime(const QString& text) const {
    if (text.isEmpty() || text != m_parsedText) {
        m_parsedText = text;
        m_parsed = parseSessionDateTime(text, m_locale);
    }
    return m_parsed;
}

bool SessionStore::sessionIdMatches(const QString& userName, const QString& sessionId) {
    // An empty name would keep the values of whoever was loaded last.
    if (userName.isEmpty()) {
        return false;
    }
    loadSessionValues(userName, false);
    return !sessionId.isEmpty() && sessionId == value(kSession);
}

QString SessionStore::startSession(const QString& name, const SessionRequest& request) {
    inifile::IniFile ini(sessionsFilePath());
    const QString id = newSessionId();
    ini.writeString(name, kSession, id);
    ini.writeString(name, kPrevLoginDate, ini.readString(name, kLoginDate, kNever));
    ini.writeString(name, kLoginDate, dateTimeText(m_clock()));
    ini.writeString(name, kLastUsedDate, dateTimeText(m_clock()));
    bool ok = false;
    qint64 logins = ini.readString(name, kTotalLogins, QString()).toLongLong(&ok);
    if (!ok) {
        logins = 0;
    }
    if (logins < std::numeric_limits<qint64>::max()) {
        ++logins;
    }
    ini.writeString(name, kTotalLogins, QString::number(logins));
    ini.writeString(name, kUserAgent, request.userAgent);
    ini.writeString(name, kForwardedFor, request.forwardedFor);
    saveOrThrow(ini);
    return id;
}

QString SessionStore::newSessionId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString SessionStore::dateTimeText(const QDateTime& when) const {
    return formatSessionDateTime(when, m_locale);
}

}  // namespace korvale::accounts
