/*
 * Keeps the activity lines in memory and copies them to a log file while the log is open.
 * display() escapes a line and appends it under m_lock, trimming the oldest lines and emitting
 * lineAppended, then writes it to the log; show() skips the log. Each write adds to a byte count,
 * and passing the limit rotates the file to "<log>.1". Opening the log writes a stamped opening
 * line. reopenActivityLog serves SIGHUP.
 */
#include "console/activitydisplay.h"

#include "platform/text/controlchars.h"

#include <QDateTime>
#include <QMutexLocker>

namespace korvale::console {

namespace {
const QString kUnableToOpen = QStringLiteral("*** Unable to open log file ***");
}

ActivityDisplay::ActivityDisplay(QString logFileName, QObject* parent)
    : QObject(parent),
      m_logFileName(std::move(logFileName)),
      m_clock([] { return QDateTime::currentDateTime(); }) {}

ActivityDisplay::~ActivityDisplay() = default;

void ActivityDisplay::setClock(std::function<QDateTime()> clock) {
    m_clock = std::move(clock);
}

QString ActivityDisplay::logStamp() const {
    return m_clock().toString(QStringLiteral("HH:mm:ss yyyy/MM/dd"));
}

// Lines carry names and paths from requests: their control characters are written visibly, so
// that no request can end a line and add one of its own to the display or the log.
void ActivityDisplay::display(const QString& msg) {
    const QString line = escapeControlCharacters(msg);
    QMutexLocker locker(&m_lock);
    if (appendLine(line) && m_logFileOpened) {
        writeLogLine(line);
    }
}

void ActivityDisplay::show(const QString& msg) {
    const QString line = escapeControlCharacters(msg);
    QMutexLocker locker(&m_lock);
    appendLine(line);
}

bool ActivityDisplay::appendLine(const QString& msg) {
    if (m_destroying) {
        return false;
    }
    // The check comes before the append: at 201 lines, the next line removes 50 and leaves 152.
    if (m_lines.size() > kMaxLines) {
        m_lines.remove(0, kTrimLines);
        Q_EMIT linesRemoved(kTrimLines);
    }
    m_lines.append(msg);
    Q_EMIT lineAppended(msg);
    return true;
}

void ActivityDisplay::writeLogLine(const QString& line) {
    const QByteArray bytes = line.toUtf8() + "\r\n";
    // On a failed write, the error line goes to the display only and m_logSize stays as it was.
    // unsetError lets the next line try the file again.
    if (m_logFile.write(bytes) != bytes.size() || !m_logFile.flush()) {
        const QString failure = QStringLiteral("*** Exception") + QStringLiteral("IOError: ") +
                                m_logFile.errorString() +
                                QStringLiteral(" writing to log file ***");
        m_logFile.unsetError();
        m_lines.append(failure);
        Q_EMIT lineAppended(failure);
        return;
    }
    m_logSize += bytes.size();
    // A limit of zero or less turns rotation off.
    if (m_logSizeLimit > 0 && m_logSize >= m_logSizeLimit) {
        rotateLogFile();
    }
}

bool ActivityDisplay::openLogFile() {
    m_logFile.setFileName(m_logFileName);
    // With the header dump on, the log holds Referers that carry session ids: a new file is
    // owner-only from its first byte, and one made earlier with a wider mode is narrowed.
    constexpr QFileDevice::Permissions kOwnerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The permission argument applies only when open() creates the file; setPermissions below
    // narrows a file that already exists.
    if (!m_logFile.open(QIODevice::WriteOnly | QIODevice::Append, kOwnerOnly)) {
        return false;
    }
    m_logFile.setPermissions(kOwnerOnly);
    const QByteArray opened =
        (QStringLiteral("[") + logStamp() + QStringLiteral(" Log file opened.]\r\n")).toUtf8();
    if (m_logFile.write(opened) == opened.size() && m_logFile.flush()) {
        // The size is read from the file, so the bytes already in an appended file count toward
        // the limit.
        m_logSize = m_logFile.size();
        return true;
    }
    // A file whose opening line could not be written is closed, and the caller is told it is not
    // open.
    m_logFile.close();
    return false;
}

// The full file becomes "<log>.1"; lines go on in a new file.
void ActivityDisplay::rotateLogFile() {
    m_logFile.close();
    const QString previous = m_logFileName + QStringLiteral(".1");
    // The old "<log>.1" is removed first so that the rename can take its name.
    QFile::remove(previous);
    QFile::rename(m_logFileName, previous);
    // If the new file cannot be opened, logging stops and the notice goes to the display alone.
    if (!openLogFile()) {
        m_logFileOpened = false;
        m_lines.append(kUnableToOpen);
        Q_EMIT lineAppended(kUnableToOpen);
    }
}

void ActivityDisplay::openActivityLog() {
    if (m_logFileOpened) {
        return;
    }
    if (openLogFile()) {
        m_logFileOpened = true;
        return;
    }
    // The flag is cleared before display(), so the notice is not sent to the file that failed.
    m_logFileOpened = false;
    display(kUnableToOpen);
}

void ActivityDisplay::reopenActivityLog() {
    {
        // The close and reopen run under the lock, so no display() writes to the file in between.
        // display() is called only after the lock is released, because it takes the same
        // non-recursive mutex.
        QMutexLocker locker(&m_lock);
        if (!m_logFileOpened) {
            return;
        }
        m_logFile.close();
        if (openLogFile()) {
            return;
        }
        m_logFileOpened = false;
    }
    display(kUnableToOpen);
}

void ActivityDisplay::closeActivityLog() {
    if (!m_logFileOpened) {
        return;
    }
    // The flag is cleared first, so no display() line follows the closing line into the file.
    m_logFileOpened = false;
    m_logFile.write(
        (QStringLiteral("[") + logStamp() + QStringLiteral(" Log file Closed.]\r\n")).toUtf8());
    m_logFile.close();
}

bool ActivityDisplay::switchLogFile(bool on) {
    if (on) {
        openActivityLog();
    } else {
        closeActivityLog();
    }
    return m_logFileOpened;
}

void ActivityDisplay::clear() {
    QMutexLocker locker(&m_lock);
    m_lines.clear();
    Q_EMIT cleared();
}

}  // namespace korvale::console
