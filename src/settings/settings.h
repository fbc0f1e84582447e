#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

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
    RedirectUrl,
    KeepAliveSeconds,
    MaxRequestsPerConnection,
    BandwidthLimit,
    AllowDirectoryListing,
    AllowOutsideRoot,
    DisplayRequestHeaders,
    WriteLogFile,
    ClientCount,
    ActivityLines,
    CloudName,
    SessionTimeoutMinutes,
    MaxImageKilobytes,
    ThumbnailHeight,
    MaxTours,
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

// The program's settings, typed. Every value is kept as the text it was given (a number field
// holding "abc" keeps "abc" and is written back so), and the typed readers interpret it at the
// moment of use.
class Settings : public QObject {
    Q_OBJECT
public:
    // `baseDir` holds the configuration and the web data; the folder defaults lie in it.
    explicit Settings(const QString& baseDir, QObject* parent = nullptr);

    const QString& baseDir() const { return m_baseDir; }

    // Port the server listens on, as typed (a number or a service name such as "http").
    QString port() const { return text(Setting::Port); }
    QString documentFolder() const { return text(Setting::DocumentFolder); }
    // The page served for a folder ("index.html").
    QString defaultDocument() const { return text(Setting::DefaultDocument); }
    // Page templates, the users file and the session records.
    QString templateFolder() const { return text(Setting::TemplateFolder); }
    QString redirectUrl() const { return text(Setting::RedirectUrl); }
    int keepAliveSeconds() const { return number(Setting::KeepAliveSeconds); }
    int maxRequestsPerConnection() const { return number(Setting::MaxRequestsPerConnection); }
    // Bytes per second for each answer.
    int bandwidthLimit() const { return number(Setting::BandwidthLimit); }
    bool allowDirectoryListing() const { return isOn(Setting::AllowDirectoryListing); }
    bool allowOutsideRoot() const { return isOn(Setting::AllowOutsideRoot); }
    // Each request's header lines go to the activity display.
    bool displayRequestHeaders() const { return isOn(Setting::DisplayRequestHeaders); }
    bool writeLogFile() const { return isOn(Setting::WriteLogFile); }
    // Connections open now, as the console shows it.
    int clientCount() const { return number(Setting::ClientCount); }
    // The activity display as kept at the last exit.
    QStringList activityLines() const { return lines(Setting::ActivityLines); }
    // The name the site pages show.
    QString cloudName() const { return text(Setting::CloudName); }
    // Minutes a session lasts, as typed: the session store reads it and fails the request
    // when it is not a whole number.
    QString sessionTimeoutText() const { return text(Setting::SessionTimeoutMinutes); }
    int maxImageKilobytes() const { return number(Setting::MaxImageKilobytes); }
    // The thumbnail height as set; 0 when the text is no whole number, which no thumbnail can
    // be made at (a thumbnail of a height nobody chose is not made either).
    int thumbnailHeight() const;
    int maxTours() const { return number(Setting::MaxTours); }
    QString smtpAccount() const { return text(Setting::SmtpAccount); }
    QString smtpPassword() const { return text(Setting::SmtpPassword); }
    QString smtpHost() const { return text(Setting::SmtpHost); }
    int smtpPort() const { return number(Setting::SmtpPort); }
    QString smtpSubject() const { return text(Setting::SmtpSubject); }
    QStringList smtpMailBody() const { return lines(Setting::SmtpMailBody); }
    QString smtpCaFile() const { return text(Setting::SmtpCaFile); }
    QString demoBasicPassword() const { return text(Setting::DemoBasicPassword); }
    QString demoDigestPassword() const { return text(Setting::DemoDigestPassword); }
    // The account NTLM logons on the demonstration pages are checked against; an empty domain
    // takes the user from any domain.
    QString demoNtlmUser() const { return text(Setting::DemoNtlmUser); }
    QString demoNtlmDomain() const { return text(Setting::DemoNtlmDomain); }
    QString demoNtlmPassword() const { return text(Setting::DemoNtlmPassword); }
    // The most a user folder may hold, in MiB; 0 (or less) sets no quota.
    int userQuotaMegabytes() const { return number(Setting::UserQuotaMegabytes); }
    // Uploads are refused while the disk of the document folder has less free room than this,
    // in MiB; 0 (or less) sets no floor.
    int minFreeDiskMegabytes() const { return number(Setting::MinFreeDiskMegabytes); }
    int galleryPageSize() const { return number(Setting::GalleryPageSize); }
    int trashDays() const { return number(Setting::TrashDays); }
    // The HTTPS listener's port, as typed; empty: no HTTPS.
    QString httpsPort() const { return text(Setting::HttpsPort); }
    // The certificate (PEM, may hold its chain) and its private key (PEM) HTTPS serves.
    QString tlsCertificateFile() const { return text(Setting::TlsCertificateFile); }
    QString tlsKeyFile() const { return text(Setting::TlsKeyFile); }
    // The HTTP port sends every request on to the same address over HTTPS.
    bool redirectHttpToHttps() const { return isOn(Setting::RedirectHttpToHttps); }

    void setWriteLogFile(bool on) { setSwitch(Setting::WriteLogFile, on); }
    void setClientCount(int count) { setNumber(Setting::ClientCount, count); }
    void setActivityLines(const QStringList& lines) { setLines(Setting::ActivityLines, lines); }

    // Any setting by its name: the text as kept, and the typed readings of it.
    QString text(Setting setting) const;
    int number(Setting setting) const;
    bool isOn(Setting setting) const;
    QStringList lines(Setting setting) const;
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
    void store(inifile::IniFile& ini, Section section,
               const QHash<Setting, QString>& inUse = {}) const;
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

    QString m_baseDir;
    QString m_values[kSettingCount];
};

}  // namespace korvale::settings
