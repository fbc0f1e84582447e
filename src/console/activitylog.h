#pragma once

#include <QString>
#include <QStringView>

class QDateTime;

namespace korvale::console {

// Where the program's reports go: the activity display and, when it is on, the log file. The
// server's handlers, the accounts and the console write through this, so they need not know
// the display; tests give a stand-in that keeps the lines.
class ActivityLog {
public:
    virtual ~ActivityLog() = default;

    // One line as it is.
    virtual void display(const QString& text) = 0;
    // A line for the display only: it never reaches the log file.
    virtual void show(const QString& text) = 0;

    // A failure of the program: "**** text ****".
    void failure(const QString& text) { display(failureLine(text)); }
    // A line about a client's request: "[HH:MM:SS peer] text".
    void request(QStringView peer, QStringView text);

    static QString failureLine(QStringView text);
    static QString requestLine(QStringView time, QStringView peer, QStringView text);

protected:
    ActivityLog() = default;
    ActivityLog(const ActivityLog&) = default;
    ActivityLog& operator=(const ActivityLog&) = default;
};

// "HH:NN:SS" of the local time, as the request lines show it.
QString displayTime(const QDateTime& when);
// The same for now. The text is made once a second: the local time costs a look at the time
// zone, which a busy server would otherwise pay on every request.
QString currentDisplayTime();

}  // namespace korvale::console
