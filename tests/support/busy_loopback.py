#!/usr/bin/env python3
"""Runs a command on a machine made busy on loopback, as another program with many client
connections makes it: this script holds more client connections to a loopback server of its own
than half the range the system gives clients their local ports from, and keeps opening and
closing more, each of which leaves its local port held in TIME_WAIT for a minute. A server that
takes its port from that range (port 0 included) may find it held when it listens, or listens
again.

usage: busy_loopback.py [--churn PER_SECOND] [--own-network] COMMAND [ARGUMENT...]

--own-network runs the command in a network namespace of its own (root, or unprivileged user
namespaces, are needed; exit status 77 when it cannot be made), where the client port range is
narrowed to a thousand ports and every one of them is held: there, any use of that range by a
server fails every time, and nothing outside the namespace notices.

The held connections are made first, then the command runs. Exits with the command's status.
"""
import argparse
import os
import resource
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ports import free_port  # noqa: E402

PORT_RANGE = "/proc/sys/net/ipv4/ip_local_port_range"
# The client port range inside --own-network.
OWN_NETWORK_RANGE = "50000 50999"
SKIPPED = 77
FILE_MARGIN = 512


def client_port_count():
    with open(PORT_RANGE) as f:
        low, high = (int(word) for word in f.read().split())
    return high - low + 1


def raise_file_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def serve(hold_port, short_port):
    """The servers' side, in a process of its own so that both sides' sockets fit the limit
    of open files: connections to `hold_port` are taken and kept open; those to `short_port`
    are closed once the client has closed its side, so that the client's side is the one left
    in TIME_WAIT."""
    raise_file_limit(client_port_count() + FILE_MARGIN)
    holding = socket.create_server(("127.0.0.1", hold_port), backlog=4096)
    short = socket.create_server(("127.0.0.1", short_port), backlog=4096)
    kept = []

    def take_short():
        while True:
            conn, _ = short.accept()
            with conn:
                try:
                    conn.recv(1)
                except OSError:
                    pass

    threading.Thread(target=take_short, daemon=True).start()
    print("ready", flush=True)
    while True:
        conn, _ = holding.accept()
        kept.append(conn)


def churn(port, per_second, stop):
    """About `per_second` short connections a second until `stop`."""
    while not stop.is_set():
        started = time.monotonic()
        for _ in range(max(1, per_second // 10)):
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=5):
                    pass
            except OSError:
                pass
        stop.wait(max(0.0, 0.1 - (time.monotonic() - started)))


def run_busy(command, count, per_second):
    hold_port, short_port = free_port(), free_port()
    server = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve",
                               str(hold_port), str(short_port)], stdout=subprocess.PIPE)
    server.stdout.readline()
    count = min(count, raise_file_limit(count + FILE_MARGIN) - FILE_MARGIN)
    held = []
    stop = threading.Event()
    try:
        # All to one server, so that each takes a client port of its own.
        for _ in range(count):
            try:
                held.append(socket.create_connection(("127.0.0.1", hold_port), timeout=5))
            except OSError:
                break  # every client port for this server is taken
        if per_second > 0:
            threading.Thread(target=churn, args=(short_port, per_second, stop),
                             daemon=True).start()
        print(f"busy_loopback: {len(held)} client connections held, {per_second} a second "
              f"more opened and closed", flush=True)
        return subprocess.call(command)
    finally:
        stop.set()
        for s in held:
            s.close()
        server.kill()
        server.wait()


def in_own_network(argv):
    """This script again with `argv`, in a network namespace of its own."""
    unshare = shutil.which("unshare")
    flags = "-n" if os.geteuid() == 0 else "-rn"
    if not unshare or subprocess.call([unshare, flags, "true"], stderr=subprocess.DEVNULL) != 0:
        print("busy_loopback: no network namespace can be made here", flush=True)
        return SKIPPED
    return subprocess.call([unshare, flags, sys.executable, os.path.abspath(__file__),
                            "--inside-own-network"] + argv)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--serve":
        serve(int(sys.argv[2]), int(sys.argv[3]))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--churn", type=int, default=1000,
                        help="short connections a second (default 1000)")
    parser.add_argument("--own-network", action="store_true")
    parser.add_argument("--inside-own-network", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.command[:1] == ["--"]:
        args.command = args.command[1:]
    if not args.command:
        parser.error("no command")
    if args.own_network:
        return in_own_network(args.command)
    if args.inside_own_network:
        subprocess.check_call(["ip", "link", "set", "lo", "up"])
        with open(PORT_RANGE, "w") as f:
            f.write(OWN_NETWORK_RANGE)
        # Every client port held: no churn needed, none would find a port.
        return run_busy(args.command, client_port_count() + 1, 0)
    return run_busy(args.command, client_port_count() // 2 + 1000, args.churn)


if __name__ == "__main__":
    sys.exit(main())
