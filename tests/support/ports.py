#!/usr/bin/env python3
"""Ports for the servers tests and benchmarks start.

A port is drawn below the range the system gives clients their local ports from
(/proc/sys/net/ipv4/ip_local_port_range). A port in that range may be taken at any moment by a
client socket of any program on the machine, and a client socket that has closed still holds its
port for a minute (TIME_WAIT): a server that binds the port then fails. A port the system picks
for port 0 comes from that range too.

Run as a program, it prints one such port.
"""
import random
import socket

LOWEST_PORT = 10000


def client_ports_from():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def is_free(port):
    with socket.socket() as probe:
        # As a server binds: a port only closed connections of its own still name is free.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("0.0.0.0", port))
            probe.listen(1)
        except OSError:
            return False
    return True


def free_port():
    """A port no one listens on now, below the client port range."""
    count = client_ports_from() - LOWEST_PORT
    if count <= 0:
        raise RuntimeError("no ports below the client port range")
    # Random, so that tests running side by side rarely try the same port.
    first = random.randrange(count)
    for step in range(count):
        port = LOWEST_PORT + (first + step) % count
        if is_free(port):
            return port
    raise RuntimeError("no free port below the client port range")


if __name__ == "__main__":
    print(free_port())
