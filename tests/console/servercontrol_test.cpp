#include "console/servercontrol.h"
#include "console/activitydisplay.h"
#include "platform/httpserver/httpserver.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvale::console;
using korvale::httpserver::HttpServer;
using korvale::settings::Setting;
using korvale::settings::Settings;

namespace {

void spinUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

struct Fixture {
    QTemporaryDir dir;
    Settings settings{dir.path()};
    ActivityDisplay display{QString()};
    HttpServer server;
    ServerControl control{settings, display, server};

    Fixture() {
        settings.setText(Setting::DocumentFolder, dir.path());
        control.setHostName(QStringLiteral("MediaBox"));
    }
};

}  // namespace

TEST(ServerControl, PortInUseIsReportedAndALaterStartSucceeds) {
    Fixture fx;
    auto holder = std::make_unique<QTcpServer>();
    ASSERT_TRUE(holder->listen(QHostAddress::AnyIPv4, 0));
    const QString port = QString::number(holder->serverPort());
    fx.settings.setText(Setting::Port, port);

    fx.control.start();
    EXPECT_FALSE(fx.control.running());
    EXPECT_EQ(fx.display.lines(),
              QStringList({QStringLiteral("**** Unable to start server ****"),
                           QStringLiteral("**** Port ") + port +
                               QStringLiteral(" already used by another application ****")}));

    holder.reset();
    fx.control.start();
    spinUntil([&] { return fx.control.running(); });
    EXPECT_TRUE(fx.control.running());
    EXPECT_EQ(fx.display.lines().mid(2, 2),
              QStringList({QStringLiteral("Server is waiting for connections on port ") + port,
                           QStringLiteral("Point your browser to http://mediabox:") + port}));
    // Then every address it can be reached at, the machine itself first.
    ASSERT_EQ(fx.display.lines().size(), 5);
    EXPECT_TRUE(
        fx.display.lines()[4].startsWith(QStringLiteral("Also at http://localhost:") + port))
        << fx.display.lines()[4].toStdString();

    fx.control.stop();
    spinUntil([&] { return !fx.control.running(); });
    EXPECT_EQ(fx.display.lines().last(), QStringLiteral("Server stopped"));
}

TEST(ServerControl, ClientCountFollowsConnections) {
    Fixture fx;
    fx.settings.setText(Setting::Port, QStringLiteral("0"));
    fx.control.start();
    spinUntil([&] { return fx.control.running(); });
    ASSERT_TRUE(fx.control.running());

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, fx.server.listeningPort());
    }
    spinUntil([&] { return fx.settings.clientCount() == 3; });
    EXPECT_EQ(fx.settings.clientCount(), 3);
    clients.pop_back();
    spinUntil([&] { return fx.settings.clientCount() == 2; });
    EXPECT_EQ(fx.settings.clientCount(), 2);
}

TEST(ServerControl, ServerTakesTrimmedTextAndNumbersWithTheirDefaults) {
    Fixture fx;
    fx.settings.setText(Setting::MaxRequestsPerConnection, QStringLiteral("abc"));
    fx.settings.setText(Setting::KeepAliveSeconds, QStringLiteral(""));
    fx.settings.setText(Setting::BandwidthLimit, QStringLiteral("0x10"));
    fx.settings.setText(Setting::Port, QStringLiteral(" 8080\t"));
    fx.settings.setText(Setting::DocumentFolder, QStringLiteral("  /srv/www/./media/../root/ "));
    const auto s = ServerControl::serverSettingsFrom(fx.settings);
    EXPECT_EQ(s.docRoot, QStringLiteral("/srv/www/root"));
    EXPECT_EQ(s.maxRequestsKeepAlive, 100);
    EXPECT_EQ(s.keepAliveTimeSec, 10);
    EXPECT_EQ(s.bandwidthLimit, 1000000);
    EXPECT_EQ(s.port, QStringLiteral("8080"));
}

TEST(ServerControl, BrowserLineNamesThePortUnlessItIsHttp) {
    EXPECT_EQ(ServerControl::browserUrl(QStringLiteral("MediaBox"), QStringLiteral("80")),
              QStringLiteral("http://mediabox"));
    EXPECT_EQ(ServerControl::browserUrl(QStringLiteral("MediaBox"), QStringLiteral("http")),
              QStringLiteral("http://mediabox"));
    EXPECT_EQ(ServerControl::browserUrl(QStringLiteral("MediaBox"), QStringLiteral("8080")),
              QStringLiteral("http://mediabox:8080"));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
