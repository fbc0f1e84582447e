#!/usr/bin/env bash
# Serving the 1 KiB file with the main window open (under Xvfb) against the same program
# headless, in one run: wrk -t2 -c50 -d10s with keep-alive, bandwidth limit 0. The windowed run
# shows every request line in its activity display. Prints both figures and their ratio.
#   bench/http/window.sh [BUILD_DIR]     (default: build; BENCH_DURATION=10s)
# Needs: wrk xvfb-run
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
source "$here/bench/http/common.sh"
require wrk xvfb-run curl

root=$work/root
mkdir -p "$root"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$root/1k.txt"
echo ok > "$root/index.html"

# start_windowed BASE PORT: the program with its window on a private Xvfb display.
start_windowed() {
    local base=$1 port=$2
    mkdir -p "$base"
    { echo "[Config]"; echo "DocDir=$root"; echo "Port=$port"; echo "BandwidthLimit=0"
      echo "MaxRequestsKeepAlive=1000000"; } > "$base/Korvale.ini"
    env -u QT_QPA_PLATFORM xvfb-run -a "$korvale" --base "$base" > "$base/out.txt" 2>&1 &
    kpid=$!
    pids+=($kpid)
    wait_for "http://127.0.0.1:$port/"
    for _ in $(seq 100); do grep -q "window is shown" "$base/out.txt" && return 0; sleep 0.1; done
    echo "the window did not show" >&2; exit 1
}

stop() { kill "$1"; wait "$1" 2>/dev/null || true; }

port=$(free_port)
start_korvale "$work/headless" "$port" "$root"
read -r headless_rps _ <<< "$(run_wrk "http://127.0.0.1:$port/1k.txt")"
stop "$kpid"

port=$(free_port)
start_windowed "$work/windowed" "$port"
read -r windowed_rps _ <<< "$(run_wrk "http://127.0.0.1:$port/1k.txt")"
stop "$kpid"

echo "1 KiB file, 50 connections, $duration:"
echo "  headless       $headless_rps requests/s"
echo "  window (Xvfb)  $windowed_rps requests/s"
echo "  ratio window/headless: $(ratio "$windowed_rps" "$headless_rps")   (target >= 0.9)"
