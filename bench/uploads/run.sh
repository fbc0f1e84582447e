#!/usr/bin/env bash
# Upload and gallery-picture benchmarks, each a ratio against an anchor measured in the same run:
#   chunked upload (8 MiB Base64 chunks) against the binary upload of the same 256 MiB file
#   (target: at least 0.6 of its MB/s); the binary upload against cp of the file on the same disk
#   (at least 0.5), and against a plain receiver that only writes what it reads to a file (what
#   loopback and disk allow a server at all); korvale --make-thumbnail of a 6000 x 4000 JPEG against vipsthumbnail --size
#   x128 (at most 0.7 of its time); the p99 latency of small GETs on 10 connections during a
#   burst of 20 uploads of 24-megapixel photos (under 20 ms; each upload checks its session), as a
#   ratio to the same GETs on an idle server; once on a quiet machine and once with a spinning
#   process on every core.
# Usage: bench/uploads/run.sh [BUILD_DIR]   (a Release build is made in build-bench when absent)
#        ONLY=uploads|thumbnail|latency bench/uploads/run.sh ...   runs one measurement
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-bench}
if [ ! -x "$build/src/app/korvale" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVALE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target korvale korvale_framegrab_module get_latency plain_receiver \
    >/dev/null
source "$here/bench/http/common.sh"
require curl python3 convert vipsthumbnail

root=$work/root
mkdir -p "$root"
port=$(free_port)
start_korvale "$work/base" "$port" "$root"
python3 "$here/bench/uploads/upload_bench.py" --port "$port" --base "$work/base" --root "$root" \
    --work "$work" --korvale "$korvale" --probe "$build/bench/uploads/get_latency" \
    --plain "$build/bench/uploads/plain_receiver" \
    ${ONLY:+--only "$ONLY"}
