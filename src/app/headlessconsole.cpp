#include "app/headlessconsole.h"

#include "console/activitydisplay.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

namespace korvale::app {

HeadlessConsole::HeadlessConsole(console::ActivityDisplay& display, std::FILE* out, QObject* parent)
    : QObject(parent), m_out(out) {
    connect(&display, &console::ActivityDisplay::lineAppended, this, &HeadlessConsole::append);
    // Written out when the loop has nothing left to do: no wake-up of the loop per line.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &HeadlessConsole::flush);
    }
}

HeadlessConsole::~HeadlessConsole() {
    flush();
}

void HeadlessConsole::append(const QString& line) {
    // Encoded straight into the pending buffer: a line costs no buffer of its own.
    const qsizetype at = m_pending.size();
    m_pending.resize(at + m_utf8.requiredSpace(line.size()) + 1);
    char* end = m_utf8.appendToBuffer(m_pending.data() + at, line);
    *end++ = '\n';
    m_pending.truncate(end - m_pending.constData());
    if (m_pending.size() >= kFlushBytes) {
        flush();
    }
}

void HeadlessConsole::flush() {
    if (m_pending.isEmpty()) {
        return;
    }
    std::fwrite(m_pending.constData(), 1, static_cast<size_t>(m_pending.size()), m_out);
    std::fflush(m_out);
    m_pending.resize(0);  // keeps the buffer for the next lines
}

}  // namespace korvale::app
