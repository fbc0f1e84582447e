#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace korvale::inifile {
class IniFile;
}

namespace korvale::settings {

Q_NAMESPACE

// Every setting of the program. The type, default, check and place in Korvale.ini of each are
// declared once, in the table at the top of settings.cpp.
enum class Setting {
    Port,
    DocumentFolder,
    DefaultDocument,
    TemplateFolder,
    RedirectUrl,  // kept and shown only, as are MaxImageKilobytes and UploadChunkSize
    KeepAliveSeconds,
    MaxRequestsPerConnection,
    BandwidthLimit,
    AllowDirectoryListing,
    AllowOutsideRoot,
    DisplayRequestHeaders,
    WriteLogFile,
    ActivityLines,
    CloudName,
    SessionTimeoutMinutes,
    MaxImageKilobytes,
    ThumbnailHeight,
    UploadChunkSize,
    SmtpAccount,
    SmtpPassword,
    SmtpHost,
    SmtpPort,
    SmtpSubject,
    SmtpMailBody,
    SmtpCaFile,
    DemoBasicPassword,
    DemoDigestPassword,
    DemoNtlmUser,
    DemoNtlmDomain,
    DemoNtlmPassword,
    UserQuotaMegabytes,
    MinFreeDiskMegabytes,
    GalleryPageSize,
    TrashDays,
    HttpsPort,
    TlsCertificateFile,
    TlsKeyFile,
    RedirectHttpToHttps,
};
Q_ENUM_NS(Setting)

inline constexpr int kSettingCount = static_cast<int>(Setting::RedirectHttpToHttps) + 1;

// The sections of Korvale.ini that hold settings.
enum class Section {
    MainWindow,  // "WebServForm": the console window's fields
    Config,      // "Config"
    Properties,  // "frmProperties": the settings dialog's fields
};

enum class SettingType {
    Text,
    Number,  // a whole number; text that is not one reads as the default
    Switch,  // on or off
    Lines,   // multi-line text
};

// A whole number in decimal, blanks around it allowed; nothing when the text is none.
std::optional<int> wholeNumber(const QString& text);

// One consistent reading of every setting: each text parsed once, into the value its type
// gives, when the snapshot is made. It never changes; a change of a setting makes a new one, and
// whoever holds this one (a request being answered) keeps the values it started with.
class SettingsSnapshot {
public:
    // The folder that holds the configuration and the web data.
    const QString& baseDir() const { return m_baseDir; }

    // The text as kept, and the typed readings of it.
    const QString& text(Setting setting) const { return m_texts[index(setting)]; }
    // A whole number; a text that is none reads as the default's number.
    int number(Setting setting) const { return m_numbers[index(setting)]; }
    // The whole number the text is; nothing when it is none.
    std::optional<int> wholeNumber(Setting setting) const { return m_wholeNumbers[index(setting)]; }
    bool isOn(Setting setting) const { return m_switches[index(setting)]; }
    const QStringList& lines(Setting setting) const { return m_lines[index(setting)]; }

    // Port the server listens on, as typed (a number or a service name such as "http").
    const QString& port() const { return text(Setting::Port); }
    const QString& documentFolder() const { return text(Setting::DocumentFolder); }
    // The page served for a folder ("index.html").
    const QString& defaultDocument() const { return text(Setting::DefaultDocument); }
    // Page templates, the users file and the session records.
    const QString& templateFolder() const { return text(Setting::TemplateFolder); }
    int keepAliveSeconds() const { return number(Setting::KeepAliveSeconds); }
    int maxRequestsPerConnection() const { return number(Setting::MaxRequestsPerConnection); }
    // Bytes per second for each answer.
    int bandwidthLimit() const { return number(Setting::BandwidthLimit); }
    bool allowDirectoryListing() const { return isOn(Setting::AllowDirectoryListing); }
    bool allowOutsideRoot() const { return isOn(Setting::AllowOutsideRoot); }
    // Each request's header lines go to the activity display.
    bool displayRequestHeaders() const { return isOn(Setting::DisplayRequestHeaders); }
    bool writeLogFile() const { return isOn(Setting::WriteLogFile); }
    // The activity display as kept at the last exit.
    const QStringList& activityLines() const { return lines(Setting::ActivityLines); }
    // The name the site pages show.
    const QString& cloudName() const { return text(Setting::CloudName); }
    // Minutes a session lasts; nothing when the text is no whole number, which fails every
    // request whose session check comes to the time-out (the text names the value then).
    std::optional<int> sessionTimeoutMinutes() const {
        return wholeNumber(Setting::SessionTimeoutMinutes);
    }
    const QString& sessionTimeoutText() const { return text(Setting::SessionTimeoutMinutes); }
    // The thumbnail height as set; 0 when the text is no whole number, which no thumbnail can
    // be made at (a thumbnail of a height nobody chose is not made either).
    int thumbnailHeight() const { return wholeNumber(Setting::ThumbnailHeight).value_or(0); }
    const QString& smtpAccount() const { return text(Setting::SmtpAccount); }
    const QString& smtpPassword() const { return text(Setting::SmtpPassword); }
    const QString& smtpHost() const { return text(Setting::SmtpHost); }
    // As typed: the mail sender reports a port that is no number.
    const QString& smtpPortText() const { return text(Setting::SmtpPort); }
    const QString& smtpSubject() const { return text(Setting::SmtpSubject); }
    const QStringList& smtpMailBody() const { return lines(Setting::SmtpMailBody); }
    const QString& smtpCaFile() const { return text(Setting::SmtpCaFile); }
    const QString& demoBasicPassword() const { return text(Setting::DemoBasicPassword); }
    const QString& demoDigestPassword() const { return text(Setting::DemoDigestPassword); }
    // The account NTLM logons on the demonstration pages are checked against; an empty domain
    // takes the user from any domain.
    const QString& demoNtlmUser() const { return text(Setting::DemoNtlmUser); }
    const QString& demoNtlmDomain() const { return text(Setting::DemoNtlmDomain); }
    const QString& demoNtlmPassword() const { return text(Setting::DemoNtlmPassword); }
    // The most a user folder may hold, in MiB; 0 (or less) sets no quota.
    int userQuotaMegabytes() const { return number(Setting::UserQuotaMegabytes); }
    // Uploads are refused while the disk of the document folder has less free room than this,
    // in MiB; 0 (or less) sets no floor.
    int minFreeDiskMegabytes() const { return number(Setting::MinFreeDiskMegabytes); }
    int galleryPageSize() const { return number(Setting::GalleryPageSize); }
    int trashDays() const { return number(Setting::TrashDays); }
    // The HTTPS listener's port, as typed; empty: no HTTPS.
    const QString& httpsPort() const { return text(Setting::HttpsPort); }
    // The certificate (PEM, may hold its chain) and its private key (PEM) HTTPS serves.
    const QString& tlsCertificateFile() const { return text(Setting::TlsCertificateFile); }
    const QString& tlsKeyFile() const { return text(Setting::TlsKeyFile); }
    // The HTTP port sends every request on to the same address over HTTPS.
    bool redirectHttpToHttps() const { return isOn(Setting::RedirectHttpToHttps); }

private:
    friend class Settings;
    SettingsSnapshot() = default;
    static int index(Setting setting) { return static_cast<int>(setting); }

