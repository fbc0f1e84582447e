/*
 * Tests of ActivityDisplay, which keeps the on-screen list of activity lines and copies displayed
 * lines to an optional log file. Each test builds a display either on a path inside a
 * QTemporaryDir or on an empty path for screen-only use. Where the log's exact bytes matter, the
 * test fixes the timestamp with setClock. The log must be switched on or opened before display()
 * writes to it, and closing it adds a marker line, so most tests close the log before reading the
 * file back through readAll.
 */
#include "console/activitydisplay.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using korvale::console::ActivityDisplay;

namespace {

// Returns an empty string when the file cannot be opened, so a missing log shows up as a failed
// comparison instead of an error in the helper.
QString readAll(const QString& fileName) {
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A fixed moment, so the opened and closed marker lines can be compared byte for byte; the display
// writes it as "14:03:07 2024/05/01".
QDateTime fixedTime() {
    return QDateTime(QDate(2024, 5, 1), QTime(14, 3, 7));
}

}  // namespace

TEST(ActivityDisplay, KeepsTheLastTwoHundredOfTwoHundredFiftyLines) {
    ActivityDisplay display(QString{});
    for (int i = 1; i <= 250; ++i) {
        display.display(QString::number(i));
    }
    ASSERT_EQ(display.lines().size(), 200);
    EXPECT_EQ(display.lines().first(), QStringLiteral("51"));
    EXPECT_EQ(display.lines().last(), QStringLiteral("250"));
}

TEST(ActivityDisplay, TrimsFiftyOldestWhenOverTwoHundred) {
    ActivityDisplay display(QString{});
    for (int i = 1; i <= 201; ++i) {
        display.display(QString::number(i));
    }
    // Two hundred and one lines are kept untrimmed, so the trim waits until the count passes this.
    EXPECT_EQ(display.lines().size(), 201);
    display.display(QStringLiteral("202"));
    EXPECT_EQ(display.lines().size(), 152);
    EXPECT_EQ(display.lines().first(), QStringLiteral("51"));
}

TEST(ActivityDisplay, LogFileGetsOpenedAndClosedLinesAroundDisplayedLines) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("Korvale.log"));
    ActivityDisplay display(log);
    display.setClock(fixedTime);
    // Shown only: the log is not open yet, so "before" never reaches the file.
    display.display(QStringLiteral("before"));
    EXPECT_TRUE(display.switchLogFile(true));
    // A second open of an already open log adds no second "opened" marker; the expected file below
    // holds just one.
    display.openActivityLog();  // already open: writes nothing
    display.display(QStringLiteral("during"));
    // switchLogFile returns the resulting state, so switching off gives false after the "Closed"
    // marker is written.
    EXPECT_FALSE(display.switchLogFile(false));
    display.display(QStringLiteral("after"));
    // The file ends each line with CR LF, while the display keeps all three lines whatever the
    // log's state was.
    EXPECT_EQ(readAll(log), QStringLiteral("[14:03:07 2024/05/01 Log file opened.]\r\nduring\r\n"
                                           "[14:03:07 2024/05/01 Log file Closed.]\r\n"));
    EXPECT_EQ(display.lines(), QStringList({QStringLiteral("before"), QStringLiteral("during"),
                                            QStringLiteral("after")}));
}

// A line with line ends and other control characters stays one line, in the display and the log.
TEST(ActivityDisplay, ControlCharactersAreWrittenEscaped) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("Korvale.log"));
    ActivityDisplay display(log);
    display.setClock(fixedTime);
    ASSERT_TRUE(display.switchLogFile(true));
    // The text holds a CR LF, a bracketed timestamp and an ESC sequence; escaped, it stays one
    // line, so it cannot pass for a separate timestamped entry on screen or in the file.
    display.display(QStringLiteral("user \"eve\r\n[14:03:07] forged\x1b[2J\""));
    // show() puts a line on screen only, which is why the log below has no "shown" line; a tab
    // becomes \x09, while LF keeps its short form \n.
    display.show(QStringLiteral("shown\tonly\n"));
    const QString escaped = QStringLiteral("user \"eve\\r\\n[14:03:07] forged\\x1b[2J\"");
    EXPECT_EQ(display.lines(), QStringList({escaped, QStringLiteral("shown\\x09only\\n")}));
    display.switchLogFile(false);
    EXPECT_EQ(readAll(log), QStringLiteral("[14:03:07 2024/05/01 Log file opened.]\r\n") + escaped +
                                QStringLiteral("\r\n[14:03:07 2024/05/01 Log file Closed.]\r\n"));
}

// An upload name with a right-to-left override or zero-width characters reads as it is, in the
// display and the log.
TEST(ActivityDisplay, FormatCharactersAreWrittenEscaped) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("Korvale.log"));
    ActivityDisplay display(log);
    display.setClock(fixedTime);
    ASSERT_TRUE(display.switchLogFile(true));
    display.display(u"Upload photo\u202Egpj.exe for an\u200Bna"_qs);
    const QString escaped = QStringLiteral("Upload photo\\u202egpj.exe for an\\u200bna");
    EXPECT_EQ(display.lines(), QStringList({escaped}));
    display.switchLogFile(false);
    EXPECT_TRUE(readAll(log).contains(escaped)) << readAll(log).toStdString();
}

