// Serves a folder with a handler that leaves every verdict to the server; used to measure the
// server against other web servers. Prints "listening N" once it accepts connections.
#include "platform/httpserver/httpserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using namespace korvale::httpserver;

// Parses the options into HttpServerSettings, starts the server and runs the event loop until the
// process ends.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    // No default value, so its absence is checked after parsing.
    const QCommandLineOption root({"r", "root"}, "Folder to serve.", "DIR");
    const QCommandLineOption port({"p", "port"}, "Port (0: any free one).", "N", "0");
    const QCommandLineOption bandwidth({"b", "bandwidth"},
                                       "Bytes per second per connection, 0: none.", "B", "0");
    const QCommandLineOption keepAlive("keepalive", "Idle timeout in seconds.", "S", "10");
    const QCommandLineOption maxRequests("max-requests", "Requests per connection.", "N", "100000");
    // Defaults come from the server's limit constants, so an unset option keeps the server's usual
    // value.
    const QCommandLineOption reserve("reserve", "Descriptors kept from the connection total.", "N",
                                     QString::number(limits::kReservedDescriptors));
    const QCommandLineOption perAddress("per-address", "Connections from one address at most.", "N",
                                        QString::number(limits::kMaxConnectionsPerAddress));
    parser.addOptions({root, port, bandwidth, keepAlive, maxRequests, reserve, perAddress});
    parser.process(app);
    // Exit code 2 means a usage error; 1 means the server could not listen.
    if (!parser.isSet(root)) {
        std::fprintf(stderr, "--root DIR is required\n");
        return 2;
    }
    HttpServerSettings settings;
    // Made absolute and cleaned, so a relative --root is fixed against the working folder at
    // start.
    settings.docRoot = QDir::cleanPath(QDir(parser.value(root)).absolutePath());
    settings.port = parser.value(port);
    // toLongLong and toInt give 0 for non-numeric text; for bandwidth that means no limit.
    settings.bandwidthLimit = parser.value(bandwidth).toLongLong();
    settings.keepAliveTimeSec = parser.value(keepAlive).toInt();
    settings.maxRequestsKeepAlive = parser.value(maxRequests).toInt();
    settings.reservedDescriptors = parser.value(reserve).toInt();
    settings.maxConnectionsPerAddress = parser.value(perAddress).toInt();
    // Declared before the server, so it is destroyed after the server that points to it.
    HttpHandler handler;
    HttpServer server;
    server.setHandler(&handler);
    server.setSettings(settings);
    HttpServer::StartError error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(error.message));
        return 1;
    }
    // The actual port, which differs from the setting when 0 asked for any free one. Flushed so a
    // reading process sees the line at once even when stdout is a pipe.
    std::printf("listening %u\n", server.listeningPort());
    std::fflush(stdout);
    return app.exec();
}
