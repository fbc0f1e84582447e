/*
 * Tests of ServerControl, which turns Settings into the HttpServer's settings, starts and stops
 * the server, and reports the outcome as lines on an ActivityDisplay. Fixture builds settings on a
 * temporary document folder, a screen-only display, a server and the control, and fixes the host
 * name so the browser line is predictable. Start and stop finish through the event loop, so the
 * tests poll with spinUntil before checking running(), the client count or the display.
 */
#include "console/servercontrol.h"
#include "console/activitydisplay.h"
#include "platform/httpserver/httpserver.h"
#include "settings/settings.h"
#include "support/ports.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <netdb.h>
#include <unistd.h>

using namespace korvale::console;
using korvale::httpserver::HttpServer;
using korvale::settings::Setting;
using korvale::settings::Settings;

namespace {

// Runs the event loop in 20 ms slices until done() is true or the deadline passes; on timeout it
// returns quietly and the check that follows fails.
void spinUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Members are built in order: settings uses the folder's path, and control needs the settings,
// display and server built before it.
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
    // Another listener holds the port, so the first start must fail.
    ASSERT_TRUE(holder->listen(QHostAddress::AnyIPv4, freeTestPort()));
    const QString port = QString::number(holder->serverPort());
    fx.settings.setText(Setting::Port, port);

    fx.control.start();
    EXPECT_FALSE(fx.control.running());
    // The system tells who holds the port: this test program.
    QFile comm(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    const QString self = QString::fromUtf8(comm.readAll().trimmed());
    EXPECT_EQ(fx.display.lines(),
              QStringList({QStringLiteral("**** Unable to start server ****"),
                           QStringLiteral("**** Port ") + port +
                               QStringLiteral(" already used by another application ****"),
                           QStringLiteral("**** Port %1 is held by %2 (process %3) ****")
                               .arg(port, self)
                               .arg(::getpid())}));

    // Freeing the port lets the second start succeed.
    holder.reset();
    fx.control.start();
    spinUntil([&] { return fx.control.running(); });
    EXPECT_TRUE(fx.control.running());
    // The three failure lines stay, so the start lines begin at index 3; the host name is
    // lowercased in the URL.
    EXPECT_EQ(fx.display.lines().mid(3, 2),
              QStringList({QStringLiteral("Server is waiting for connections on port ") + port,
                           QStringLiteral("Point your browser to http://mediabox:") + port}));
    // Then every address it can be reached at, the machine itself first, and the limit a new
    // operator would not expect.
    ASSERT_EQ(fx.display.lines().size(), 7);
    EXPECT_TRUE(
        fx.display.lines()[5].startsWith(QStringLiteral("Also at http://localhost:") + port))
        << fx.display.lines()[5].toStdString();
    // No BandwidthLimit was set, so the shown limit is the default of 1000000.
    EXPECT_EQ(fx.display.lines()[6],
              QStringLiteral("Bandwidth limit: 1000000 bytes/s per connection "
                             "(BandwidthLimit=0 in Korvale.ini removes it)"));

    fx.control.stop();
    spinUntil([&] { return !fx.control.running(); });
    EXPECT_EQ(fx.display.lines().last(), QStringLiteral("Server stopped"));
}

TEST(ServerControl, ClientCountFollowsConnections) {
    Fixture fx;
    // Port 0 lets the system pick a free port, which listeningPort() then gives to the clients.
    fx.settings.setText(Setting::Port, QStringLiteral("0"));
    fx.control.start();
    spinUntil([&] { return fx.control.running(); });
    ASSERT_TRUE(fx.control.running());

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, fx.server.listeningPort());
    }
    spinUntil([&] { return fx.control.clientCount() == 3; });
    EXPECT_EQ(fx.control.clientCount(), 3);
    // Destroying a socket closes its connection, and the count follows it down to 2.
    clients.pop_back();
    spinUntil([&] { return fx.control.clientCount() == 2; });
    EXPECT_EQ(fx.control.clientCount(), 2);
}

