#pragma once

#include "httpserver.h"

#include <QString>

namespace korvale::inifile {
class IniFile;
}

namespace korvale::shell {

class Settings;

// Main window placement as kept in the "WindowMain" section.
struct WindowPlacement {
    int width = 760;
    int height = 346;
    int top = 0;
    int left = 0;
};

// The "WindowMain" and "Config" sections of the configuration file.
namespace configfile {

inline const QString kWindowMain = QStringLiteral("WindowMain");
inline const QString kConfig = QStringLiteral("Config");

// Reads the placement (Top and Left default to centring on a screen of `screenWidth` by
// `screenHeight`) and the "Config" values into their fields.
WindowPlacement read(const inifile::IniFile& ini, Settings& settings, int screenWidth,
                     int screenHeight);

// Writes the placement and the "Config" values: the folders, default document and port as
// the server holds them, the rest from the fields.
void write(inifile::IniFile& ini, const WindowPlacement& placement, const Settings& settings,
           const httpserver::HttpServerSettings& server);

}  // namespace configfile
}  // namespace korvale::shell
