#include "accounts/sessionstore.h"

#include "accounts/accountserrors.h"
#include "accounts/sessiontime.h"
#include "accounts/username.h"
#include "console/activitylog.h"
#include "platform/inifile/atomicfile.h"
#include "platform/inifile/inifile.h"
#include "platform/text/paths.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QUuid>

#include <sys/stat.h>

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

}  // namespace

SessionStore::SessionStore(SessionSettings settings, Clock clock, QLocale locale)
    : m_settings(std::move(settings)),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })),
      m_locale(std::move(locale)) {
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(kSessionWriteBehind);
    QObject::connect(&m_writeTimer, &QTimer::timeout, &m_loopSide, [this] { writeBehind(); });
    m_writer.setMaxThreadCount(1);
}

SessionStore::~SessionStore() {
    flush();
}

void SessionStore::setWriteBehind(std::chrono::milliseconds delay) {
    m_writeTimer.setInterval(delay);
}

SessionStore::FileStamp SessionStore::stampOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return {};
    }
    return FileStamp{true, static_cast<qint64>(st.st_size),
                     static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                     static_cast<quint64>(st.st_ino)};
}

inifile::IniFile& SessionStore::file() {
    const QString path = sessionsFilePath();
    if (m_file && m_file->fileName() != path) {
        flush();  // the refreshes owed to the file of the old template folder go there
        m_file.reset();
    }
    FileStamp stamp = stampOf(path);
    if (m_file && m_writing.valid()) {
        if (stamp == m_stamp) {
            return *m_file;  // the writer has not put its file in place yet
        }
        // Our own file just put in place (the writer is all but done), or a change by hand,
        // which the writer yields to: its outcome tells which.
        finishWrite();
        stamp = stampOf(path);
    }
    if (!m_file || !(stamp == m_stamp)) {
        // Changed on disk (by hand): that wins over refreshes not written yet.
        m_file = std::make_unique<inifile::IniFile>(path);
        m_stamp = stamp;
        m_unwritten = false;
        indexRecords();
    }
    return *m_file;
}

void SessionStore::indexRecords() {
    m_records.clear();
    const qsizetype dropped = m_file->keepSections([this](const QString& section) {
        if (m_settings.isUser && !m_settings.isUser(section)) {
            return false;
        }
        const QString key = userNameKey(section);
        if (m_records.contains(key)) {
            return false;
        }
        m_records.insert(key, section);
        return true;
    });
    if (dropped > 0) {
        refreshed();
    }
}

QString SessionStore::recordOf(const QString& name) {
    file();
    return m_records.value(userNameKey(name));
}

bool SessionStore::save(inifile::IniFile& ini, QString* failure) {
    if (!ini.save(true)) {
        *failure = QString(kUnableToWrite).arg(ini.fileName());
        if (!ini.errorString().isEmpty()) {
            *failure += QStringLiteral(": ") + ini.errorString();
        }
        m_file.reset();  // holds a change the disk does not: read the file again next time
        return false;
    }
    m_stamp = stampOf(ini.fileName());
    m_unwritten = false;  // the refreshes in memory went with it
    return true;
}

void SessionStore::saveAtOnce(inifile::IniFile& ini) {
    QString failure;
    if (!save(ini, &failure)) {
        throw SessionFileError(QString(kUnableToWrite).arg(sessionsFilePath()));
    }
}

void SessionStore::refreshed() {
    m_unwritten = true;
    // Without an event loop nothing would ever fire: flush() writes then.
    if (!m_writeTimer.isActive() && !m_writing.valid() &&
        QAbstractEventDispatcher::instance(QThread::currentThread())) {
        m_writeTimer.start();
    }
}

void SessionStore::writeBehind() {
    if (!m_unwritten || !m_file || m_writing.valid()) {
        return;
    }
    const QString path = m_file->fileName();
    if (!(stampOf(path) == m_stamp) || path != sessionsFilePath()) {
        file();  // a change on disk wins; a new template folder gets its own file
        return;
    }
    m_unwritten = false;
    auto promise = std::make_shared<std::promise<WriteOutcome>>();
    m_writing = promise->get_future();
    const FileStamp expected = m_stamp;
    // The copy shares the records with the store's own until the loop changes one: the loop
    // pays for that, the writer for turning them into bytes.
    const std::shared_ptr<const inifile::IniFile> copy = m_file->snapshot();
    m_writer.start([promise, path, expected, copy, loopSide = &m_loopSide, this] {
        WriteOutcome outcome;
        QString error;
        if (inifile::writeFileAtomically(path, copy->toBytes(), true, &error, [&] {
                outcome.overtaken = !(stampOf(path) == expected);
                return !outcome.overtaken;
            })) {
            outcome.stamp = stampOf(path);
        } else if (!outcome.overtaken) {
            outcome.failure = QString(kUnableToWrite).arg(path);
            if (!error.isEmpty()) {
                outcome.failure += QStringLiteral(": ") + error;
            }
        }
        // Told before the outcome is set: once it is, the store may go, and its loop side.
        QMetaObject::invokeMethod(
            loopSide,
            [this] {
                finishWrite();
                if (m_unwritten) {
                    refreshed();
                }
            },
            Qt::QueuedConnection);
        promise->set_value(std::move(outcome));
    });
}

