#include "console/propertiessection.h"

#include "platform/inifile/inifile.h"
#include "settings/settings.h"

namespace korvale::console {

using settings::Section;
using settings::Setting;

namespace {

// Settings the dialog shows that live in "Config" alone, as the command line's options that set
// them do: written there whenever the dialog's section is.
const QList<Setting> kConfigFields = {
    Setting::HttpsPort,
    Setting::TlsCertificateFile,
    Setting::TlsKeyFile,
    Setting::RedirectHttpToHttps,
};

const QString kSection = QStringLiteral("frmProperties");
const QString kLeft = QStringLiteral("Left");
const QString kTop = QStringLiteral("Top");
const QString kWidth = QStringLiteral("Width");
const QString kHeight = QStringLiteral("Height");

// A placement is taken only whole and with a size.
std::optional<WindowPlacement> readPlacement(const inifile::IniFile& ini) {
    for (const QString& key : {kLeft, kTop, kWidth, kHeight}) {
        bool number = false;
        ini.readString(kSection, key, {}).toInt(&number);
        if (!number) {
            return std::nullopt;
        }
    }
    WindowPlacement p;
    p.left = ini.readInteger(kSection, kLeft, 0);
    p.top = ini.readInteger(kSection, kTop, 0);
    p.width = ini.readInteger(kSection, kWidth, 0);
    p.height = ini.readInteger(kSection, kHeight, 0);
    if (p.width <= 0 || p.height <= 0) {
        return std::nullopt;
    }
    return p;
}

}  // namespace

PropertiesSection::PropertiesSection(settings::Settings& settings, QString iniFileName)
    : m_settings(settings), m_iniFileName(std::move(iniFileName)) {}

bool PropertiesSection::restoreOnce() {
    if (m_restored) {
        return false;
    }
    m_restored = true;
    // The file as it is now: the window section and "Config" may have been rewritten since.
    const inifile::IniFile ini(m_iniFileName);
    m_settings.restore(ini, Section::Properties);
    m_settings.restoreHandEditedConfig(ini);
    if (const auto stored = readPlacement(ini)) {
        m_placement = stored;
    }
    return true;
}

bool PropertiesSection::store() {
    inifile::IniFile ini(m_iniFileName);
    m_settings.store(ini, Section::Properties);
    m_settings.storeHandEditedConfig(ini);
    m_settings.store(ini, Section::Config, kConfigFields);
    if (m_placement) {
        ini.writeInteger(kSection, kLeft, m_placement->left);
        ini.writeInteger(kSection, kTop, m_placement->top);
        ini.writeInteger(kSection, kWidth, m_placement->width);
        ini.writeInteger(kSection, kHeight, m_placement->height);
    }
    m_storedSinceRestore = true;
    if (!ini.save(true)) {
        if (m_report) {
            m_report(ini.errorString());
        }
        return false;
    }
    return true;
}

}  // namespace korvale::console
