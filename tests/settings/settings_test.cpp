/*
 * Checks the Settings store through its public calls: the defaults built from a base folder, typed
 * snapshots, change signals, and the round trip through an IniFile that is written and read
 * section by section. Tests build a Settings and change it with setText, setNumber, setSwitch or
 * setLines. They then either read snapshot() or push the values through storeAll and restoreAll,
 * which visit the three sections in one fixed order. Restores apply MainWindow, then Config, then
 * Properties, so a later section overwrites an earlier one. Each test gets its own temporary
 * folder, so no file is shared between cases.
 */
#include "settings/settings.h"

#include "platform/inifile/inifile.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using korvale::inifile::IniFile;
using namespace korvale::settings;

namespace {

// The base folder with its trailing separator. Defaults that name files or folders are this text
// with a relative path appended, and baseDir() must return it unchanged.
const QString kBase = QStringLiteral("/srv/korvale/");

// Gives each test an empty temporary folder that is removed when the fixture goes out of scope.
// ini() names the same file inside it on every call, so write, read and the code under test all
// act on one file.
struct Fixture {
    QTemporaryDir dir;
    QString ini() const { return dir.filePath(QStringLiteral("Korvale.ini")); }
    // Truncates so that a case's bytes replace anything written before. ASSERT_TRUE in a void
    // helper returns only from write, so the calling test keeps running after a failed open.
    void write(const QByteArray& bytes) const {
        QFile f(ini());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Returns an empty array when the file cannot be opened, so a missing file fails a comparison
    // with expected content instead of stopping the test.
    QByteArray read() const {
        QFile f(ini());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Stores the window, Config and dialog sections into one IniFile and saves once.
// DefaultsAreWrittenInTheFileFormat expects the sections in this same order.
void storeAll(const Settings& settings, const QString& fileName) {
    IniFile ini(fileName);
    for (Section s : {Section::MainWindow, Section::Config, Section::Properties}) {
        settings.store(ini, s);
    }
    // A failed save ends only this helper, so callers go on and fail on the file's content.
    ASSERT_TRUE(ini.save(true));
}

// Restores in the order a start uses, so Properties is applied last and wins over Config, which
// wins over MainWindow. The IniFile is const, so restoring only reads it.
void restoreAll(Settings& settings, const QString& fileName) {
    const IniFile ini(fileName);
    for (Section s : {Section::MainWindow, Section::Config, Section::Properties}) {
        settings.restore(ini, s);
    }
}

// Relies on the Setting values running without gaps from 0 to kSettingCount - 1. Casting each
// index yields every setting once, in enum order.
QList<Setting> allSettings() {
    QList<Setting> all;
    for (int i = 0; i < kSettingCount; ++i) {
        all.append(static_cast<Setting>(i));
    }
    return all;
}

}  // namespace

// Holds every setting's default as text, built from a base folder given without its final
// separator.
TEST(Settings, EverySettingStartsWithItsDefault) {
    struct Case {
        Setting setting;
        QString text;
    };
    const Case cases[] = {
        {Setting::Port, "9021"},
        {Setting::DocumentFolder, kBase + "WebServData/wwwRoot/"},
        {Setting::DefaultDocument, "index.html"},
        {Setting::TemplateFolder, kBase + "WebServData/Template/"},
        {Setting::RedirectUrl, "/time.html"},
        {Setting::KeepAliveSeconds, "10"},
        {Setting::MaxRequestsPerConnection, "100"},
        {Setting::BandwidthLimit, "1000000"},
        {Setting::AllowDirectoryListing, "0"},
        {Setting::AllowOutsideRoot, "0"},
        {Setting::DisplayRequestHeaders, "0"},
        {Setting::WriteLogFile, "0"},
        {Setting::ActivityLines, ""},
        {Setting::CloudName, "Morvanta Visuals Cloud"},
        {Setting::SessionTimeoutMinutes, "4"},
        {Setting::MaxImageKilobytes, "100"},
        {Setting::ThumbnailHeight, "128"},
        {Setting::UploadChunkSize, "1000000"},
        {Setting::SmtpAccount, "korvale@localhost"},
        {Setting::SmtpPassword, "**************"},
        {Setting::SmtpHost, "localhost"},
        {Setting::SmtpPort, "587"},
        {Setting::SmtpSubject, "Korvale: new files were uploaded to your account"},
        {Setting::SmtpMailBody,
         "Korvale auto generated message.\n\nNew files were uploaded to your account on "
         "Korvale.\nPlease login http://localhost:9021/ \nto check.\n\nFiles List:\n%FilesList%"},
        {Setting::SmtpCaFile, ""},
        {Setting::DemoBasicPassword, "frond"},
        {Setting::DemoDigestPassword, "pomelo"},
        {Setting::DemoNtlmUser, "test"},
        {Setting::DemoNtlmDomain, ""},
        {Setting::DemoNtlmPassword, "frond"},
        {Setting::UserQuotaMegabytes, "0"},
        {Setting::MinFreeDiskMegabytes, "1024"},
        {Setting::GalleryPageSize, "100"},
        {Setting::TrashDays, "30"},
        {Setting::HttpsPort, ""},
        {Setting::TlsCertificateFile, kBase + "Korvale-certificate.pem"},
        {Setting::TlsKeyFile, kBase + "Korvale-key.pem"},
        {Setting::RedirectHttpToHttps, "0"},
    };
    // Fatal, so a setting added without a case here, or a case left for a removed setting, stops
    // the test before the loop reports misleading mismatches.
    ASSERT_EQ(std::size(cases), static_cast<size_t>(kSettingCount));
    // A base folder given without its separator gets one.
    const Settings settings(QStringLiteral("/srv/korvale"));
    // Streams the enum's number, so a failure names the setting that differed.
    for (const Case& c : cases) {
        EXPECT_EQ(settings.text(c.setting), c.text) << static_cast<int>(c.setting);
    }
    // The typed readers parse the same defaults: "10" reads as 10 and "0" as off.
    EXPECT_EQ(settings.snapshot()->keepAliveSeconds(), 10);
    EXPECT_EQ(settings.snapshot()->thumbnailHeight(), 128);
    EXPECT_FALSE(settings.snapshot()->allowDirectoryListing());
    // The default mail body holds seven newlines, so it splits into eight lines, and the two empty
    // lines between paragraphs count as lines.
    EXPECT_EQ(settings.snapshot()->smtpMailBody().size(), 8);
    // The empty default yields an empty list, not a list holding one empty line.
    EXPECT_TRUE(settings.snapshot()->activityLines().isEmpty());
}

// The sections, keys, order and value forms of the file a first exit writes.
TEST(Settings, DefaultsAreWrittenInTheFileFormat) {
    Fixture fx;
    const Settings settings(kBase);
    storeAll(settings, fx.ini());
    // Every line ends in CR LF, and a blank line separates sections. Window switches are written
    // as TRUE or FALSE, while Config writes 0 or 1. Lists become a bracketed array of quoted
    // items, and empty values such as HttpsPort leave nothing after the equals sign. The window
    // section also carries ClientCountLabel_Caption=0, which is not one of the settings.
    EXPECT_EQ(fx.read(),
              QByteArray("[WebServForm]\r\n"
                         "DirListCheckBox_Checked=FALSE\r\n"
                         "DisplayHeaderCheckBox_Checked=FALSE\r\n"
                         "PortEdit_Text=9021\r\n"
                         "OutsideRootCheckBox_Checked=FALSE\r\n"
                         "WriteLogFileCheckBox_Checked=FALSE\r\n"
                         "ClientCountLabel_Caption=0\r\n"
                         "DisplayMemo_Lines=[]\r\n"
                         "\r\n"
                         "[Config]\r\n"
                         "DocDir=/srv/korvale/WebServData/wwwRoot/\r\n"
                         "DefaultDoc=index.html\r\n"
                         "TemplateDir=/srv/korvale/WebServData/Template/\r\n"
                         "Port=9021\r\n"
                         "RedirURL=/time.html\r\n"
                         "AllowDirList=0\r\n"
                         "AllowOutsideRoot=0\r\n"
                         "DisplayHeader=0\r\n"
                         "LogToFile=0\r\n"
                         "KeepAliveTimeSec=10\r\n"
                         "MaxRequestsKeepAlive=100\r\n"
                         "BandwidthLimit=1000000\r\n"
                         "HttpsPort=\r\n"
                         "TlsCertificateFile=/srv/korvale/Korvale-certificate.pem\r\n"
                         "TlsKeyFile=/srv/korvale/Korvale-key.pem\r\n"
                         "RedirectHttpToHttps=0\r\n"
                         "\r\n"
                         "[frmProperties]\r\n"
                         "BandwidthLimitEdit_Text=1000000\r\n"
                         "CloudName_Text=Morvanta Visuals Cloud\r\n"
                         "DefaultDocEdit_Text=index.html\r\n"
                         "DocDirEdit_Text=/srv/korvale/WebServData/wwwRoot/\r\n"
                         "edtMaxImageKB_Text=100\r\n"
                         "edtMaxTours_Text=1000000\r\n"
                         "edtResizeHeight_Text=128\r\n"
                         "KeepAliveTimeSecEdit_Text=10\r\n"
                         "MaxRequestsKeepAliveEdit_Text=100\r\n"
                         "RedirURLEdit_Text=/time.html\r\n"
                         "smtpHost_Text=localhost\r\n"
                         "smtpPassword_Text=**************\r\n"
                         "smtpPort_Text=587\r\n"
                         "smtpSubject_Text=Korvale: new files were uploaded to your account\r\n"
                         "smtpUseraccount_Text=korvale@localhost\r\n"
                         "smtpMailBody_Lines=[\"Korvale auto generated message.\",\"\",\"New files "
                         "were uploaded to your account on Korvale.\",\"Please login "
                         "http://localhost:9021/ \",\"to check.\",\"\",\"Files "
                         "List:\",\"%FilesList%\"]\r\n"
                         "UserSessionTimeoutMin_Text=4\r\n"
                         "smtpCAFile_Text=\r\n"
                         "DemoBasicPassword_Text=frond\r\n"
                         "DemoDigestPassword_Text=pomelo\r\n"
                         "DemoNtlmUser_Text=test\r\n"
                         "DemoNtlmDomain_Text=\r\n"
                         "DemoNtlmPassword_Text=frond\r\n"
                         "UserQuotaMB_Text=0\r\n"
                         "MinFreeDiskMB_Text=1024\r\n"
                         "GalleryPageSize_Text=100\r\n"
                         "TrashDays_Text=30\r\n"));
}

// The window's section keeps the client count the window shows, in its place.
TEST(Settings, TheWindowSectionKeepsTheClientCountItShows) {
    Fixture fx;
    const Settings settings(kBase);
    IniFile ini(fx.ini());
    // The fourth argument carries values that are not settings; here the client count 3 replaces
    // the 0 a default store writes. The empty third argument is the list of setting and text pairs
    // that ConfigTakesTheValuesInUseForTextKeys fills.
    settings.store(ini, Section::MainWindow, {}, {.clientCount = 3});
    ASSERT_TRUE(ini.save(true));
    // Checks the neighbouring lines too, so the count must sit between the log switch and the
    // activity lines, not just somewhere in the section. The whole file is streamed on failure.
    EXPECT_TRUE(fx.read().contains("WriteLogFileCheckBox_Checked=FALSE\r\n"
                                   "ClientCountLabel_Caption=3\r\n"
                                   "DisplayMemo_Lines=[]\r\n"))
        << fx.read().toStdString();
}

// Sets every setting away from its default according to its type and writes all sections. It then
// reads them into a Settings with another base folder, so no value can come back merely by
// matching a default.
TEST(Settings, EveryValueComesBackThroughTheFile) {
    Fixture fx;
    Settings written(kBase);
    for (Setting s : allSettings()) {
        switch (Settings::type(s)) {
            case SettingType::Text:
                // Leading and trailing spaces and embedded quotes check that text is kept exactly.
                // The setting's number makes each text different, for example " edited "3" " for
                // index 3.
                written.setText(s, QStringLiteral(" edited \"%1\" ").arg(static_cast<int>(s)));
                break;
            case SettingType::Number:
                // For the 38 settings this gives 7000 to 7037, a range that none of the numeric
                // defaults in the table fall into.
                written.setNumber(s, 7000 + static_cast<int>(s));
                break;
            case SettingType::Switch:
                // Turns each switch on; the EXPECT_NE check below confirms that this really
                // differs from the default.
                written.setSwitch(s, true);
                break;
            case SettingType::Lines:
                // A leading space, an empty item, a quote and a backslash check that list items
                // are escaped in the bracketed form and split back exactly.
                written.setLines(s, {QStringLiteral(" first"), QString(), QStringLiteral("\"x\\")});
                break;
        }
    }
    storeAll(written, fx.ini());

    // A different base folder changes every folder default, so a path that came back only as a
    // default would not match.
    Settings read(QStringLiteral("/elsewhere"));
    restoreAll(read, fx.ini());
    for (Setting s : allSettings()) {
        EXPECT_EQ(read.text(s), written.text(s)) << static_cast<int>(s);
        // Proves each setting really was changed, so the equality above cannot pass because both
        // sides hold the default.
        EXPECT_NE(read.text(s), read.defaultText(s)) << static_cast<int>(s);
    }
}

// A start reads the window section, then "Config" over it, then the settings dialog's section.
TEST(Settings, LaterSectionsWinAndConfigAlwaysSets) {
    struct Case {
        const char* file;
        Setting setting;
        QString expected;
    };
    // Each file is read into fresh defaults. A key that Config lacks puts the default over the
    // window's value, so PortEdit_Text=1111 alone still ends at 9021, while Port=2222 gives 2222.
    // For Config switches only the low byte counts: 257 is 0x101, so on; 256 is 0x100, so off. 0x1
    // is read as hex, and yes is no number, so it reads as off.
    const Case cases[] = {
        // "Config" without the key puts the default over the window's value.
        {"[WebServForm]\nPortEdit_Text=1111\n", Setting::Port, "9021"},
        {"[WebServForm]\nPortEdit_Text=1111\n[Config]\nPort=2222\n", Setting::Port, "2222"},
        {"[WebServForm]\nDirListCheckBox_Checked=TRUE\n", Setting::AllowDirectoryListing, "0"},
        {"[WebServForm]\nDirListCheckBox_Checked=TRUE\n[Config]\nAllowDirList=1\n",
         Setting::AllowDirectoryListing, "1"},
        {"[Config]\nDocDir=/config/\n", Setting::DocumentFolder, "/config/"},
        {"[Config]\nDocDir=/config/\n[frmProperties]\nDocDirEdit_Text=/stored/\n",
         Setting::DocumentFolder, "/stored/"},
        // The dialog's section wins even when it comes first in the file.
        {"[frmProperties]\nKeepAliveTimeSecEdit_Text=abc\n[Config]\nKeepAliveTimeSec=30\n",
         Setting::KeepAliveSeconds, "abc"},
        // The dialog's section leaves what it does not name.
        {"[Config]\nRedirURL=/x.html\n[frmProperties]\nCloudName_Text=Mine\n", Setting::RedirectUrl,
         "/x.html"},
        // A section's and a key's letter case do not matter.
        {"[frmproperties]\ncloudname_text=Mine\n", Setting::CloudName, "Mine"},
        {"[Config]\nLogToFile=257\n", Setting::WriteLogFile, "1"},
        {"[Config]\nLogToFile=256\n", Setting::WriteLogFile, "0"},
        {"[Config]\nLogToFile=0x1\n", Setting::WriteLogFile, "1"},
        {"[Config]\nLogToFile=yes\n", Setting::WriteLogFile, "0"},
    };
    // A fresh fixture for each case keeps each file on its own, and the streamed file text names
    // the case that failed.
    for (const Case& c : cases) {
        Fixture fx;
        fx.write(c.file);
        Settings settings(kBase);
        restoreAll(settings, fx.ini());
        EXPECT_EQ(settings.text(c.setting), c.expected) << c.file;
    }
}

// Window switches turn on for TRUE, y or Yes and off for false, N or no, whatever their letter
// case. Any other value, including 1 and an empty one, leaves the switch as it was. startsOn is
// the opposite of the expected result wherever a word applies, so a switch that ignored the word
// would fail.
TEST(Settings, WindowSwitchesReadYesAndNoWordsAndIgnoreTheRest) {
    struct Case {
        const char* value;
        bool startsOn;
        bool on;
    };
    const Case cases[] = {{"TRUE", false, true},  {"y", false, true},    {"Yes", false, true},
                          {"false", true, false}, {"N", true, false},    {"no", true, false},
                          {"1", false, false},    {"maybe", true, true}, {"", true, true}};
    for (const Case& c : cases) {
        Fixture fx;
        fx.write(QByteArray("[WebServForm]\nDisplayHeaderCheckBox_Checked=") + c.value + "\n");
        Settings settings(kBase);
        settings.setSwitch(Setting::DisplayRequestHeaders, c.startsOn);
        // Only the window section is restored, so Config cannot reset the switch to its default
        // the way a full restore would.
        settings.restore(IniFile(fx.ini()), Section::MainWindow);
        EXPECT_EQ(settings.snapshot()->displayRequestHeaders(), c.on) << c.value;
    }
}

// A number that does not parse stays as typed; the typed reader, and "Config", get the default.
TEST(Settings, NumberThatIsNotOneReadsAsTheDefault) {
    struct Case {
        QString text;
        int value;
    };
    // Only a plain decimal integer counts, with a sign and surrounding spaces allowed: " 42 "
    // gives 42 and "-3" gives -3, while hex, a decimal fraction or empty text gives the default
    // 10.
    const Case cases[] = {{"abc", 10},  {"", 10},     {"0x10", 10},
                          {"12.5", 10}, {" 42 ", 42}, {"-3", -3}};
    for (const Case& c : cases) {
        Fixture fx;
        Settings settings(kBase);
        settings.setText(Setting::KeepAliveSeconds, c.text);
        EXPECT_EQ(settings.snapshot()->keepAliveSeconds(), c.value) << c.text.toStdString();
        // Config receives the number in use, so an unparsed text is written there as the default.
        // The dialog section still keeps the text, and because it is restored last, the typed text
        // comes back.
        storeAll(settings, fx.ini());
        const IniFile ini(fx.ini());
        EXPECT_EQ(ini.readInteger(QStringLiteral("Config"), QStringLiteral("KeepAliveTimeSec"), 0),
                  c.value);
        Settings read(kBase);
        restoreAll(read, fx.ini());
        EXPECT_EQ(read.text(Setting::KeepAliveSeconds), c.text) << c.text.toStdString();
    }
}

TEST(Settings, ConfigTakesTheValuesInUseForTextKeys) {
    Fixture fx;
    Settings settings(kBase);
    settings.setText(Setting::TemplateFolder, QStringLiteral("/edited/"));
    {
        IniFile ini(fx.ini());
        // The pairs name the texts in use, which Config takes in place of the held ones.
        // TemplateDir gets /in-use/ although /edited/ was set, Port gets 8080, and a key with no
        // pair, such as RedirURL, gets the current text /time.html.
        settings.store(ini, Section::Config,
                       {{Setting::TemplateFolder, QStringLiteral("/in-use/")},
                        {Setting::Port, QStringLiteral("8080")}});
        ASSERT_TRUE(ini.save());
    }
    const IniFile ini(fx.ini());
    EXPECT_EQ(ini.readString(QStringLiteral("Config"), QStringLiteral("TemplateDir"), {}),
              QStringLiteral("/in-use/"));
    EXPECT_EQ(ini.readString(QStringLiteral("Config"), QStringLiteral("Port"), {}),
              QStringLiteral("8080"));
    EXPECT_EQ(ini.readString(QStringLiteral("Config"), QStringLiteral("RedirURL"), {}),
              QStringLiteral("/time.html"));
}

TEST(Settings, ChangeIsSignalledOncePerRealChange) {
    Fixture fx;
    Settings settings(kBase);
    QSignalSpy spy(&settings, &Settings::changed);

    settings.setText(Setting::CloudName, QStringLiteral("Other"));
    // Setting a text it already holds, or a switch to the value it has, must not signal. Height
    // 100 differs from the default 128, so it signals.
    settings.setText(Setting::CloudName, QStringLiteral("Other"));
    settings.setSwitch(Setting::AllowOutsideRoot, false);  // already off
    settings.setText(Setting::ThumbnailHeight, QStringLiteral("100"));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).value<Setting>(), Setting::CloudName);
    EXPECT_EQ(spy.at(1).at(0).value<Setting>(), Setting::ThumbnailHeight);

