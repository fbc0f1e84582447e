#include "ui/windowedrun.h"

#include "ui/mainwindow.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace korvale::ui {

bool runsWithWindow(int argc, char* argv[]) {
    static const char* const kWithoutWindow[] = {
        "--headless",   "-headless",        "--add-user",        "--set-password",
        "--make-still", "--make-thumbnail", "--rebuild-gallery", "--help",
        "-h",           "--help-all",       "--version",         "-v"};
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = QByteArray(argv[i]).split('=').first();
        for (const char* option : kWithoutWindow) {
            if (arg == option) {
                return false;
            }
        }
    }
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty() ||
           !qgetenv("QT_QPA_PLATFORM").isEmpty();
}

std::unique_ptr<QCoreApplication> makeApplication(int& argc, char* argv[], bool withWindow) {
    if (withWindow) {
        return std::make_unique<QApplication>(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

int runMainWindow(MainWindow& window) {
    QObject::connect(&window, &MainWindow::closed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window.startConsole();
    window.show();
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
