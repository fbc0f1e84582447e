/*
 * Tests of ActivityLog's two line formats and of how they reach the screen and the log file
 * through an ActivityDisplay. failureLine frames text with four stars and a space on each side,
 * and requestLine puts "[time peer] " before the text. The last test drives both through the
 * ActivityLog interface of a display, which shows that control characters are escaped after the
 * line is formed.
 */
#include "console/activitylog.h"
#include "console/activitydisplay.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using korvale::console::ActivityDisplay;
using korvale::console::ActivityLog;

TEST(ActivityLog, FailureLinesAreFramedByFourStars) {
    const struct {
        QString text;
        QString line;
    } cases[] = {
        {QStringLiteral("Unable to start server"),
         QStringLiteral("**** Unable to start server ****")},
        {QStringLiteral("Exception: disk full"), QStringLiteral("**** Exception: disk full ****")},
        {QString(), QStringLiteral("****  ****")},
        {QStringLiteral("Port 80 is held by nginx (pid 7)"),
         QStringLiteral("**** Port 80 is held by nginx (pid 7) ****")},
    };
    for (const auto& c : cases) {
        // Empty text still gets both inner spaces, leaving two spaces between the frames.
        EXPECT_EQ(ActivityLog::failureLine(c.text), c.line);
    }
}

TEST(ActivityLog, RequestLinesStartWithTimeAndPeer) {
    const struct {
        QString time;
        QString peer;
        QString text;
        QString line;
    } cases[] = {
        {QStringLiteral("14:03:07"), QStringLiteral("192.168.1.20"),
         QStringLiteral("12: HTTP/1.1 GET /index.html"),
         QStringLiteral("[14:03:07 192.168.1.20] 12: HTTP/1.1 GET /index.html")},
        {QStringLiteral("00:00:00"), QStringLiteral("::1"),
         QStringLiteral(": Document: /srv/a.jpg, Content-Type: image/jpeg"),
         QStringLiteral("[00:00:00 ::1] : Document: /srv/a.jpg, Content-Type: image/jpeg")},
        {QStringLiteral("23:59:59"), QStringLiteral("10.0.0.2"),
         QStringLiteral("authentication failed for /private/"),
         QStringLiteral("[23:59:59 10.0.0.2] authentication failed for /private/")},
    };
    for (const auto& c : cases) {
        // Time and peer go in as given, so an IPv6 peer such as "::1" appears without brackets.
        EXPECT_EQ(ActivityLog::requestLine(c.time, c.peer, c.text), c.line);
    }
}

// Through the display, the framed lines reach the screen and the log file alike, with control
// characters escaped after the framing.
TEST(ActivityLog, DisplayWritesTheFormedLinesToScreenAndLogFile) {
    const QTemporaryDir dir;
    const QString logFile = dir.filePath(QStringLiteral("Korvale.log"));
    {
        ActivityDisplay display(logFile);
        display.openActivityLog();
        // The display is used through an ActivityLog reference, so failure() and request() are
        // called through the base interface.
        ActivityLog& log = display;
        log.failure(QStringLiteral("Bad\nline"));
        log.request(QStringLiteral("127.0.0.1"), QStringLiteral("1: HTTP/1.1 GET /"));
        ASSERT_GE(display.lines().size(), 2);
        // The last two lines are taken from the end, so any lines shown before them do not matter.
        const QStringList shown = display.lines().mid(display.lines().size() - 2);
        // The newline inside the failure text comes out as \n within the frame, keeping it one
        // line.
        EXPECT_EQ(shown.at(0), QStringLiteral("**** Bad\\nline ****"));
        // request() supplies the current time itself, so only the shape of the time is checked.
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral(R"(^\[\d\d:\d\d:\d\d 127\.0\.0\.1\] 1: HTTP/1\.1 GET /$)"))
                        .match(shown.at(1))
                        .hasMatch())
            << shown.at(1).toStdString();
        // Closed inside the scope, so the file is complete before it is read below.
        display.closeActivityLog();
    }
    QFile file(logFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    // Both formed lines reach the file, each ended with CR LF.
    EXPECT_TRUE(written.contains(QStringLiteral("**** Bad\\nline ****\r\n")))
        << written.toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral("127.0.0.1] 1: HTTP/1.1 GET /\r\n")))
        << written.toStdString();
}