    // Reading a file signals only the settings it changes.
    spy.clear();
    // The client count the window showed is kept in the file but is no setting.
    fx.write(
        "[WebServForm]\nClientCountLabel_Caption=7\n"
        "[Config]\nPort=9021\nDocDir=/srv/other/\n"
        "[frmProperties]\nCloudName_Text=Other\nDocDirEdit_Text=/srv/last/\n");
    // Port 9021 and CloudName Other match what is held, so they do not signal. Config moves DocDir
    // to /srv/other/ and the dialog then moves it to /srv/last/, so DocumentFolder signals twice,
    // once for each section that changed it. ThumbnailHeight keeps 100 because the dialog section
    // leaves keys it does not name.
    restoreAll(settings, fx.ini());
    QList<Setting> changed;
    for (const QList<QVariant>& args : spy) {
        changed.append(args.at(0).value<Setting>());
    }
    EXPECT_EQ(changed, QList<Setting>({Setting::DocumentFolder, Setting::DocumentFolder}));
}

// Each text is read once into its type; the kept text stays as given.
TEST(SettingsSnapshot, TextsAreReadIntoTheirTypes) {
    struct Case {
        Setting setting;
        QString text;
        int number;                      // number(): the default's number when no whole one
        std::optional<int> wholeNumber;  // the whole number the text is, if any
        bool on;
        QStringList lines;
    };
    // 99999999999 is beyond int range, so it is no whole number and number() gives the default 10.
    // "4 min" fails as well, so a leading number is not taken from the text. For a switch, 1 reads
    // as on, while 0 and yes read as off. An empty mail body gives no lines.
    const Case cases[] = {
        {Setting::KeepAliveSeconds, "30", 30, 30, false, {}},
        {Setting::KeepAliveSeconds, " 42 ", 42, 42, false, {}},
        {Setting::KeepAliveSeconds, "-3", -3, -3, false, {}},
        {Setting::KeepAliveSeconds, "abc", 10, std::nullopt, false, {}},
        {Setting::KeepAliveSeconds, "", 10, std::nullopt, false, {}},
        {Setting::KeepAliveSeconds, "0x10", 10, std::nullopt, false, {}},
        {Setting::KeepAliveSeconds, "12.5", 10, std::nullopt, false, {}},
        {Setting::KeepAliveSeconds, "99999999999", 10, std::nullopt, false, {}},
        {Setting::BandwidthLimit, "garbage", 1000000, std::nullopt, false, {}},
        {Setting::SessionTimeoutMinutes, "7", 7, 7, false, {}},
        {Setting::SessionTimeoutMinutes, "four", 4, std::nullopt, false, {}},
        {Setting::SessionTimeoutMinutes, "4 min", 4, std::nullopt, false, {}},
        {Setting::AllowDirectoryListing, "1", 0, std::nullopt, true, {}},
        {Setting::AllowDirectoryListing, "0", 0, std::nullopt, false, {}},
        {Setting::AllowDirectoryListing, "yes", 0, std::nullopt, false, {}},
        {Setting::SmtpMailBody, "a\n\nb", 0, std::nullopt, false, {"a", "", "b"}},
        {Setting::SmtpMailBody, "", 0, std::nullopt, false, {}},
    };
    for (const Case& c : cases) {
        Settings settings(kBase);
        settings.setText(c.setting, c.text);
        const auto snapshot = settings.snapshot();
        const std::string label = c.text.toStdString();
        EXPECT_EQ(snapshot->text(c.setting), c.text) << label;
        // Each type is checked only through its own reader, so number() and wholeNumber() are
        // never asked of switches or lines.
        if (Settings::type(c.setting) == SettingType::Switch) {
            EXPECT_EQ(snapshot->isOn(c.setting), c.on) << label;
        } else if (Settings::type(c.setting) == SettingType::Lines) {
            EXPECT_EQ(snapshot->lines(c.setting), c.lines) << label;
        } else {
            EXPECT_EQ(snapshot->number(c.setting), c.number) << label;
            EXPECT_EQ(snapshot->wholeNumber(c.setting), c.wholeNumber) << label;
        }
    }
    // The special readings: a height that is no number makes no thumbnail, a time-out that is
    // none keeps its text for the message.
    Settings settings(kBase);
    settings.setText(Setting::ThumbnailHeight, QStringLiteral("tall"));
    settings.setText(Setting::SessionTimeoutMinutes, QStringLiteral("four"));
    EXPECT_EQ(settings.snapshot()->thumbnailHeight(), 0);
    EXPECT_EQ(settings.snapshot()->sessionTimeoutMinutes(), std::nullopt);
    EXPECT_EQ(settings.snapshot()->sessionTimeoutText(), QStringLiteral("four"));
}

// A snapshot taken stays as it was; a change makes a new one, and an unchanged text does not.
TEST(SettingsSnapshot, ChangeMakesANewSnapshotAndLeavesTheOldOne) {
    Settings settings(kBase);
    const auto before = settings.snapshot();
    settings.setText(Setting::DocumentFolder, QStringLiteral("/srv/new/"));
    settings.setText(Setting::KeepAliveSeconds, QStringLiteral("25"));
    const auto after = settings.snapshot();
    // Compares pointers: a change gives a new snapshot instead of editing the shared one, so
    // before still holds the old folder and 10.
    EXPECT_NE(before, after);
    EXPECT_EQ(before->documentFolder(), kBase + "WebServData/wwwRoot/");
    EXPECT_EQ(before->keepAliveSeconds(), 10);
    EXPECT_EQ(after->documentFolder(), QStringLiteral("/srv/new/"));
    EXPECT_EQ(after->keepAliveSeconds(), 25);
    EXPECT_EQ(after->baseDir(), kBase);

    settings.setText(Setting::KeepAliveSeconds, QStringLiteral("25"));
    // Setting the text it already holds keeps the same snapshot, as it also raises no signal.
    EXPECT_EQ(settings.snapshot(), after);
}