TEST(ActivityDisplay, LogAppendsToAnExistingFile) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("Korvale.log"));
    {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old line\r\n");
    }
    ActivityDisplay display(log);
    display.setClock(fixedTime);
    display.openActivityLog();
    display.closeActivityLog();
    // The log is opened for appending: the old line stays and the opened marker follows it
    // directly.
    EXPECT_TRUE(readAll(log).startsWith(QStringLiteral("old line\r\n[14:03:07")));
}

TEST(ActivityDisplay, UnopenableLogIsReportedAndSwitchStaysOff) {
    QTemporaryDir dir;
    // A folder where the file should be cannot be opened for writing, even by root.
    const QString log = dir.filePath(QStringLiteral("Korvale.log"));
    // A folder at the log's path makes every open for writing fail.
    ASSERT_TRUE(QDir().mkpath(log));
    ActivityDisplay display(log);
    // A failed open returns false, leaves the switch off and shows one framed failure line.
    EXPECT_FALSE(display.switchLogFile(true));
    EXPECT_FALSE(display.logFileOpened());
    EXPECT_EQ(display.lines(), QStringList{QStringLiteral("*** Unable to open log file ***")});
}

TEST(ActivityDisplay, ClearEmptiesTheDisplayButNotTheLog) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("Korvale.log"));
    ActivityDisplay display(log);
    display.openActivityLog();
    display.display(QStringLiteral("kept in the log"));
    // The spy is attached after the display call, so it counts only the clear() below.
    QSignalSpy cleared(&display, &ActivityDisplay::cleared);
    display.clear();
    EXPECT_TRUE(display.lines().isEmpty());
    EXPECT_EQ(cleared.count(), 1);
    // clear() empties only the screen list; what the log already holds stays.
    EXPECT_TRUE(readAll(log).contains(QStringLiteral("kept in the log")));
}

// Past its size limit the log becomes "<log>.1" (one previous file kept) and starts afresh;
// every file stays owner-only, and no line is lost across the turn.
TEST(ActivityDisplay, LogRotatesAtItsSizeLimit) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("Korvale.log"));
    ActivityDisplay display(log);
    display.setClock(fixedTime);
    // Each entry is 9 characters of "line NNN " plus 40 x's plus CR LF, 51 bytes in all. Fifty of
    // them, about 2550 bytes, pass a 1000-byte limit more than once.
    display.setLogSizeLimit(1000);
    display.openActivityLog();
    for (int i = 0; i < 50; ++i) {
        display.display(QStringLiteral("line %1 ").arg(i, 3, 10, QLatin1Char('0')) +
                        QString(40, QLatin1Char('x')));
    }
    const QString previous = log + QStringLiteral(".1");
    // Although the log turns more than once, only one previous file is kept.
    EXPECT_FALSE(QFile::exists(log + QStringLiteral(".2")));
    for (const QString& file : {log, previous}) {
        // Both the current file and the turned one stay readable and writable by the owner only.
        EXPECT_EQ(QFile::permissions(file), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadUser | QFileDevice::WriteUser)
            << file.toStdString();
        // A file may pass the limit by at most one entry: 1000 plus 60 leaves room for a 51-byte
        // line.
        EXPECT_LT(QFileInfo(file).size(), 1000 + 60) << file.toStdString();
    }
    const QString current = readAll(log);
    // The new file opens with its own marker.
    EXPECT_TRUE(current.startsWith(QStringLiteral("[14:03:07 2024/05/01 Log file opened.]")));
    EXPECT_TRUE(current.contains(QStringLiteral("line 049")));
    // The line before the newest file's first one is the last of the previous file.
    const qsizetype firstLine = current.indexOf(QStringLiteral("line "));
    // "line " is five characters, so the three digits of the current file's first entry start at
    // firstLine + 5.
    const int first = current.mid(firstLine + 5, 3).toInt();
    // Line first - 1 must be in the previous file, which shows no entry fell between the two
    // files.
    EXPECT_TRUE(readAll(previous).contains(
        QStringLiteral("line %1 ").arg(first - 1, 3, 10, QLatin1Char('0'))));
}

// After a log rotation tool moved the file away, reopening starts a new one at the old name.
TEST(ActivityDisplay, ReopenStartsANewFileAfterItWasMoved) {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("Korvale.log"));
    ActivityDisplay display(log);
    display.openActivityLog();
    display.display(QStringLiteral("before"));
    // The rename leaves the display writing through its open handle, so the next line still
    // reaches the moved file.
    ASSERT_TRUE(QFile::rename(log, log + QStringLiteral(".moved")));
    display.display(QStringLiteral("still the old file"));
    // Reopening drops that handle and creates a new file at the original name.
    display.reopenActivityLog();
    display.display(QStringLiteral("after"));
    EXPECT_TRUE(readAll(log + QStringLiteral(".moved")).contains(QStringLiteral("old file")));
    EXPECT_TRUE(readAll(log).contains(QStringLiteral("after")));
    EXPECT_FALSE(readAll(log).contains(QStringLiteral("before")));
    // The new file gets owner-only read access, like a freshly opened log.
    EXPECT_EQ(QFile::permissions(log) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}
