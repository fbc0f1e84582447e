/*
 * Decides whether a window can be shown, builds the matching Qt application object, and runs the
 * main window until it closes. Widgets need the QApplication that makeApplication gives only when
 * asked for a window. runMainWindow therefore follows a makeApplication call made with withWindow
 * set.
 */
#include "ui/windowedrun.h"

#include "ui/mainwindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace korvale::ui {

namespace {

// A local X display (":N" or ":N.S") has its socket in /tmp/.X11-unix; a remote one is taken
// on trust.
bool x11DisplayReachable() {
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        return false;
    }
    if (!display.startsWith(':')) {
        return true;
    }
    // ":1.0" gives "1", which is checked as /tmp/.X11-unix/X1.
    const QByteArray number = display.mid(1).split('.').first();
    return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + QString::fromLatin1(number));
}

bool waylandDisplayReachable() {
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty()) {
        return false;
    }
    // An absolute path is checked as it is; otherwise the name is looked for under
    // XDG_RUNTIME_DIR, so "wayland-0" becomes "$XDG_RUNTIME_DIR/wayland-0".
    if (display.startsWith(QLatin1Char('/'))) {
        return QFileInfo::exists(display);
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QLatin1Char('/') + display);
}

}  // namespace

bool displayReachable() {
    // Any platform set in QT_QPA_PLATFORM counts, with no check.
    return !qgetenv("QT_QPA_PLATFORM").isEmpty() || x11DisplayReachable() ||
           waylandDisplayReachable();
}

std::unique_ptr<QCoreApplication> makeApplication(int& argc, char* argv[], bool withWindow) {
    if (withWindow) {
        return std::make_unique<QApplication>(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

int runMainWindow(MainWindow& window) {
    // Queued, so quit runs after the close has been handled.
    QObject::connect(&window, &MainWindow::closed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window.startConsole();
    window.show();
    // Checks every 50 ms until the native window is exposed, prints once, then stops. The window
    // is its parent, so the timer goes with it.
    auto* mapped = new QTimer(&window);
    mapped->setInterval(50);
    QObject::connect(mapped, &QTimer::timeout, &window, [&window, mapped] {
        if (window.windowHandle() != nullptr && window.windowHandle()->isExposed()) {
            mapped->stop();
            std::fputs("Korvale's window is shown.\n", stdout);
            std::fflush(stdout);
        }
    });
    mapped->start();
    return QCoreApplication::exec();
}

}  // namespace korvale::ui
