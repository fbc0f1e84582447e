#pragma once

#include <QString>

namespace korvale::app {

// Fills `webDataDir` with the default site shipped inside the program when the folder does
// not exist yet. Returns false with `error` set when it cannot be written.
bool installDefaultSite(const QString& webDataDir, QString* error);

}  // namespace korvale::app
