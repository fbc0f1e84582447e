/*
 * Moves the main window's placement and the server's "Config" keys between Korvale.ini and the
 * settings fields. read() takes the placement from the window section, then fills each config
 * field from its key or a default, in a fixed order. write() puts the placement back and writes
 * "Config" from the running server's values for the folders and port, and from the fields for the
 * rest. The switch table serves both directions; the text table only read(), so write() names
 * those keys itself.
 */
#include "configfile.h"

#include "inifile.h"
#include "settings.h"

namespace korvale::shell::configfile {

namespace {

// Ties a "Config" key name to the settings field it fills.
struct TextKey {
    const char* key;
    const QString& field;
};

struct SwitchKey {
    const char* key;
    const QString& field;
};

// In the order they are read.
const TextKey kTextKeys[] = {
    {"RedirURL", field::RedirURLEdit},
    {"KeepAliveTimeSec", field::KeepAliveTimeSecEdit},
    {"MaxRequestsKeepAlive", field::MaxRequestsKeepAliveEdit},
    {"BandwidthLimit", field::BandwidthLimitEdit},
};

const SwitchKey kSwitchKeys[] = {
    {"AllowDirList", field::DirListCheckBox},
    {"AllowOutsideRoot", field::OutsideRootCheckBox},
    {"DisplayHeader", field::DisplayHeaderCheckBox},
    {"LogToFile", field::WriteLogFileCheckBox},
};

// Fallbacks passed to settings.integer when writing; they equal the text defaults read() gives
// ("10", "100", "1000000") and should stay alike.
constexpr int kDefaultKeepAliveSec = 10;
constexpr int kDefaultMaxRequests = 100;
constexpr int kDefaultBandwidth = 1000000;

// Turns a Latin-1 key name from the tables into the QString the ini calls take.
QString key(const char* name) {
    return QString::fromLatin1(name);
}

}  // namespace

WindowPlacement read(const inifile::IniFile& ini, Settings& settings, int screenWidth,
                     int screenHeight) {
    WindowPlacement p;
    // Width and height are read first because the centring below uses them: a 1920x1080 screen and
    // an 800x600 window give Left 560 and Top 240 when those keys are absent.
    p.width = ini.readInteger(kWindowMain, key("Width"), p.width);
    p.height = ini.readInteger(kWindowMain, key("Height"), p.height);
    // Without a screen (headless) the window has no place to be centred in.
    p.top = ini.readInteger(kWindowMain, key("Top"),
                            screenHeight > 0 ? (screenHeight - p.height) / 2 : 0);
    p.left = ini.readInteger(kWindowMain, key("Left"),
                             screenWidth > 0 ? (screenWidth - p.width) / 2 : 0);

    const QString& base = settings.baseDir();
    // The folder defaults lie under the base folder given to Settings.
    settings.setText(field::DocDirEdit,
                     ini.readString(kConfig, key("DocDir"), Settings::defaultDocDir(base)));
    settings.setText(field::DefaultDocEdit,
                     ini.readString(kConfig, key("DefaultDoc"), QStringLiteral("index.html")));
    settings.setText(field::TemplateDirEdit, ini.readString(kConfig, key("TemplateDir"),
                                                            Settings::defaultTemplateDir(base)));
    settings.setText(field::PortEdit, ini.readString(kConfig, key("Port"), QStringLiteral("9021")));
    const QString textDefaults[] = {QStringLiteral("/time.html"), QStringLiteral("10"),
                                    QStringLiteral("100"), QStringLiteral("1000000")};
    // Each text is stored as read, not parsed here.
    for (size_t i = 0; i < std::size(kTextKeys); ++i) {
        settings.setText(kTextKeys[i].field,
                         ini.readString(kConfig, key(kTextKeys[i].key), textDefaults[i]));
    }
    // A switch key that is absent reads as off.
    for (const SwitchKey& s : kSwitchKeys) {
        settings.setChecked(s.field, ini.readBool(kConfig, key(s.key), false));
    }
    return p;
}

void write(inifile::IniFile& ini, const WindowPlacement& placement, const Settings& settings,
           const httpserver::HttpServerSettings& server) {
    ini.writeInteger(kWindowMain, key("Top"), placement.top);
    ini.writeInteger(kWindowMain, key("Left"), placement.left);
    ini.writeInteger(kWindowMain, key("Width"), placement.width);
    ini.writeInteger(kWindowMain, key("Height"), placement.height);

    // Folders and port come from the running server's settings, not the fields, so what is written
    // is what the server holds even while the fields differ.
    ini.writeString(kConfig, key("DocDir"), server.docRoot);
    ini.writeString(kConfig, key("DefaultDoc"), server.defaultDoc);
    ini.writeString(kConfig, key("TemplateDir"), server.templateDir);
    ini.writeString(kConfig, key("Port"), server.port);
    ini.writeString(kConfig, key("RedirURL"), settings.text(field::RedirURLEdit));
    for (const SwitchKey& s : kSwitchKeys) {
        ini.writeBool(kConfig, key(s.key), settings.checked(s.field));
    }
    // The numbers go through settings.integer with the fallback constants, unlike RedirURL, which
    // is written as its text.
    ini.writeInteger(kConfig, key("KeepAliveTimeSec"),
                     settings.integer(field::KeepAliveTimeSecEdit, kDefaultKeepAliveSec));
    ini.writeInteger(kConfig, key("MaxRequestsKeepAlive"),
                     settings.integer(field::MaxRequestsKeepAliveEdit, kDefaultMaxRequests));
    ini.writeInteger(kConfig, key("BandwidthLimit"),
                     settings.integer(field::BandwidthLimitEdit, kDefaultBandwidth));
}

}  // namespace korvale::shell::configfile
