#include "settings/settings.h"

#include "platform/formstorage/storedvalues.h"
#include "platform/inifile/inifile.h"
#include "platform/text/paths.h"

#include <QDir>

#include <algorithm>
#include <vector>

namespace korvale::settings {

namespace {

// Where a setting is kept in Korvale.ini: the section, the key, and the key's position among
// the section's keys when the section is written.
struct Place {
    Section section = Section::Config;
    const char* key = nullptr;  // none: the setting has no second place
    int order = 0;
};

struct Declaration {
    Setting setting;
    SettingType type;
    // Number: what a text that is not a whole number reads as. Switch: "1" on, "0" off.
    const char* defaultText;
    bool inBaseFolder;  // the default is a folder or file inside the base folder
    Place places[2];
};

using enum Section;
using enum SettingType;

constexpr const char* kDefaultMailSubject = "Korvale: new files were uploaded to your account";
constexpr const char* kDefaultMailBody =
    "Korvale auto generated message.\n"
    "\n"
    "New files were uploaded to your account on Korvale.\n"
    "Please login http://localhost:9021/ \n"
    "to check.\n"
    "\n"
    "Files List:\n"
    "%FilesList%";

// Each setting once, in the order of Setting. A place's number is the key's position in its
// section. A program start reads the window section, then "Config" over it, then the settings
// dialog's section over that (see the console's start-up).
// clang-format off
constexpr Declaration kDeclarations[] = {
    // setting                               type    default                    in base folder
    //     places in Korvale.ini
    // Any text: the server reports a port it cannot listen on.
    {Setting::Port,                          Text,   "9021",                    false,
        {{MainWindow, "PortEdit_Text", 3}, {Config, "Port", 4}}},
    {Setting::DocumentFolder,                Text,   "WebServData/wwwRoot/",    true,
        {{Config, "DocDir", 1}, {Properties, "DocDirEdit_Text", 4}}},
    {Setting::DefaultDocument,               Text,   "index.html",              false,
        {{Config, "DefaultDoc", 2}, {Properties, "DefaultDocEdit_Text", 3}}},
    {Setting::TemplateFolder,                Text,   "WebServData/Template/",   true,
        {{Config, "TemplateDir", 3}}},
    // Kept and shown in the settings dialog only: no request reads it.
    {Setting::RedirectUrl,                   Text,   "/time.html",              false,
        {{Config, "RedirURL", 5}, {Properties, "RedirURLEdit_Text", 10}}},
    {Setting::KeepAliveSeconds,              Number, "10",                      false,
        {{Config, "KeepAliveTimeSec", 10}, {Properties, "KeepAliveTimeSecEdit_Text", 8}}},
    {Setting::MaxRequestsPerConnection,      Number, "100",                     false,
        {{Config, "MaxRequestsKeepAlive", 11}, {Properties, "MaxRequestsKeepAliveEdit_Text", 9}}},
    {Setting::BandwidthLimit,                Number, "1000000",                 false,
        {{Config, "BandwidthLimit", 12}, {Properties, "BandwidthLimitEdit_Text", 1}}},
    {Setting::AllowDirectoryListing,         Switch, "0",                       false,
        {{MainWindow, "DirListCheckBox_Checked", 1}, {Config, "AllowDirList", 6}}},
    {Setting::AllowOutsideRoot,              Switch, "0",                       false,
        {{MainWindow, "OutsideRootCheckBox_Checked", 4}, {Config, "AllowOutsideRoot", 7}}},
    {Setting::DisplayRequestHeaders,         Switch, "0",                       false,
        {{MainWindow, "DisplayHeaderCheckBox_Checked", 2}, {Config, "DisplayHeader", 8}}},
    {Setting::WriteLogFile,                  Switch, "0",                       false,
        {{MainWindow, "WriteLogFileCheckBox_Checked", 5}, {Config, "LogToFile", 9}}},
    {Setting::ActivityLines,                 Lines,  "",                        false,
        {{MainWindow, "DisplayMemo_Lines", 7}}},
    {Setting::CloudName,                     Text,   "Morvanta Visuals Cloud",  false,
        {{Properties, "CloudName_Text", 2}}},
    // Whole minutes, kept as typed: the session store fails a request when it is not a number.
    {Setting::SessionTimeoutMinutes,         Text,   "4",                       false,
        {{Properties, "UserSessionTimeoutMin_Text", 17}}},
    // Kept and shown in the settings dialog only: thumbnails are sized by their height.
    {Setting::MaxImageKilobytes,             Number, "100",                     false,
        {{Properties, "edtMaxImageKB_Text", 5}}},
    {Setting::ThumbnailHeight,               Number, "128",                     false,
        {{Properties, "edtResizeHeight_Text", 7}}},
    // Kept and shown in the settings dialog only: the upload page chooses its chunk size.
    {Setting::UploadChunkSize,               Number, "1000000",                 false,
        {{Properties, "edtMaxTours_Text", 6}}},
    {Setting::SmtpAccount,                   Text,   "korvale@localhost",       false,
        {{Properties, "smtpUseraccount_Text", 15}}},
    {Setting::SmtpPassword,                  Text,   "**************",          false,
        {{Properties, "smtpPassword_Text", 12}}},
    {Setting::SmtpHost,                      Text,   "localhost",               false,
        {{Properties, "smtpHost_Text", 11}}},
    {Setting::SmtpPort,                      Number, "587",                     false,
        {{Properties, "smtpPort_Text", 13}}},
    {Setting::SmtpSubject,                   Text,   kDefaultMailSubject,       false,
        {{Properties, "smtpSubject_Text", 14}}},
    {Setting::SmtpMailBody,                  Lines,  kDefaultMailBody,          false,
        {{Properties, "smtpMailBody_Lines", 16}}},
    {Setting::SmtpCaFile,                    Text,   "",                        false,
        {{Properties, "smtpCAFile_Text", 18}}},
    {Setting::DemoBasicPassword,             Text,   "frond",                   false,
        {{Properties, "DemoBasicPassword_Text", 19}}},
    {Setting::DemoDigestPassword,            Text,   "pomelo",                  false,
        {{Properties, "DemoDigestPassword_Text", 20}}},
    {Setting::DemoNtlmUser,                  Text,   "test",                    false,
        {{Properties, "DemoNtlmUser_Text", 21}}},
    {Setting::DemoNtlmDomain,                Text,   "",                        false,
        {{Properties, "DemoNtlmDomain_Text", 22}}},
    {Setting::DemoNtlmPassword,              Text,   "frond",                   false,
        {{Properties, "DemoNtlmPassword_Text", 23}}},
    // No quota unless the operator sets one: a quota suits only some sites.
    {Setting::UserQuotaMegabytes,            Number, "0",                       false,
        {{Properties, "UserQuotaMB_Text", 24}}},
    // 1 GiB left free keeps room for the log, the session and users files and the pictures
    // being made, so a full disk never stops the server itself.
    {Setting::MinFreeDiskMegabytes,          Number, "1024",                    false,
        {{Properties, "MinFreeDiskMB_Text", 25}}},
    // Rows on one gallery page: a page of 100 thumbnails is a few megabytes and quick on a phone.
    {Setting::GalleryPageSize,               Number, "100",                     false,
        {{Properties, "GalleryPageSize_Text", 26}}},
    // Days a deleted picture waits in its folder's trash: a month to change one's mind.
    {Setting::TrashDays,                     Number, "30",                      false,
        {{Properties, "TrashDays_Text", 27}}},
    // No HTTPS unless a port is given; the certificate --make-certificate writes by default.
    {Setting::HttpsPort,                     Text,   "",                        false,
        {{Config, "HttpsPort", 13}}},
    {Setting::TlsCertificateFile,            Text,   "Korvale-certificate.pem", true,
        {{Config, "TlsCertificateFile", 14}}},
    {Setting::TlsKeyFile,                    Text,   "Korvale-key.pem",         true,
        {{Config, "TlsKeyFile", 15}}},
    {Setting::RedirectHttpToHttps,           Switch, "0",                       false,
        {{Config, "RedirectHttpToHttps", 16}}},
};
// clang-format on

constexpr bool declaredInOrder() {
    if (std::size(kDeclarations) != static_cast<size_t>(kSettingCount)) {
        return false;
    }
    for (int i = 0; i < kSettingCount; ++i) {
        if (kDeclarations[i].setting != static_cast<Setting>(i)) {
            return false;
        }
    }
    return true;
}
// A setting's declaration is found by its number.
static_assert(declaredInOrder(), "every setting declared once, in the order of Setting");

const Declaration& declaration(Setting setting) {
    return kDeclarations[static_cast<int>(setting)];
}

// A key of a window section that holds what the window shows, not a setting.
struct ShownKey {
    Section section;
    const char* key;
    int order;
    int WindowShows::*value;
};

constexpr ShownKey kShownKeys[] = {
    {MainWindow, "ClientCountLabel_Caption", 6, &WindowShows::clientCount},
};

// A setting's key, or a key of what the window shows.
struct SectionKey {
    std::optional<Setting> setting;
    QString key;
    int WindowShows::*shown = nullptr;
};

// The keys of one section in the order they are written.
const std::vector<SectionKey>& sectionKeys(Section section) {
    static const auto kBuild = [](Section wanted) {
        std::vector<std::pair<int, SectionKey>> found;
        for (const Declaration& d : kDeclarations) {
            for (const Place& p : d.places) {
                if (p.key && p.section == wanted) {
                    found.push_back({p.order, {d.setting, QString::fromLatin1(p.key)}});
                }
            }
        }
        for (const ShownKey& k : kShownKeys) {
            if (k.section == wanted) {
                found.push_back({k.order, {std::nullopt, QString::fromLatin1(k.key), k.value}});
            }
        }
        std::stable_sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<SectionKey> keys;
        for (auto& [order, key] : found) {
            keys.push_back(std::move(key));
        }
        return keys;
    };
    static const std::vector<SectionKey> kKeys[] = {kBuild(MainWindow), kBuild(Config),
                                                    kBuild(Properties)};
    return kKeys[static_cast<int>(section)];
}

bool isOnText(const QString& text) {
    return text == QLatin1String("1");
}

}  // namespace

std::optional<int> wholeNumber(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

Settings::Settings(const QString& baseDir, QObject* parent)
    : QObject(parent), m_baseDir(withTrailingSlash(QDir::cleanPath(baseDir))) {
    auto first = std::shared_ptr<SettingsSnapshot>(new SettingsSnapshot);
    first->m_baseDir = m_baseDir;
    m_snapshot = std::move(first);
    for (const Declaration& d : kDeclarations) {
        m_snapshot = withValue(*m_snapshot, d.setting, defaultText(d.setting));
    }
}

std::shared_ptr<const SettingsSnapshot> Settings::withValue(const SettingsSnapshot& from,
                                                            Setting setting,
                                                            const QString& value) const {
    auto next = std::shared_ptr<SettingsSnapshot>(new SettingsSnapshot(from));
    const int i = SettingsSnapshot::index(setting);
    next->m_texts[i] = value;
    switch (type(setting)) {
        case Number:
        case Text:
            // A text setting may hold a number too (the session time-out).
            next->m_wholeNumbers[i] = wholeNumber(value);
            next->m_numbers[i] =
                next->m_wholeNumbers[i].value_or(wholeNumber(defaultText(setting)).value_or(0));
            break;
        case Switch:
            next->m_switches[i] = isOnText(value);
            break;
        case Lines:
            next->m_lines[i] = value.isEmpty() ? QStringList() : value.split(QLatin1Char('\n'));
            break;
    }
    return next;
}

SettingType Settings::type(Setting setting) {
    return declaration(setting).type;
}

QString Settings::defaultText(Setting setting) const {
    const Declaration& d = declaration(setting);
    const QString text = QString::fromUtf8(d.defaultText);
    return d.inBaseFolder ? m_baseDir + text : text;
}

QString Settings::sectionName(Section section) {
    switch (section) {
        case MainWindow:
            return QStringLiteral("WebServForm");
        case Config:
            return QStringLiteral("Config");
        case Properties:
            return QStringLiteral("frmProperties");
    }
    return {};
}

void Settings::setText(Setting setting, const QString& value) {
    if (text(setting) == value) {
        return;
    }
    m_snapshot = withValue(*m_snapshot, setting, value);
    Q_EMIT changed(setting);
}

void Settings::setNumber(Setting setting, int value) {
    setText(setting, QString::number(value));
}

void Settings::setSwitch(Setting setting, bool on) {
    setText(setting, on ? QStringLiteral("1") : QStringLiteral("0"));
}

void Settings::setLines(Setting setting, const QStringList& lines) {
    setText(setting, lines.join(QLatin1Char('\n')));
}

void Settings::restore(const inifile::IniFile& ini, Section section) {
    const QString name = sectionName(section);
    for (const SectionKey& k : sectionKeys(section)) {
        if (!k.setting) {
            continue;
        }
        const Setting setting = *k.setting;
        const SettingType kind = type(setting);
        if (section == Config) {
            if (kind == Switch) {
                setSwitch(setting, ini.readBool(name, k.key, isOnText(defaultText(setting))));
            } else {
                setText(setting, ini.readString(name, k.key, defaultText(setting)));
            }
            continue;
        }
        if (!ini.hasKey(name, k.key)) {
            continue;
        }
        const QString value = ini.readString(name, k.key, QString());
        if (kind == Switch) {
            if (const auto on = formstorage::decodeBoolean(value)) {
                setSwitch(setting, *on);
            }
        } else if (kind == Lines) {
            setLines(setting, formstorage::decodeLines(value));
        } else {
            setText(setting, value);
        }
    }
}

void Settings::store(inifile::IniFile& ini, Section section,
                     const QHash<Setting, QString>& inUse, const WindowShows& shows) const {
    for (const SectionKey& k : sectionKeys(section)) {
        if (k.setting) {
            storeKey(ini, section, *k.setting, k.key, inUse);
        } else {
            ini.writeString(sectionName(section), k.key, QString::number(shows.*k.shown));
        }
    }
}

void Settings::store(inifile::IniFile& ini, Section section, const QList<Setting>& only) const {
    for (const SectionKey& k : sectionKeys(section)) {
        if (k.setting && only.contains(*k.setting)) {
            storeKey(ini, section, *k.setting, k.key, {});
        }
    }
}

void Settings::storeKey(inifile::IniFile& ini, Section section, Setting setting, const QString& key,
                        const QHash<Setting, QString>& inUse) const {
    const QString name = sectionName(section);
    const SettingType kind = type(setting);
    if (section == Config) {
        if (kind == Switch) {
            ini.writeBool(name, key, isOn(setting));
        } else if (kind == Number) {
            ini.writeInteger(name, key, m_snapshot->number(setting));
        } else {
            ini.writeString(name, key, inUse.value(setting, text(setting)));
        }
        return;
    }
    if (kind == Switch) {
        ini.writeString(name, key, formstorage::encodeBoolean(isOn(setting)));
    } else if (kind == Lines) {
        ini.writeString(name, key, formstorage::encodeLines(lines(setting)));
    } else {
        ini.writeString(name, key, text(setting));
    }
}

namespace {

// The "Config" key of the settings an operator is told to edit by hand.
const QString kBandwidthLimitKey = QStringLiteral("BandwidthLimit");

}  // namespace

void Settings::restoreHandEditedConfig(const inifile::IniFile& ini) {
    const QString config = sectionName(Config);
    if (ini.hasKey(config, kBandwidthLimitKey)) {
        setText(Setting::BandwidthLimit,
                ini.readString(config, kBandwidthLimitKey, defaultText(Setting::BandwidthLimit)));
    }
}

void Settings::storeHandEditedConfig(inifile::IniFile& ini) const {
    ini.writeInteger(sectionName(Config), kBandwidthLimitKey,
                     m_snapshot->number(Setting::BandwidthLimit));
}

}  // namespace korvale::settings
