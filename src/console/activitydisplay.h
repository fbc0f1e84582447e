#pragma once

#include "console/activitylog.h"

#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace korvale::console {

// The activity display and the log file: every report of the program goes through display().
// The window's display and the headless console both listen to lineAppended().
class ActivityDisplay : public QObject, public ActivityLog {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 200;  // a display holding more is trimmed...
    static constexpr int kTrimLines = 50;  // ...by this many of its oldest lines
    // A log file that grows past this many bytes is renamed to "<log>.1" (replacing the one
    // before) and started afresh.
    static constexpr qint64 kMaxLogBytes = 10 * 1024 * 1024;

    explicit ActivityDisplay(QString logFileName, QObject* parent = nullptr);
    ~ActivityDisplay() override;

    // Control characters in `msg` are written escaped (\r, \n, \xNN), here and in show().
    void display(const QString& msg) override;
    // A line for the display only: it never reaches the log file.
    void show(const QString& msg) override;
    const QStringList& lines() const { return m_lines; }

    void openActivityLog();
    void closeActivityLog();
    // Closes and opens the log file again when it is open, so that a file renamed by log
    // rotation is let go and a new one started (SIGHUP).
    void reopenActivityLog();
    void setLogSizeLimit(qint64 bytes) { m_logSizeLimit = bytes; }
    bool logFileOpened() const { return m_logFileOpened; }
    const QString& logFileName() const { return m_logFileName; }

    // Opens or closes the log as the operator asks; returns whether it is open afterwards.
    bool switchLogFile(bool on);
    void clear();

    // Set once the main window is being destroyed: later lines are dropped.
    void setDestroying() { m_destroying = true; }

    // "[HH:NN:SS YYYY/MM/DD" style stamps; the clock is replaceable for tests.
    void setClock(std::function<QDateTime()> clock);

Q_SIGNALS:
    void lineAppended(const QString& line);
    void linesRemoved(int count);  // oldest lines trimmed
    void cleared();

private:
    // Appends under the lock; false when the display is going away.
    bool appendLine(const QString& msg);
    void writeLogLine(const QString& line);
    // Opens the file owner-only and writes the opening line; false when that fails.
    bool openLogFile();
    void rotateLogFile();
    QString logStamp() const;

    QString m_logFileName;
    QFile m_logFile;
    bool m_logFileOpened = false;
    qint64 m_logSize = 0;
    qint64 m_logSizeLimit = kMaxLogBytes;
    bool m_destroying = false;
    QStringList m_lines;
    QMutex m_lock;
    std::function<QDateTime()> m_clock;
};

}  // namespace korvale::console
