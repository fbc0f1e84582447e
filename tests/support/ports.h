#pragma once
// Ports for the servers tests start.

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

// A port no one listens on now, for a server a test starts: drawn below the range the system
// gives clients their local ports from (/proc/sys/net/ipv4/ip_local_port_range). A port in that
// range may be taken at any moment by a client socket of any program on the machine, and a
// client socket that has closed still holds its port for a minute (TIME_WAIT): a server that
// binds the port then fails. A port the system picks for port 0 comes from that range too.
// 0 when no port below the range is free.
inline quint16 freeTestPort() {
    constexpr int kLowestPort = 10000;
    int clientPortsFrom = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        clientPortsFrom = range.readAll().simplified().split(' ').first().toInt();
    }
    if (clientPortsFrom <= kLowestPort) {
        return 0;
    }
    const auto isFree = [](int port) {
        QTcpServer probe;
        return probe.listen(QHostAddress::Any, static_cast<quint16>(port));
    };
    // Random, so that tests running side by side rarely try the same port.
    const int count = clientPortsFrom - kLowestPort;
    const int first = QRandomGenerator::global()->bounded(count);
    for (int step = 0; step < count; ++step) {
        const int port = kLowestPort + (first + step) % count;
        if (isFree(port)) {
            return static_cast<quint16>(port);
        }
    }
    return 0;
}
