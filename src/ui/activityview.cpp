#include "ui/activityview.h"

#include "console/activitydisplay.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextCursor>

namespace korvale::ui {

ActivityView::ActivityView(console::ActivityDisplay& display, QWidget* parent)
    : QPlainTextEdit(parent), m_display(display) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setPlainText(display.lines().join(QLatin1Char('\n')));

    m_refresh.setSingleShot(true);
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &ActivityView::flush);
    connect(&display, &console::ActivityDisplay::lineAppended, this, &ActivityView::onLineAppended);
    connect(&display, &console::ActivityDisplay::linesRemoved, this, &ActivityView::onLinesRemoved);
    connect(&display, &console::ActivityDisplay::cleared, this, &ActivityView::onCleared);
}

void ActivityView::onLineAppended(const QString& line) {
    if (!m_rebuild) {
        m_pending.append(line);
    }
    if (!m_refresh.isActive()) {
        m_refresh.start();
    }
}

void ActivityView::onLinesRemoved() {
    m_rebuild = true;
    m_pending.clear();
    if (!m_refresh.isActive()) {
        m_refresh.start();
    }
}

void ActivityView::onCleared() {
    m_pending.clear();
    m_rebuild = false;
    clear();
}

void ActivityView::flush() {
    m_refresh.stop();
    // New lines move the cursor to their end; the view stays where the operator has it across.
    QScrollBar* across = horizontalScrollBar();
    const int left = across->value();
    if (m_rebuild) {
        m_rebuild = false;
        setPlainText(m_display.lines().join(QLatin1Char('\n')));
    } else if (!m_pending.isEmpty()) {
        appendPlainText(m_pending.join(QLatin1Char('\n')));
        m_pending.clear();
    } else {
        return;
    }
    // The cursor waits at the start of the newest line, so that nothing that keeps the cursor
    // in view (a resize, the focus) scrolls the lines' beginnings away.
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock);
    setTextCursor(cursor);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    across->setValue(left);
}

}  // namespace korvale::ui
