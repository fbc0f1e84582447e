#include "console/propertiessection.h"

#include "platform/inifile/inifile.h"
#include "settings/settings.h"

namespace korvale::console {

using settings::Section;

PropertiesSection::PropertiesSection(settings::Settings& settings, QString iniFileName)
    : m_settings(settings), m_iniFileName(std::move(iniFileName)) {}

bool PropertiesSection::restoreOnce() {
    if (m_restored) {
        return false;
    }
    m_restored = true;
    // The file as it is now: the window section and "Config" may have been rewritten since.
    m_settings.restore(inifile::IniFile(m_iniFileName), Section::Properties);
    return true;
}

void PropertiesSection::store() {
    inifile::IniFile ini(m_iniFileName);
    m_settings.store(ini, Section::Properties);
    if (!ini.save(true) && m_report) {
        m_report(ini.errorString());
    }
    m_storedSinceRestore = true;
}

}  // namespace korvale::console
