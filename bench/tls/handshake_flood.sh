#!/usr/bin/env bash
# A plain GET's latency while 1,000 TLS handshakes at a time hit the HTTPS port: waves of
# 1,000 connections that each complete a handshake (ECDSA P-256, TLS 1.3) and close, against a
# client that GETs a 1 KiB file over HTTP on its own keep-alive connection. Anchor: the same GETs
# without the handshakes, in the same run. Target: p99 under 20 ms.
#   bench/tls/handshake_flood.sh [BUILD_DIR]     (default: build; FLOOD_SECONDS=10)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
source "$here/bench/http/common.sh"
require curl python3

root=$work/root
mkdir -p "$root"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$root/1k.txt"
echo ok > "$root/index.html"
mkdir -p "$work/korvale"
"$korvale" --base "$work/korvale" --make-certificate > /dev/null
kport=$(free_port)
ksport=$(free_port)
start_korvale "$work/korvale" "$kport" "$root" "HttpsPort=$ksport"
curl -sk "https://127.0.0.1:$ksport/1k.txt" -o /dev/null || { echo "no HTTPS from the program" >&2; exit 1; }

PYTHONPATH="$here/bench/http" python3 - "$kport" "$ksport" "${FLOOD_SECONDS:-10}" <<'PY'
import asyncio, latency, ssl, sys, threading, time
port, tls_port, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
AT_ONCE = 1000

def gets(duration):
    return latency.gets(port, duration)

stop = False
done = [0, 0]  # handshakes completed, failed

def flood():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    async def one():
        try:
            _, writer = await asyncio.wait_for(
                asyncio.open_connection("127.0.0.1", tls_port, ssl=context), 30)
            writer.close()
            done[0] += 1
        except Exception:
            done[1] += 1
    async def waves():
        while not stop:
            await asyncio.gather(*(one() for _ in range(AT_ONCE)))
    asyncio.run(waves())

quiet = gets(seconds / 2)
thread = threading.Thread(target=flood)
thread.start()
time.sleep(0.5)
start = time.monotonic(); h0 = done[0]
busy = gets(seconds)
rate = (done[0] - h0) / (time.monotonic() - start)
stop = True
thread.join()
print("GET 1 KiB without handshakes:  p50 %.2f ms  p99 %.2f ms  (%d requests)" % quiet)
print("GET 1 KiB during handshakes:   p50 %.2f ms  p99 %.2f ms  (%d requests)" % busy)
print("handshakes completed:          %.0f a second, %d failed" % (rate, done[1]))
print("p99 ratio busy/quiet:          %.2f   (target: p99 under 20 ms)" % (busy[1] / quiet[1]))
PY
