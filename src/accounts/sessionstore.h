#pragma once

#include "accounts/sessionrequest.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace korvale::console {
class ActivityLog;
}
namespace korvale::inifile {
class IniFile;
}

namespace korvale::accounts {

inline constexpr QLatin1StringView kSessionsFileName("Sessions.ini");

// How long a refreshed "lastUsedDate" may wait in memory before it is written: what a crash
// can lose. A second is the resolution of the time text itself, and during an upload burst it
// turns a rewrite (with its fsync) per checked request into one a second.
inline constexpr std::chrono::milliseconds kSessionWriteBehind{1000};

// The session time-out as its setting was read: whole minutes, or none when the text is not a
// whole number (the text then names the value in the error).
struct SessionTimeoutValue {
    std::optional<int> minutes;
    QString text;
};

// The two settings the store reads, each at its moment of use, and who the users are.
struct SessionSettings {
    std::function<QString()> templateDir;  // the template folder
    std::function<SessionTimeoutValue()> sessionTimeout;
    // Whether a record's name is a user's; records of other names are dropped when the file is
    // read. Unset, every record is kept.
    std::function<bool(const QString& name)> isUser = {};
};

// Session records in "Sessions.ini" (one section per user name) and the in-memory session
// values of the user loaded last. A record is found by its name as a user is (userNameKey:
// NFC and full case folding, nothing trimmed), so a name the users table tells apart never
// shares another's record. Memory holds one record per user: when the file is read, records
// of names that are not users and later records of a name already seen are dropped, and the
// file is written back without them (behind, as a refresh is). Every operation sees the file as it
// is on disk: it is read again whenever its size, modification time (to the nanosecond) or
// inode changed, so repeated requests cost a lookup; a change found there wins over refreshes
// not yet written. Logins and log-outs rewrite the file at once, atomically and owner-only
// (0600). A refresh of "lastUsedDate" is kept in memory and written behind, whole and
// atomically too: kSessionWriteBehind after it (no more often while refreshes go on), on a
// thread of the store's own so the event loop never waits for the disk, one write at a time;
// and at flush(), which the owner calls when the server stops, and at destruction. Without an
// event loop on the thread (a plain test) refreshes wait for flush().
//
// Throws SessionFileError ("Unable to write to <file>") when the file cannot be written, and
// SettingsError when the time-out setting is not a decimal integer (when a check comes to it).
class SessionStore {
public:
    using Clock = std::function<QDateTime()>;

    // `clock` defaults to the current local time; `locale` sets the date and time format.
    explicit SessionStore(SessionSettings settings, Clock clock = {},
                          QLocale locale = QLocale::system());
    // Writes what is owed (flush()).
    ~SessionStore();
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // Replaces kSessionWriteBehind (tests lengthen it to see what only flush() writes).
    void setWriteBehind(std::chrono::milliseconds delay);
    // Waits for a write under way, then writes the refreshes not yet written, on this thread.
    // A failure is reported as a refresh's is.
    void flush();

    // Where a line for the activity display goes (a refresh of "lastUsedDate" that could not
    // be saved).
    void setActivityLog(console::ActivityLog& log) { m_log = &log; }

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
    // "lastUsedDate" becomes now in the record, written behind (the loaded list keeps its old
    // value). A failed validation changes nothing.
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
    // Removes the record of `name` (letter case ignored), a log-out: written at once, as a
    // login is. Nothing is written when there is no such record.
    void endSession(const QString& name);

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
    // Saves the file now as a login does, after any write under way; throws SessionFileError.
    void saveAtOnce(inifile::IniFile& ini);

    // How a write on the writer thread ended.
    struct WriteOutcome {
        FileStamp stamp;         // of the file written
        QString failure;         // empty when written
        bool overtaken = false;  // the file changed on disk meanwhile; nothing was written
    };
    // A refresh is in memory: a write behind is due.
    void refreshed();
    // The timer's turn: hands a copy of the records to the writer thread.
    void writeBehind();
    // Takes the outcome of the write under way, if any, waiting for it.
    void finishWrite();
    void reportRefreshFailure(const QString& failure);

    // The stored date-time text read back; the last one is remembered, since a session's
    // "lastUsedDate" changes at most once a second while the locale's parser is slow.
    std::optional<QDateTime> parseDateTime(const QString& text) const;

    int sessionTimeoutMinutes() const;

    // Drops the records of the file just read that are not users' or repeat a name, and
    // indexes the rest by userNameKey().
    void indexRecords();
    // The section that holds the record of `name`, in the file as it is now; empty when none.
    QString recordOf(const QString& name);

    SessionSettings m_settings;
    Clock m_clock;
    QLocale m_locale;
    QStringList m_values;
    QString m_currentUserName;
    mutable QString m_parsedText;
    mutable std::optional<QDateTime> m_parsed;
    std::unique_ptr<inifile::IniFile> m_file;
    QHash<QString, QString> m_records;  // userNameKey() -> section name in m_file
    FileStamp m_stamp;
    bool m_refreshFailureReported = false;
    console::ActivityLog* m_log = nullptr;

    bool m_unwritten = false;  // memory holds refreshes the file does not
    QTimer m_writeTimer;
    QObject m_loopSide;  // what the writer thread reports to, on the store's thread
    std::future<WriteOutcome> m_writing;
    // One thread: never two writes at once. Last, so its thread ends before the rest goes.
    QThreadPool m_writer;
};

}  // namespace korvale::accounts
