/*
 * Checks ServerControl against a real HttpServer, with no window. Fixture builds Settings in a
 * temporary folder, an ActivityDisplay, the server, and the control wired to all three. Each test
 * drives the control through its button methods and settings fields. Starting and stopping
 * complete through Qt events, so the tests spin the event loop until the state they expect shows,
 * then check the lines the display kept.
 */
#include "servercontrol.h"
#include "activitydisplay.h"
#include "httpserver.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvale::shell;
using korvale::httpserver::HttpServer;

namespace {

// Handles events in slices of at most 20 ms until `done` holds or `timeoutMs` passes. It fails
// nothing itself, so each caller checks the state again afterwards with EXPECT or ASSERT.
void spinUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Members are built in declaration order: `dir` exists before `settings` takes its path, and
// `control` is built last from references to the three before it. Reordering the fields would hand
// it objects not yet built.
struct Fixture {
    QTemporaryDir dir;
    Settings settings{dir.path()};
    ActivityDisplay display{QString()};
    HttpServer server;
    ServerControl control{settings, display, server};

    Fixture() {
        // The temporary folder also serves as the document folder, so a start does not depend on
        // any folder outside the test.
        settings.setText(field::DocDirEdit, dir.path());
        control.setHostName(QStringLiteral("MediaBox"));
    }
};

}  // namespace

TEST(ServerControl, PortInUseIsReportedAndALaterStartSucceeds) {
    Fixture fx;
    // Listening on port 0 lets the system pick a free port; while `holder` stays open, that port
    // is busy for the first start.
    auto holder = std::make_unique<QTcpServer>();
    ASSERT_TRUE(holder->listen(QHostAddress::AnyIPv4, 0));
    const QString port = QString::number(holder->serverPort());
    fx.settings.setText(field::PortEdit, port);

    // The start should fail with two display lines and leave the control stopped.
    fx.control.StartButtonClick();
    EXPECT_FALSE(fx.control.running());
    EXPECT_EQ(fx.display.lines(),
              QStringList({QStringLiteral("**** Unable to start server ****"),
                           QStringLiteral("**** Port ") + port +
                               QStringLiteral(" already used by another application ****")}));

    // Destroying the holder frees the port, so the same port number now starts.
    holder.reset();
    fx.control.StartButtonClick();
    // A start completes through events, so `running()` is polled rather than read once.
    spinUntil([&] { return fx.control.running(); });
    EXPECT_TRUE(fx.control.running());
    // `mid(2)` skips the two failure lines kept from the first attempt.
    EXPECT_EQ(fx.display.lines().mid(2),
              QStringList({QStringLiteral("Server is waiting for connections on port ") + port,
                           QStringLiteral("Point your browser to http://mediabox:") + port}));

    fx.control.StopButtonClick();
    spinUntil([&] { return !fx.control.running(); });
    EXPECT_EQ(fx.display.lines().last(), QStringLiteral("Server stopped"));
}

TEST(ServerControl, ClientCountFollowsConnections) {
    Fixture fx;
    // "0" lets the server take any free port; `listeningPort()` then gives the port it got, and
    // the clients connect to that.
    fx.settings.setText(field::PortEdit, QStringLiteral("0"));
    fx.control.StartButtonClick();
    spinUntil([&] { return fx.control.running(); });
    ASSERT_TRUE(fx.control.running());

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, fx.server.listeningPort());
    }
    // Connections complete and are counted only as events run, so the label is polled until it
    // reads 3.
    spinUntil([&] { return fx.settings.text(field::ClientCountLabel) == QStringLiteral("3"); });
    EXPECT_EQ(fx.settings.text(field::ClientCountLabel), QStringLiteral("3"));
    // Destroying the last socket closes its connection, and the label should drop to 2.
    clients.pop_back();
    spinUntil([&] { return fx.settings.text(field::ClientCountLabel) == QStringLiteral("2"); });
    EXPECT_EQ(fx.settings.text(field::ClientCountLabel), QStringLiteral("2"));
}

// Text that is not a plain decimal number takes the default: "abc", "" and "0x10" alike. The port
// is only trimmed of spaces and tabs: " 8080\t" becomes "8080".
TEST(ServerControl, KeepAliveFieldsThatAreNotNumbersTakeTheirDefaults) {
    Fixture fx;
    fx.settings.setText(field::MaxRequestsKeepAliveEdit, QStringLiteral("abc"));
    fx.settings.setText(field::KeepAliveTimeSecEdit, QStringLiteral(""));
    fx.settings.setText(field::BandwidthLimitEdit, QStringLiteral("0x10"));
    fx.settings.setText(field::PortEdit, QStringLiteral(" 8080\t"));
    // A static call that reads the fields alone, with no server started.
    const auto s = ServerControl::settingsFromFields(fx.settings);
    EXPECT_EQ(s.maxRequestsKeepAlive, 100);
    EXPECT_EQ(s.keepAliveTimeSec, 10);
    EXPECT_EQ(s.bandwidthLimit, 1000000);
    EXPECT_EQ(s.port, QStringLiteral("8080"));
}

int main(int argc, char** argv) {
    // The application object must exist before any test, since `processEvents`, sockets and the
    // server all need it.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
