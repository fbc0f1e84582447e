#pragma once

#include <QString>

namespace korvale::app {

// Where the configuration and the web data live when no --base is given: the program's own
// folder when it already holds them (Korvale.ini or WebServData) or can take them (a portable
// copy), otherwise the user's data folder, `dataHome`/korvale ($XDG_DATA_HOME, usually
// ~/.local/share).
QString chooseDataFolder(const QString& programFolder, bool programFolderWritable,
                         const QString& dataHome);

// The same for this process: the program's folder and the system's data folder.
QString defaultDataFolder();

}  // namespace korvale::app
