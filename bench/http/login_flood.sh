#!/usr/bin/env bash
# A plain GET's latency while login guessers flood the program: 20 guessers, each attempt from
# a fresh loopback address with a fresh name (so neither is ever blocked and every attempt
# costs a password hash), against a client that GETs a 1 KiB file on its own keep-alive
# connection. Anchor: the same GETs without the flood, in the same run. Target: p99 under 20 ms.
#   bench/http/login_flood.sh [BUILD_DIR]     (default: build; FLOOD_SECONDS=10)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
source "$here/bench/http/common.sh"
require curl python3

root=$work/root
mkdir -p "$root"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$root/1k.txt"
echo ok > "$root/index.html"
kport=$(free_port)
start_korvale "$work/korvale" "$kport" "$root"

PYTHONPATH="$here/bench/http" python3 - "$kport" "${FLOOD_SECONDS:-10}" <<'PY'
import http.client, latency, sys, threading, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])

def gets(duration):
    return latency.gets(port, duration)

stop = False
guesses = [0]
lock = threading.Lock()
def guesser(n):
    i = 0
    while not stop:
        i += 1
        addr = "127.%d.%d.%d" % (1 + n, (i >> 8) & 255, (i & 255) or 1)
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, source_address=(addr, 0), timeout=30)
            c.request("POST", "/login.kvl", body="username=u%d_%d&password=x" % (n, i),
                      headers={"Content-Type": "application/x-www-form-urlencoded"})
            c.getresponse().read(); c.close()
            with lock: guesses[0] += 1
        except Exception:
            pass

quiet = gets(seconds / 2)
threads = [threading.Thread(target=guesser, args=(n,)) for n in range(20)]
for t in threads: t.start()
time.sleep(0.5)
start = time.monotonic(); g0 = guesses[0]
flood = gets(seconds)
rate = (guesses[0] - g0) / (time.monotonic() - start)
stop = True
for t in threads: t.join()
print("GET 1 KiB without flood:  p50 %.2f ms  p99 %.2f ms  (%d requests)" % quiet)
print("GET 1 KiB during flood:   p50 %.2f ms  p99 %.2f ms  (%d requests)" % flood)
print("login guesses answered:   %.0f a second" % rate)
print("p99 ratio flood/quiet:    %.2f   (target: p99 under 20 ms)" % (flood[1] / quiet[1]))
PY