TEST(ServerControl, ServerTakesTrimmedTextAndNumbersWithTheirDefaults) {
    Fixture fx;
    fx.settings.setText(Setting::MaxRequestsPerConnection, QStringLiteral("abc"));
    fx.settings.setText(Setting::KeepAliveSeconds, QStringLiteral(""));
    fx.settings.setText(Setting::BandwidthLimit, QStringLiteral("0x10"));
    fx.settings.setText(Setting::Port, QStringLiteral(" 8080\t"));
    // Surrounding whitespace is trimmed and the path is cleaned, so "/srv/www/./media/../root/"
    // becomes "/srv/www/root" with no trailing slash.
    fx.settings.setText(Setting::DocumentFolder, QStringLiteral("  /srv/www/./media/../root/ "));
    const auto s = ServerControl::serverSettingsFrom(fx.settings);
    EXPECT_EQ(s.docRoot, QStringLiteral("/srv/www/root"));
    // "abc", an empty text and "0x10" all fall back to the defaults 100, 10 and 1000000, so
    // hexadecimal is not read as a number.
    EXPECT_EQ(s.maxRequestsKeepAlive, 100);
    EXPECT_EQ(s.keepAliveTimeSec, 10);
    EXPECT_EQ(s.bandwidthLimit, 1000000);
    EXPECT_EQ(s.port, QStringLiteral("8080"));
}

TEST(ServerControl, BrowserLineNamesThePortUnlessItIsHttp) {
    // Port "80" and the service name "http" both give a URL without a port; any other port is
    // appended after a colon.
    EXPECT_EQ(ServerControl::browserUrl(QStringLiteral("MediaBox"), QStringLiteral("80")),
              QStringLiteral("http://mediabox"));
    EXPECT_EQ(ServerControl::browserUrl(QStringLiteral("MediaBox"), QStringLiteral("http")),
              QStringLiteral("http://mediabox"));
    EXPECT_EQ(ServerControl::browserUrl(QStringLiteral("MediaBox"), QStringLiteral("8080")),
              QStringLiteral("http://mediabox:8080"));
}

int main(int argc, char** argv) {
    // The QCoreApplication gives the sockets and spinUntil an event loop; the test defined after
    // main still runs, because TEST registers itself before main starts.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// A port given by its service name makes no "Also at" URLs a browser could take; without a
// bandwidth limit there is no line for it.
TEST(ServerControl, ServiceNamePortGetsNoAlsoAtLine) {
    QString name;
    ::setservent(1);
    while (const servent* entry = ::getservent()) {
        // s_port is in network byte order, so ntohs gives the port number.
        const quint16 number = ntohs(static_cast<quint16>(entry->s_port));
        QTcpServer probe;
        // Only TCP entries above 1024 that this process can bind are used; the probe is destroyed
        // at the end of each pass, which frees the port for the server.
        if (QByteArrayView(entry->s_proto) == "tcp" && number > 1024 &&
            probe.listen(QHostAddress::AnyIPv4, number)) {
            name = QString::fromLatin1(entry->s_name);
            break;
        }
    }
    ::endservent();
    if (name.isEmpty()) {
        GTEST_SKIP() << "no free service port named in /etc/services";
    }
    Fixture fx;
    fx.settings.setText(Setting::Port, name);
    fx.settings.setText(Setting::BandwidthLimit, QStringLiteral("0"));
    fx.control.start();
    spinUntil([&] { return fx.control.running(); });
    ASSERT_TRUE(fx.control.running()) << fx.display.lines().join('\n').toStdString();
    // Exactly two lines: a service-name port gets no "Also at" line, and a limit of 0 gets no
    // bandwidth line.
    EXPECT_EQ(fx.display.lines(),
              QStringList({QStringLiteral("Server is waiting for connections on port ") + name,
                           QStringLiteral("Point your browser to http://mediabox:") + name}));
    fx.control.stop();
    spinUntil([&] { return !fx.control.running(); });
}
