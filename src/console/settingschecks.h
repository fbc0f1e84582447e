#pragma once

#include <QStringList>

namespace korvale::settings {
class Settings;
}

namespace korvale::console {

// The settings the server needs to run well, checked when they are read: one line for each
// value that cannot work, naming its key, its value and what it must be. The values are left as
// they are (the server and the requests that read them behave as they always did); the lines
// tell the operator why.
QStringList settingProblems(const settings::Settings& settings);

}  // namespace korvale::console
