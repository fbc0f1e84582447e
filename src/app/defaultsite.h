#pragma once

#include <QString>

namespace korvale::app {

// Fills `webDataDir` with the default site shipped inside the program: each of its top folders
// (the document root "wwwRoot", the template folder "Template") that does not exist yet is
// created with the shipped files; existing folders are left as they are. Returns false with
// `error` set when a file cannot be written.
bool installDefaultSite(const QString& webDataDir, QString* error);

}  // namespace korvale::app
