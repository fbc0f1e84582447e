/*
 * Checks each numeric setting in a fixed table against its inclusive range and turns every value
 * that fails into one failure line for the activity log; the settings themselves are not changed.
 */
#include "console/settingschecks.h"

#include "console/activitylog.h"

#include "settings/settings.h"

namespace korvale::console {

namespace {

using settings::Setting;

struct Check {
    Setting setting;
    const char* key;  // as the operator finds it in Korvale.ini
    qint64 lowest;
    qint64 highest;
    bool mayBeEmpty = false;  // empty turns the feature off
};

// Both bounds are inclusive. Only HttpsPort may be blank, which turns HTTPS off instead of failing
// the check.
const Check kChecks[] = {
    {Setting::Port, "[Config] Port", 1, 65535},
    {Setting::HttpsPort, "[Config] HttpsPort", 1, 65535, true},
    {Setting::KeepAliveSeconds, "[Config] KeepAliveTimeSec", 0, 24 * 3600},
    {Setting::BandwidthLimit, "[Config] BandwidthLimit", 0, qint64{1} << 40},
    {Setting::SessionTimeoutMinutes, "[frmProperties] UserSessionTimeoutMin_Text", 1, 1000000},
};

}  // namespace

QStringList settingProblems(const settings::Settings& settings) {
    QStringList lines;
    for (const Check& check : kChecks) {
        const QString value = settings.text(check.setting);
        if (check.mayBeEmpty && value.trimmed().isEmpty()) {
            continue;
        }
        bool ok = false;
        // Surrounding spaces are ignored. Any other text, such as "8080x" or "1.5", leaves ok
        // false and yields a line. Port "0" parses but is below 1, so it also yields a line.
        const qint64 number = value.trimmed().toLongLong(&ok);
        if (ok && number >= check.lowest && number <= check.highest) {
            continue;
        }
        lines.append(ActivityLog::failureLine(
            QStringLiteral("Setting %1 is \"%2\": it must be a whole number from %3 to %4")
                .arg(QLatin1StringView(check.key), value)
                .arg(check.lowest)
                .arg(check.highest)));
    }
    return lines;
}

}  // namespace korvale::console
