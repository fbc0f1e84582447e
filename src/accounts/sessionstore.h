#pragma once

#include "accounts/sessionrequest.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace korvale::inifile {
class IniFile;
}

namespace korvale::accounts {

inline constexpr QLatin1StringView kSessionsFileName("Sessions.ini");

// The two settings the store reads, each at its moment of use.
struct SessionSettings {
    std::function<QString()> templateDir;            // the template folder
    std::function<QString()> sessionTimeoutMinutes;  // as text, e.g. "4"
};

// Session records in "Sessions.ini" (one section per user name, names ignoring letter case)
// and the in-memory session values of the user loaded last. Every operation sees the file as it
// is on disk: it is read again whenever its size, modification time (to the nanosecond) or
// inode changed, so repeated requests cost a lookup. Every change rewrites it atomically and
// owner-only (0600).
//
// Throws SessionFileError ("Unable to write to <file>") when the file cannot be written, and
// SettingsError when the time-out setting is not a decimal integer.
class SessionStore {
public:
    using Clock = std::function<QDateTime()>;

    // `clock` defaults to the current local time; `locale` sets the date and time format.
    explicit SessionStore(SessionSettings settings, Clock clock = {},
                          QLocale locale = QLocale::system());
    ~SessionStore();

    // Where a line for the activity display goes (a refresh of "lastUsedDate" that could not
    // be saved).
    void setReport(std::function<void(const QString&)> report) { m_report = std::move(report); }

    QString sessionsFilePath() const;

    // Unless `force` is false and `name` equals currentUserName(), the
    // values become those of section `name`, one "name=value" line each in file order (none
    // when the section does not exist). Returns the values.
    const QStringList& loadSessionValues(const QString& name, bool force);
    // The session values of the user loaded last.
    const QStringList& currentUserVariables() const { return m_values; }
    // Always empty: nothing sets it, so a load that is not forced reads the file for every
    // non-empty name.
    const QString& currentUserName() const { return m_currentUserName; }
    // A value of the loaded list by name (letter case ignored); empty when missing.
    QString value(const QString& name) const;

    // Loads the record of `userName` (forced), then requires, in this order, the same
    // User-Agent, the same X-Forwarded-For, a non-empty `sessionId` equal to the stored session id,
    // and now not before last use and strictly before last use + time-out. On success
    // "lastUsedDate" becomes now in the file (the loaded list keeps its old value). A failed
    // validation writes nothing.
    bool validateSession(const SessionRequest& request, const QString& userName,
                         const QString& sessionId);

    // A lighter check of the id alone: a load that is not forced, then the
    // stored id must equal a non-empty `sessionId`. An empty `userName` is refused (the load would
    // keep the values of the user loaded last).
    bool sessionIdMatches(const QString& userName, const QString& sessionId);

    // Writes a fresh session record for `name` as a login does: "session", "prevLoginDate"
    // (the old "loginDate" or "never"), "loginDate", "lastUsedDate", "totalLogins" (+1),
    // "User-Agent", "X-Forwarded-For", in one atomic rewrite. Returns the new session id.
    QString startSession(const QString& name, const SessionRequest& request);

    // A random UUID, 36 upper-case characters without braces.
    static QString newSessionId();

    QDateTime now() const { return m_clock(); }
    QString dateTimeText(const QDateTime& when) const;

private:
    // What identifies a version of the file on disk.
    struct FileStamp {
        bool exists = false;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        quint64 inode = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp stampOf(const QString& path);
    // The file as it is on disk now, read again only when it changed.
    inifile::IniFile& file();
    // Saves `ini`; false with `failure` when that failed (the next use reads the file again).
    bool save(inifile::IniFile& ini, QString* failure);

    // The stored date-time text read back; the last one is remembered, since a session's
    // "lastUsedDate" changes at most once a second while the locale's parser is slow.
    std::optional<QDateTime> parseDateTime(const QString& text) const;

    int sessionTimeoutMinutes() const;

    SessionSettings m_settings;
    Clock m_clock;
    QLocale m_locale;
    QStringList m_values;
    QString m_currentUserName;
    mutable QString m_parsedText;
    mutable std::optional<QDateTime> m_parsed;
    std::unique_ptr<inifile::IniFile> m_file;
    FileStamp m_stamp;
    bool m_refreshFailureReported = false;
    std::function<void(const QString&)> m_report;
};

}  // namespace korvale::accounts
