#!/usr/bin/env bash
# Serving speed of two or more builds of the program side by side in one run: the 1 KiB file at
# 50 keep-alive connections (wrk; the builds on the last core and wrk on the others unless
# PIN=0), the builds taking turns for several rounds so that a
# change in the machine's load falls on all of them alike. Prints each build's median
# requests/s and its ratio to the first build's. For a cost such as the connection limits':
#   bench/http/compare.sh OLD_BUILD_DIR NEW_BUILD_DIR     (ROUNDS=5, BENCH_DURATION=5s)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
(($# >= 2)) || { echo "usage: bench/http/compare.sh BUILD_DIR BUILD_DIR [BUILD_DIR...]" >&2; exit 2; }
builds=("$@")
build=${builds[0]}
export BENCH_DURATION=${BENCH_DURATION:-5s} PIN=${PIN:-1}
source "$here/bench/http/common.sh"
require wrk curl
rounds=${ROUNDS:-5}

root=$work/root
mkdir -p "$root"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$root/1k.txt"
echo ok > "$root/index.html"

ports=()
for i in "${!builds[@]}"; do
    korvale=${builds[$i]}/src/app/korvale
    [ -x "$korvale" ] || { echo "no $korvale: build first" >&2; exit 1; }
    ports+=("$(free_port)")
    start_korvale "$work/k$i" "${ports[$i]}" "$root"
done

declare -A figures
for round in $(seq "$rounds"); do
    for i in "${!builds[@]}"; do
        read -r rps _ <<<"$(run_wrk "http://127.0.0.1:${ports[$i]}/1k.txt" 50)"
        figures[$i]+="$rps "
    done
done
first=$(echo "${figures[0]}" | median)
for i in "${!builds[@]}"; do
    m=$(echo "${figures[$i]}" | median)
    printf "%-40s %10.0f req/s   ratio %s   (rounds: %s)\n" "${builds[$i]}" "$m" "$(ratio "$m" "$first")" "${figures[$i]}"
done
