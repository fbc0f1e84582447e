#!/usr/bin/env bash
# Uploads into a 100,000-picture folder with a quota set, each figure a ratio against an anchor
# measured in the same run, on one server whose quota is set and lifted by SIGHUP in
# alternating rounds: the time of a first chunk (a whole 1 KiB file) with a quota of
# 100 GiB, against the same with no quota (target: at most 1.2 x); the p99 latency of small GETs
# on 10 connections while 20 uploads of 4 MiB go into that folder under the quota (under 20 ms),
# against the same GETs on the idle server and during the same burst without a quota.
# Usage: bench/quota/run.sh [BUILD_DIR]   (a Release build is made in build-bench when absent)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-bench}
if [ ! -x "$build/src/app/korvale" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVALE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target korvale get_latency >/dev/null
source "$here/bench/http/common.sh"
require curl python3

root=$work/root
mkdir -p "$root"
python3 "$here/bench/quota/quota_bench.py" make --root "$root" --work "$work"
port=$(free_port)
start_korvale "$work/base" "$port" "$root" "[frmProperties]" "UserQuotaMB_Text=0" \
    "MinFreeDiskMB_Text=0"
python3 "$here/bench/quota/quota_bench.py" measure --port "$port" --root "$root" \
    --work "$work" --base "$work/base" --pid "$kpid" --probe "$build/bench/uploads/get_latency"
