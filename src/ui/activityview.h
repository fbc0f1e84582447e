#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

namespace korvale::console {
class ActivityDisplay;
}

namespace korvale::ui {

// The activity display on screen: fixed pitch, no wrapping, both scroll bars, following the
// newest line and keeping its place across (the left edge unless the operator scrolled). Lines that arrive faster than the screen refreshes are gathered and appended
// together at the next refresh.
class ActivityView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 40;

    explicit ActivityView(console::ActivityDisplay& display, QWidget* parent = nullptr);

    // Shows what is waiting now (the refresh timer does this on its own).
    void flush();

private:
    void onLineAppended(const QString& line);
    void onLinesRemoved();
    void onCleared();

    console::ActivityDisplay& m_display;
    QStringList m_pending;
    // Lines were trimmed or cleared: the view is rebuilt from the display's lines.
    bool m_rebuild = false;
    QTimer m_refresh;
};

}  // namespace korvale::ui
