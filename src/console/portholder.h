#pragma once

#include <QString>

#include <optional>

namespace korvale::console {

// The process listening on TCP `port` (IPv4 or IPv6) as "NAME (process PID)", found through
// /proc/net/tcp, /proc/net/tcp6 and the processes' open sockets. Nothing when the system does
// not say: no listener found, or its process cannot be seen (another user's, without rights).
std::optional<QString> portHolder(quint16 port);

}  // namespace korvale::console