    QString m_baseDir;
    QString m_texts[kSettingCount];
    int m_numbers[kSettingCount] = {};
    std::optional<int> m_wholeNumbers[kSettingCount];
    bool m_switches[kSettingCount] = {};
    QStringList m_lines[kSettingCount];
};

// The program's settings. Every value is kept as the text it was given (a number field holding
// "abc" keeps "abc" and is written back so); the values are read through snapshot(), which
// parses each text once after it changed.
// What the main window shows that its section in Korvale.ini keeps, though it is no setting:
// written in its place among the section's keys, never read back (a window starts from its own
// state).
struct WindowShows {
    int clientCount = 0;
};

class Settings : public QObject {
    Q_OBJECT
public:
    // `baseDir` holds the configuration and the web data; the folder defaults lie in it.
    explicit Settings(const QString& baseDir, QObject* parent = nullptr);

    const QString& baseDir() const { return m_baseDir; }

    // The settings as they are now. Take it once where a piece of work starts (a request, a
    // server start) and read every value from it: the work then sees one consistent set.
    // Settings live on the main thread; a worker gets the snapshot handed to it.
    std::shared_ptr<const SettingsSnapshot> snapshot() const { return m_snapshot; }

    void setWriteLogFile(bool on) { setSwitch(Setting::WriteLogFile, on); }
    void setActivityLines(const QStringList& lines) { setLines(Setting::ActivityLines, lines); }

    // Any setting by its name, as the fields show it: the text as kept, a switch, the lines.
    const QString& text(Setting setting) const { return m_snapshot->text(setting); }
    bool isOn(Setting setting) const { return m_snapshot->isOn(setting); }
    const QStringList& lines(Setting setting) const { return m_snapshot->lines(setting); }
    void setText(Setting setting, const QString& value);
    void setNumber(Setting setting, int value);
    void setSwitch(Setting setting, bool on);
    void setLines(Setting setting, const QStringList& lines);

    static SettingType type(Setting setting);
    // The text a setting starts with.
    QString defaultText(Setting setting) const;

    // Reads a section of Korvale.ini over the settings it holds. A "Config" key that is absent
    // gives the setting its default; in the window sections an absent key, or a switch that is
    // neither yes nor no, leaves the setting as it is.
    void restore(const inifile::IniFile& ini, Section section);
    // Writes every setting the section holds, in the section's order (in memory; the caller
    // saves the file). `inUse` gives, for "Config" text keys, values written in place of the
    // current ones: what the running server holds.
    // `shows` gives what the window shows, for the keys of the window's section that hold it.
    void store(inifile::IniFile& ini, Section section, const QHash<Setting, QString>& inUse = {},
               const WindowShows& shows = {}) const;
    // Writes only the keys of `only` that the section holds, as store() writes them.
    void store(inifile::IniFile& ini, Section section, const QList<Setting>& only) const;

    static QString sectionName(Section section);

    // The bandwidth limit is kept in "Config" and in the settings dialog's section, and the
    // dialog's copy is read last; but the start lines and the README tell an operator to edit
    // "Config"'s BandwidthLimit. When the file holds that key, it is read again over the
    // dialog's copy; the program writes both copies alike, so they differ only after a hand
    // edit, and then the one the operator was told to edit counts.
    void restoreHandEditedConfig(const inifile::IniFile& ini);
    // Writes "Config"'s copy of those settings, with the dialog's section.
    void storeHandEditedConfig(inifile::IniFile& ini) const;

Q_SIGNALS:
    // Once for every change of a setting's text.
    void changed(korvale::settings::Setting setting);

private:
    void storeKey(inifile::IniFile& ini, Section section, Setting setting, const QString& key,
                  const QHash<Setting, QString>& inUse) const;
    // A new snapshot with `setting` set to `value`.
    std::shared_ptr<const SettingsSnapshot> withValue(const SettingsSnapshot& from, Setting setting,
                                                      const QString& value) const;

    QString m_baseDir;
    std::shared_ptr<const SettingsSnapshot> m_snapshot;
};

}  // namespace korvale::settings
