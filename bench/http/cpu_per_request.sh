#!/usr/bin/env bash
# The program's CPU time per request, one build against another, on the same files and in the
# same run: a change to the serving code should cost no more per request. Throughput against
# nginx swings by a tenth from round to round on a small virtual machine; the server's own CPU
# time per answered request (perf's task-clock over a wrk run, the server on the last core and
# wrk on the others) is steadier. The builds take turns for ROUNDS rounds; medians compared.
#   bench/http/cpu_per_request.sh BASE_BUILD_DIR [BUILD_DIR]   (default: build; ROUNDS=3)
# Needs: wrk perf imagemagick
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
base_build=$1
build=${2:-$here/build}
export BENCH_DURATION=${BENCH_DURATION:-4s} PIN=1
source "$here/bench/http/common.sh"
require wrk perf convert curl
[ -x "$base_build/src/app/korvale" ] || { echo "no $base_build/src/app/korvale" >&2; exit 1; }

root=$work/root
mkdir -p "$root"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$root/1k.txt"
convert -size 260x260 xc: +noise Random -quality 92 "$root/photo.jpeg"
chmod 644 "$root"/*
echo ok > "$root/index.html"

# cpu_per_request PROGRAM FILE -> microseconds of the program's CPU per request
cpu_per_request() {
    local program=$1 file=$2 port
    port=$(free_port)
    korvale=$program start_korvale "$work/base-$port" "$port" "$root"
    run_wrk "http://127.0.0.1:$port/$file" 50 > /dev/null  # warm up
    perf stat -x, -e task-clock -p "$kpid" -o "$work/perf.txt" -- \
        "${client_on[@]}" wrk -t"$client_threads" -c50 -d"$duration" "http://127.0.0.1:$port/$file" \
        > "$work/wrk.txt"
    kill "$kpid"; wait "$kpid" 2>/dev/null || true
    local ms requests
    ms=$(awk -F, '/task-clock/ {print $1}' "$work/perf.txt")
    requests=$(awk '/requests in/ {print $1}' "$work/wrk.txt")
    awk -v ms="$ms" -v n="$requests" 'BEGIN {printf "%.2f", ms * 1000 / n}'
}

rounds=${ROUNDS:-3}
printf "%-12s %12s %12s %8s   %s\n" "file" "base us/req" "this us/req" "ratio" "per round"
for file in 1k.txt photo.jpeg; do
    bs="" ts="" per=""
    for _ in $(seq "$rounds"); do
        b=$(cpu_per_request "$base_build/src/app/korvale" "$file")
        t=$(cpu_per_request "$build/src/app/korvale" "$file")
        bs+="$b " ts+="$t " per+="$(ratio "$t" "$b") "
    done
    b=$(echo "$bs" | median) t=$(echo "$ts" | median)
    printf "%-12s %12s %12s %8s   %s\n" "$file" "$b" "$t" "$(ratio "$t" "$b")" "$per"
done
