/*
 * Tests configfile::read and write, which move the settings fields and the window placement to and
 * from an IniFile, together with two ServerControl helpers. settingsFromFields turns the field
 * texts into the server's values, and write takes that result, so Config holds what the server
 * runs with rather than the raw field text. read takes the screen size so that, without stored
 * placement, the window is centred.
 */
#include "configfile.h"
#include "inifile.h"
#include "servercontrol.h"
#include "settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvale::shell;
using korvale::inifile::IniFile;

namespace {

struct Fixture {
    QTemporaryDir dir;
    QString ini() const { return dir.filePath(QStringLiteral("Korvale.ini")); }
    // The base folder with a trailing separator, matching the form the folder defaults are built
    // on.
    QString base() const { return dir.path() + QLatin1Char('/'); }
};

}  // namespace

TEST(ConfigFile, FirstStartWithoutFileTakesEveryDefault) {
    Fixture fx;
    Settings settings(fx.base());
    const IniFile ini(fx.ini());
    // A file that does not exist gives every default; 1920 by 1080 is used only to place the
    // window.
    const WindowPlacement p = configfile::read(ini, settings, 1920, 1080);

    EXPECT_EQ(settings.text(field::PortEdit), QStringLiteral("9021"));
    EXPECT_EQ(settings.text(field::DocDirEdit), fx.base() + QStringLiteral("WebServData/wwwRoot/"));
    EXPECT_EQ(settings.text(field::TemplateDirEdit),
              fx.base() + QStringLiteral("WebServData/Template/"));
    EXPECT_EQ(settings.text(field::DefaultDocEdit), QStringLiteral("index.html"));
    EXPECT_EQ(settings.text(field::RedirURLEdit), QStringLiteral("/time.html"));
    EXPECT_EQ(settings.text(field::KeepAliveTimeSecEdit), QStringLiteral("10"));
    EXPECT_EQ(settings.text(field::MaxRequestsKeepAliveEdit), QStringLiteral("100"));
    EXPECT_EQ(settings.text(field::BandwidthLimitEdit), QStringLiteral("1000000"));
    for (const QString& box : {field::DirListCheckBox, field::OutsideRootCheckBox,
                               field::DisplayHeaderCheckBox, field::WriteLogFileCheckBox}) {
        EXPECT_FALSE(settings.checked(box)) << box.toStdString();
    }
    // Centred: (screen - size) div 2.
    EXPECT_EQ(p.left, (1920 - p.width) / 2);
    EXPECT_EQ(p.top, (1080 - p.height) / 2);
}

TEST(ConfigFile, SwitchIsOnWhenItsLowByteIsNotZero) {
    struct Case {
        const char* value;
        bool on;
    };
    // Only the low byte decides: 256 (0x100) is off, 257 (0x101) is on, hex text is read, and a
    // word is no number, so it reads as off.
    const Case cases[] = {{"0", false},  {"1", true},      {"2", true},   {"256", false},
                          {"257", true}, {"0x100", false}, {"0x1", true}, {"yes", false}};
    for (const Case& c : cases) {
        Fixture fx;
        {
            IniFile ini(fx.ini());
            ini.writeString(QStringLiteral("Config"), QStringLiteral("LogToFile"),
                            QString::fromLatin1(c.value));
            ASSERT_TRUE(ini.save());
        }
        Settings settings(fx.base());
        // The screen size is 0 by 0 because placement is not checked here.
        configfile::read(IniFile(fx.ini()), settings, 0, 0);
        EXPECT_EQ(settings.checked(field::WriteLogFileCheckBox), c.on) << c.value;
    }
}

TEST(ConfigFile, WritesWhatTheServerHoldsAndNumbersWithTheirDefaults) {
    Fixture fx;
    Settings settings(fx.base());
    // Spaces are trimmed and the . and .. segments resolved, so docRoot becomes /srv/www/root with
    // no trailing separator.
    settings.setText(field::DocDirEdit, QStringLiteral("  /srv/www/./media/../root/ "));
    settings.setText(field::TemplateDirEdit, QStringLiteral("/srv/templates/"));
    settings.setText(field::KeepAliveTimeSecEdit, QStringLiteral("abc"));
    settings.setText(field::MaxRequestsKeepAliveEdit, QStringLiteral("abc"));
    settings.setText(field::BandwidthLimitEdit, QStringLiteral("5000"));
    settings.setChecked(field::DirListCheckBox, true);
    const auto server = ServerControl::settingsFromFields(settings);
    EXPECT_EQ(server.docRoot, QStringLiteral("/srv/www/root"));
    // abc is no number, so the server gets the defaults 10 and 100.
    EXPECT_EQ(server.keepAliveTimeSec, 10);
    EXPECT_EQ(server.maxRequestsKeepAlive, 100);

    // The template folder edited after the start does not reach the file.
    settings.setText(field::TemplateDirEdit, QStringLiteral("/elsewhere/"));
    {
        IniFile ini(fx.ini());
        // 800 is the width, 10 the top and 20 the left, as the reads below show.
        configfile::write(ini, WindowPlacement{800, 400, 10, 20}, settings, server);
        ASSERT_TRUE(ini.save(true));
    }
    const IniFile ini(fx.ini());
    const QString config = QStringLiteral("Config");
    EXPECT_EQ(ini.readString(config, QStringLiteral("DocDir"), {}),
              QStringLiteral("/srv/www/root"));
    EXPECT_EQ(ini.readString(config, QStringLiteral("TemplateDir"), {}),
              QStringLiteral("/srv/templates/"));
    EXPECT_EQ(ini.readString(config, QStringLiteral("KeepAliveTimeSec"), {}), QStringLiteral("10"));
    EXPECT_EQ(ini.readString(config, QStringLiteral("MaxRequestsKeepAlive"), {}),
              QStringLiteral("100"));
    EXPECT_EQ(ini.readString(config, QStringLiteral("BandwidthLimit"), {}), QStringLiteral("5000"));
    EXPECT_EQ(ini.readString(config, QStringLiteral("AllowDirList"), {}), QStringLiteral("1"));
    // 0 because the log switch was never checked.
    EXPECT_EQ(ini.readString(config, QStringLiteral("LogToFile"), {}), QStringLiteral("0"));
    EXPECT_EQ(ini.readInteger(QStringLiteral("WindowMain"), QStringLiteral("Width"), 0), 800);
    EXPECT_EQ(ini.readInteger(QStringLiteral("WindowMain"), QStringLiteral("Left"), 0), 20);

    // Read back, the written values come into the fields again.
    Settings again(fx.base());
    const WindowPlacement p = configfile::read(ini, again, 1920, 1080);
    EXPECT_EQ(p.top, 10);
    EXPECT_EQ(again.text(field::DocDirEdit), QStringLiteral("/srv/www/root"));
    EXPECT_TRUE(again.checked(field::DirListCheckBox));
}

// Port 80 or the word http gives no port suffix, and the host name comes out in lower case.
TEST(ServerControl, BrowserLineNamesThePortUnlessItIsHttp) {
    EXPECT_EQ(ServerControl::browserUrl(QStringLiteral("MediaBox"), QStringLiteral("80")),
              QStringLiteral("http://mediabox"));
    EXPECT_EQ(ServerControl::browserUrl(QStringLiteral("MediaBox"), QStringLiteral("http")),
              QStringLiteral("http://mediabox"));
    EXPECT_EQ(ServerControl::browserUrl(QStringLiteral("MediaBox"), QStringLiteral("8080")),
              QStringLiteral("http://mediabox:8080"));
}
