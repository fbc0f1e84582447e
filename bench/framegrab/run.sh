#!/bin/sh
# Builds and runs the video still benchmark: prints our time and the ffmpeg tool's time for the
# same 60-second videos, and their ratio (target: 0.7 or less).
# Usage: bench/framegrab/run.sh [BUILD_DIR] [RUNS]
set -e
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-bench}
runs=${2:-7}
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVALE_TESTS=OFF
fi
cmake --build "$build" --target framegrab_bench
exec "$build/bench/framegrab/framegrab_bench" --runs "$runs"
