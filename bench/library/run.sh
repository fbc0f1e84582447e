#!/usr/bin/env bash
# The gallery of a large photo library, each figure a ratio against an anchor measured in the
# same run: pages of a 100,000-picture folder against the page of a 20-picture one, at a page
# size of 20, so both pages hold as many rows (target: at most 1.5 x), and at the default 100
# (no page above 2 MB); the first reading of such a folder against
# `find DIR -type f | wc -l` (at most 3 x); the p99 latency of small GETs on 10 connections
# while 10 clients page through 100,000-picture galleries (under 20 ms), against the same on an
# idle server; the resident memory with ten such folders indexed (at most 300 MB), against the
# server's own at start.
# Usage: bench/library/run.sh [BUILD_DIR]   (a Release build is made in build-bench when absent)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-bench}
if [ ! -x "$build/src/app/korvale" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVALE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target korvale get_latency >/dev/null
source "$here/bench/http/common.sh"
require curl python3 convert find

root=$work/root
mkdir -p "$root"
# The folders are made before the start, as a library copied in would be.
python3 "$here/bench/library/library_bench.py" make --root "$root" --work "$work"
port=$(free_port)
start_korvale "$work/base" "$port" "$root"
python3 "$here/bench/library/library_bench.py" measure --port "$port" --base "$work/base" \
    --root "$root" --work "$work" --pid "$kpid" --probe "$build/bench/uploads/get_latency"
kill "$kpid"; wait "$kpid" 2>/dev/null || true
port=$(free_port)
start_korvale "$work/base20" "$port" "$root" "[frmProperties]" "GalleryPageSize_Text=20"
python3 "$here/bench/library/library_bench.py" pages --port "$port" --base "$work/base20" \
    --root "$root" --work "$work" --pid "$kpid"
