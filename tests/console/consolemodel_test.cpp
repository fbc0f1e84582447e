// The console's start-up and end against real files in a temporary base folder.
#include "console/consolemodel.h"

#include "accounts/usersfile.h"
#include "accounts/userstable.h"
#include "console/activitydisplay.h"
#include "platform/httpserver/httpserver.h"
#include "platform/inifile/inifile.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvale::console;
using korvale::accounts::UserRow;
using korvale::accounts::UsersTable;
using korvale::inifile::IniFile;
using korvale::settings::Setting;
using korvale::settings::Settings;

namespace {

const QString kConfig = QStringLiteral("Config");
const QString kProperties = QStringLiteral("frmProperties");

// The parts the program builds, on a base folder holding Korvale.ini.
struct Console {
    QTemporaryDir dir;
    Settings settings{dir.path()};
    ActivityDisplay display{ConsoleModel::logFilePath(dir.path())};
    korvale::httpserver::HttpServer server;
    UsersTable users;
    ConsoleModel console{ConsoleModel::iniFilePath(dir.path()), settings, display, server, users};

    QString path(const QString& relative) const { return dir.filePath(relative); }
    QString ini() const { return ConsoleModel::iniFilePath(dir.path()); }
    void writeIni(const QByteArray& text) const {
        QFile f(ini());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};

}  // namespace

TEST(ConsoleModel, StartReadsWindowThenConfigThenDialogSectionThenTheUsers) {
    Console c;
    const QString templates = c.path(QStringLiteral("templates/"));
    QDir().mkpath(templates);
    UsersTable stored;
    UserRow carol;
    carol.username = QStringLiteral("carol");
    carol.password = QStringLiteral("pw");
    stored.appendRow(carol);
    ASSERT_TRUE(
        korvale::accounts::saveUsersFile(stored, korvale::accounts::usersFilePath(templates)));
    const QString storedRoot = c.path(QStringLiteral("stored-root"));
    c.writeIni(
        "[WebServForm]\nPortEdit_Text=1111\nDirListCheckBox_Checked=TRUE\n"
        "DisplayHeaderCheckBox_Checked=TRUE\n"
        "[Config]\nPort=0\nDisplayHeader=1\nDocDir=/config-root/\nTemplateDir=" +
        templates.toUtf8() + "\n[frmProperties]\nDocDirEdit_Text=" + storedRoot.toUtf8() + "/\n");

    c.console.start();

    EXPECT_EQ(c.settings.snapshot()->port(), QStringLiteral("0"));  // Config over the window
    EXPECT_FALSE(
        c.settings.snapshot()->allowDirectoryListing());  // Config without the key: the default
    EXPECT_TRUE(c.settings.snapshot()->displayRequestHeaders());
    EXPECT_EQ(c.settings.snapshot()->documentFolder(),
              storedRoot + QLatin1Char('/'));  // the dialog's last
    // The server started with the dialog's folder, and the users file was read.
    EXPECT_TRUE(c.console.serverControl().running());
    EXPECT_EQ(c.console.serverControl().serverSettings().docRoot, storedRoot);
    EXPECT_GE(c.users.findUser(QStringLiteral("carol")), 0);
    EXPECT_TRUE(c.display.lines().first().startsWith(QStringLiteral("Korvale ")));
}

TEST(ConsoleModel, CloseWritesWhatTheServerHoldsAndNumbersWithTheirDefaults) {
    Console c;
    c.writeIni(
        "[Config]\nPort=0\nDocDir=" + c.path(QStringLiteral("www/./media/../root/")).toUtf8() +
        "\nKeepAliveTimeSec=abc\n");
    c.console.start();
    const QString templates = c.settings.snapshot()->templateFolder();
    // Edited after the start: the server keeps its folder, and so does "Config".
    const QString later = c.path(QStringLiteral("later/"));
    ASSERT_TRUE(QDir().mkpath(later));
    c.settings.setText(Setting::TemplateFolder, later);
    c.settings.setText(Setting::CloudName, QStringLiteral("Edited Cloud"));
    c.console.close();

    const IniFile ini(c.ini());
    EXPECT_EQ(ini.readString(kConfig, QStringLiteral("DocDir"), {}),
              c.path(QStringLiteral("www/root")));
    EXPECT_EQ(ini.readString(kConfig, QStringLiteral("TemplateDir"), {}), templates);
    EXPECT_EQ(ini.readString(kConfig, QStringLiteral("Port"), {}), QStringLiteral("0"));
    EXPECT_EQ(ini.readString(kConfig, QStringLiteral("KeepAliveTimeSec"), {}),
              QStringLiteral("10"));
    EXPECT_EQ(ini.readString(kProperties, QStringLiteral("KeepAliveTimeSecEdit_Text"), {}),
              QStringLiteral("abc"));
    EXPECT_EQ(ini.readString(kProperties, QStringLiteral("CloudName_Text"), {}),
              QStringLiteral("Edited Cloud"));
    EXPECT_TRUE(
        ini.readString(QStringLiteral("WebServForm"), QStringLiteral("DisplayMemo_Lines"), {})
            .startsWith(QStringLiteral("[\"Korvale ")));
    // Without a screen there was no window to place: its section is not written.
    EXPECT_EQ(ini.sections(),
              QStringList({QStringLiteral("Config"), QStringLiteral("WebServForm"), kProperties}));
    EXPECT_EQ(QFile::permissions(c.ini()) & (QFile::ReadGroup | QFile::ReadOther), 0);
    // The users are saved with the dialog's section, where the settings now name them.
    EXPECT_TRUE(QFile::exists(later + QStringLiteral("users.txt")));
}

// The start lines tell an operator to set "Config"'s BandwidthLimit to 0: a hand edit there
// counts, though the dialog's section holds the earlier value and is read last; and the dialog
// writes both copies, so that its own change holds whichever is read.
TEST(ConsoleModel, BandwidthLimitEditedByHandInConfigCounts) {
    Console c;
    c.writeIni(
        "[Config]\nPort=0\nBandwidthLimit=0\n"
        "[frmProperties]\nBandwidthLimitEdit_Text=1000000\n");
    c.console.start();
    EXPECT_EQ(c.settings.snapshot()->bandwidthLimit(), 0);
    EXPECT_EQ(c.console.serverControl().serverSettings().bandwidthLimit, 0);

    c.settings.setText(Setting::BandwidthLimit, QStringLiteral("500000"));
    ASSERT_TRUE(
        QDir().mkpath(c.settings.snapshot()->templateFolder()));  // where the users are saved
    ASSERT_TRUE(c.console.storeProperties());
    const IniFile ini(c.ini());
    EXPECT_EQ(ini.readString(kConfig, QStringLiteral("BandwidthLimit"), {}),
              QStringLiteral("500000"));
    EXPECT_EQ(ini.readString(kProperties, QStringLiteral("BandwidthLimitEdit_Text"), {}),
              QStringLiteral("500000"));

    // Edited by hand again, then read again as SIGHUP does: the edit counts there too.
    c.writeIni(
        "[Config]\nPort=0\nBandwidthLimit=0\n"
        "[frmProperties]\nBandwidthLimitEdit_Text=500000\n");
    c.console.reloadFiles();
    EXPECT_EQ(c.settings.snapshot()->bandwidthLimit(), 0);
    EXPECT_EQ(c.console.serverControl().serverSettings().bandwidthLimit, 0);
}

// A console with a screen has a window: its place is written, centred when none was stored.
// Without one, a stored place stays as it was.
TEST(ConsoleModel, WindowPlaceIsWrittenOnlyWithAScreen) {
    for (const bool screen : {true, false}) {
        Console c;
        c.writeIni("[Config]\nPort=0\n[WindowMain]\nWidth=800\n");
        if (screen) {
            c.console.setScreenSize(1920, 1080);
        }
        c.console.start();
        c.console.close();
        const IniFile ini(c.ini());
        EXPECT_EQ(ini.readInteger(QStringLiteral("WindowMain"), QStringLiteral("Width"), 0), 800);
        EXPECT_EQ(ini.hasKey(QStringLiteral("WindowMain"), QStringLiteral("Left")), screen);
        if (screen) {
            EXPECT_EQ(ini.readInteger(QStringLiteral("WindowMain"), QStringLiteral("Left"), 0),
                      (1920 - 800) / 2);
        }
    }
}

TEST(ConsoleModel, DialogSectionIsWrittenAtExitOnlyWhenNotWrittenSinceItWasRead) {
    Console c;
    c.writeIni("[Config]\nPort=0\n");
    c.console.start();
    c.settings.setText(Setting::CloudName, QStringLiteral("Confirmed"));
    c.console.storeProperties();
    c.settings.setText(Setting::CloudName, QStringLiteral("Not confirmed"));
    c.console.close();
    EXPECT_EQ(IniFile(c.ini()).readString(kProperties, QStringLiteral("CloudName_Text"), {}),
              QStringLiteral("Confirmed"));
}

// The end cannot write users.txt where the settings now name it: said once, with the file, the
// place and the reason, and close() fails; the table is kept beside the file it came from.
TEST(ConsoleModel, CloseSaysWhatItCouldNotWrite) {
    Console c;
    c.writeIni("[Config]\nPort=0\n");
    c.console.start();
    const QString gone = c.path(QStringLiteral("gone/"));
    c.settings.setText(Setting::TemplateFolder, gone);
    c.users.appendRow(
        UserRow{false, QStringLiteral("anna"), QStringLiteral("Seaside-42"), {}, false});
    QStringList told;
    QObject::connect(&c.console, &ConsoleModel::fileNotWritten,
                     [&told](const QString& message) { told << message; });

    EXPECT_FALSE(c.console.close());
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().startsWith(QStringLiteral("Unable to write users.txt (") + gone +
                                        QStringLiteral("users.txt): ")))
        << told.first().toStdString();
    const QString kept = told.first().section(QStringLiteral("the users table is kept in "), 1);
    EXPECT_TRUE(kept.endsWith(QStringLiteral("/users.txt.unsaved"))) << told.first().toStdString();
    QFile keptFile(kept);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(keptFile.readAll().contains("\tanna\t"));
    EXPECT_TRUE(c.display.lines().contains(QStringLiteral("**** ") + told.first() +
                                           QStringLiteral(" ****")));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