void SessionStore::finishWrite() {
    if (!m_writing.valid()) {
        return;
    }
    const WriteOutcome outcome = m_writing.get();
    if (outcome.overtaken || !outcome.failure.isEmpty()) {
        // Read the file again next time: what is on disk now wins, as after a failed save.
        m_file.reset();
        m_unwritten = false;
        if (!outcome.overtaken) {
            reportRefreshFailure(outcome.failure);
        }
    } else {
        m_stamp = outcome.stamp;
        m_refreshFailureReported = false;
    }
}

void SessionStore::flush() {
    m_writeTimer.stop();
    finishWrite();
    if (!m_unwritten || !m_file) {
        return;
    }
    if (!(stampOf(m_file->fileName()) == m_stamp)) {
        m_file.reset();  // a change on disk wins
        m_unwritten = false;
        return;
    }
    QString failure;
    if (save(*m_file, &failure)) {
        m_refreshFailureReported = false;
    } else {
        m_unwritten = false;
        reportRefreshFailure(failure);
    }
}

void SessionStore::reportRefreshFailure(const QString& failure) {
    if (m_refreshFailureReported) {
        return;
    }
    m_refreshFailureReported = true;
    if (m_log != nullptr) {
        m_log->display(failure + QStringLiteral(" (sessions stay valid)"));
    }
}

QString SessionStore::sessionsFilePath() const {
    return joinPath(m_settings.templateDir ? m_settings.templateDir() : QString(),
                    QString(kSessionsFileName));
}

const QStringList& SessionStore::loadSessionValues(const QString& name, bool force) {
    if (!force && name == m_currentUserName) {
        return m_values;
    }
    const QString section = recordOf(name);
    m_values.clear();
    if (section.isEmpty()) {
        return m_values;
    }
    for (const auto& [key, value] : m_file->values(section)) {
        m_values.append(key + u'=' + value);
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
    const SessionTimeoutValue timeout =
        m_settings.sessionTimeout ? m_settings.sessionTimeout() : SessionTimeoutValue{};
    if (!timeout.minutes) {
        throw SettingsError(QString(kBadTimeout).arg(timeout.text, kTimeoutSetting));
    }
    return *timeout.minutes;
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
    const QDateTime now = m_clock();
    // The store writes only times already past: a later one was put in the file by hand and
    // would keep the session alive for as long as it lies ahead.
    if (!(now < expiry) || now < *lastUse) {
        return false;
    }
    // The text keeps whole seconds: within the second of the last refresh the file already
    // holds it, and a busy gallery need not rewrite the file for every picture.
    const QString usedNow = dateTimeText(now);
    if (usedNow != value(kLastUsedDate)) {
        // The check itself passed: a refresh that cannot be saved (a full disk) costs the
        // session at most its time-out, while refusing would refuse every gated request.
        const QString section = recordOf(userName);
        if (!section.isEmpty()) {
            m_file->writeString(section, kLastUsedDate, usedNow);
            refreshed();
        }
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
    // After the write under way, so that this one, carrying every refresh, is the last.
    finishWrite();
    QString section = recordOf(name);
    if (section.isEmpty()) {
        section = name;
        m_records.insert(userNameKey(name), section);
    }
    inifile::IniFile& ini = *m_file;
    const QString id = newSessionId();
    ini.writeString(section, kSession, id);
    ini.writeString(section, kPrevLoginDate, ini.readString(section, kLoginDate, kNever));
    ini.writeString(section, kLoginDate, dateTimeText(m_clock()));
    ini.writeString(section, kLastUsedDate, dateTimeText(m_clock()));
    bool ok = false;
    qint64 logins = ini.readString(section, kTotalLogins, QString()).toLongLong(&ok);
    if (!ok) {
        logins = 0;
    }
    if (logins < std::numeric_limits<qint64>::max()) {
        ++logins;
    }
    ini.writeString(section, kTotalLogins, QString::number(logins));
    ini.writeString(section, kUserAgent, request.userAgent);
    ini.writeString(section, kForwardedFor, request.forwardedFor);
    saveAtOnce(ini);
    return id;
}

void SessionStore::endSession(const QString& name) {
    finishWrite();
    const QString section = recordOf(name);
    if (section.isEmpty()) {
        return;
    }
    m_records.remove(userNameKey(name));
    m_file->eraseSection(section);
    saveAtOnce(*m_file);
}

QString SessionStore::newSessionId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString SessionStore::dateTimeText(const QDateTime& when) const {
    return formatSessionDateTime(when, m_locale);
}

}  // namespace korvale::accounts
