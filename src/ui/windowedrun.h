#pragma once

#include <QCoreApplication>

#include <memory>

namespace korvale::ui {

class MainWindow;

// Whether a window can be shown: a display is there (a local X11 display whose socket exists, a
// Wayland socket, or a platform named in QT_QPA_PLATFORM).
bool displayReachable();

// QApplication for a run with the window, QCoreApplication otherwise.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char* argv[], bool withWindow);

// Starts the console, shows the window and runs until the operator closes it. Once the window
// is on the screen, "Korvale's window is shown." goes to standard output.
int runMainWindow(MainWindow& window);

}  // namespace korvale::ui
