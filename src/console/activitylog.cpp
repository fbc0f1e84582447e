/*
 * Builds the fixed-format lines of the activity log and keeps a cached clock text for each thread.
 * request() stamps a line with the current second and hands it to the subclass's display(), so it
 * goes to the log file as well as the display.
 */
#include "console/activitylog.h"

#include <QDateTime>

namespace korvale::console {

namespace {
constexpr QLatin1StringView kFailureMark("****");
}

void ActivityLog::request(QStringView peer, QStringView text) {
    display(requestLine(currentDisplayTime(), peer, text));
}

QString ActivityLog::failureLine(QStringView text) {
    QString line;
    // The reserve covers the text plus a mark and a space on each side.
    line.reserve(text.size() + 2 * (kFailureMark.size() + 1));
    line.append(kFailureMark).append(QLatin1Char(' ')).append(text).append(QLatin1Char(' '));
    line.append(kFailureMark);
    return line;
}

QString ActivityLog::requestLine(QStringView time, QStringView peer, QStringView text) {
    QString line;
    line.reserve(time.size() + peer.size() + text.size() + 4);
    line.append(QLatin1Char('['))
        .append(time)
        .append(QLatin1Char(' '))
        .append(peer)
        .append(QLatin1String("] "))
        .append(text);
    return line;
}

QString displayTime(const QDateTime& when) {
    return when.toString(QStringLiteral("HH:mm:ss"));
}

QString currentDisplayTime() {
    // Each thread keeps its own cached second and text, so no lock is needed. The value -1 forces
    // a format on the first call.
    thread_local qint64 second = -1;
    thread_local QString text;
    const qint64 now = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (now != second) {
        second = now;
        text = displayTime(QDateTime::currentDateTime());
    }
    return text;
}

}  // namespace korvale::console
