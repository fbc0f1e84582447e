#pragma once

#include "console/windowplacement.h"

#include <QString>

#include <functional>
#include <optional>

namespace korvale::settings {
class Settings;
}

namespace korvale::console {

// The settings dialog's section of Korvale.ini ("frmProperties") bound to the settings: read
// over them once, at their first use; written when the operator confirms them, and at the end
// of the program only when nothing was written since that first read. The dialog's placement
// ("Left", "Top", "Width", "Height") goes with it, and so do the "Config" keys of the HTTPS
// settings the dialog shows (read from "Config" at every start, as the rest of "Config").
class PropertiesSection {
public:
    PropertiesSection(settings::Settings& settings, QString iniFileName);

    // Where a file that cannot be written is reported.
    void setErrorReporter(std::function<void(const QString&)> report) {
        m_report = std::move(report);
    }

    // Reads the section over the settings the first time; returns whether it read now.
    bool restoreOnce();
    // Writes the section (the file is rewritten owner-only); false when that failed.
    bool store();
    // At the end of the program: whether store() is still owed.
    bool storeOwedAtExit() const { return m_restored && !m_storedSinceRestore; }

    bool restored() const { return m_restored; }

    // As read from the section, or as the dialog last stood; nothing when neither is known, and
    // then none is written.
    const std::optional<WindowPlacement>& placement() const { return m_placement; }
    void setPlacement(const WindowPlacement& placement) { m_placement = placement; }

private:
    settings::Settings& m_settings;
    QString m_iniFileName;
    bool m_restored = false;
    bool m_storedSinceRestore = false;
    std::function<void(const QString&)> m_report;
    std::optional<WindowPlacement> m_placement;
};

}  // namespace korvale::console
