#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringEncoder>

#include <cstdio>

namespace korvale::console {
class ActivityDisplay;
}

namespace korvale::app {

// The activity display of a run without a window: every line goes to standard output. Lines
// are gathered and written when the event loop is about to wait, so a busy server does not
// pay a system call for each line.
class HeadlessConsole : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kFlushBytes = 64 * 1024;

    HeadlessConsole(console::ActivityDisplay& display, std::FILE* out, QObject* parent = nullptr);
    ~HeadlessConsole() override;

    void flush();

private:
    void append(const QString& line);

    std::FILE* m_out;
    QByteArray m_pending;
    QStringEncoder m_utf8{QStringEncoder::Utf8};
};

}  // namespace korvale::app
