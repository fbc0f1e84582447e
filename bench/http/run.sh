#!/usr/bin/env bash
# Serving speed of the program against nginx (one worker, sendfile on, access log off), side by
# side in one run on the same files: wrk with keep-alive, bandwidth limit 0; 50
# connections for each file and 1,000 more for the small one; the two servers take turns for
# ROUNDS rounds and the medians are compared. The servers share the last core and wrk has the
# others (PIN=0: no pinning, wrk -t2).
#   bench/http/run.sh [BUILD_DIR]     (default: build; BENCH_DURATION=5s, ROUNDS=3, PIN=1)
# Needs: wrk nginx imagemagick
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
export BENCH_DURATION=${BENCH_DURATION:-5s} PIN=${PIN:-1}
source "$here/bench/http/common.sh"
require wrk nginx convert curl

# The files: 1 KiB of text, a JPEG of about 100 KiB, 20 MiB of data.
root=$work/root
mkdir -p "$root"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$root/1k.txt"
convert -size 260x260 xc: +noise Random -quality 92 "$root/photo.jpeg"
chmod 644 "$root/photo.jpeg"
head -c $((20 * 1024 * 1024)) /dev/urandom > "$root/20m.bin"
echo ok > "$root/index.html"

nport=$(free_port)
start_nginx "$root" "listen 127.0.0.1:$nport;"
wait_for "http://127.0.0.1:$nport/1k.txt"

kport=$(free_port)
start_korvale "$work/korvale" "$kport" "$root"

watch_rss() { # the program's peak resident memory while wrk runs
    local peak=0 v
    while [ -e "$work/sampling" ]; do
        v=$(awk '/VmRSS/ {print $2}' /proc/$kpid/status 2>/dev/null || echo 0)
        [ "${v:-0}" -gt "$peak" ] && peak=$v
        sleep 0.2
    done
    echo "$peak" > "$work/rss"
}


# Each case runs ROUNDS times, nginx and the program taking turns, so that a change in the
# machine's load (a virtual machine's neighbours) falls on both alike; the medians are compared.
rounds=${ROUNDS:-3}
peak_rss=0
printf "%-22s %14s %14s %8s   %s\n" "case" "korvale" "nginx" "ratio" "ratio per round"
for item in "1k.txt:req:50" "1k.txt:req:1000" "photo.jpeg:req:50" "20m.bin:mb:50"; do
    IFS=: read -r file unit conns <<< "$item"
    ks="" ns="" per=""
    for _ in $(seq "$rounds"); do
        read -r n_rps n_mb < <(run_wrk "http://127.0.0.1:$nport/$file" "$conns")
        touch "$work/sampling"; watch_rss & sampler=$!
        read -r k_rps k_mb < <(run_wrk "http://127.0.0.1:$kport/$file" "$conns")
        rm -f "$work/sampling"; wait $sampler
        rss=$(cat "$work/rss"); [ "$rss" -gt "$peak_rss" ] && peak_rss=$rss
        if [ "$unit" = req ]; then k=$k_rps; n=$n_rps; else k=$k_mb; n=$n_mb; fi
        ks+="$k " ns+="$n " per+="$(ratio "$k" "$n") "
    done
    if [ "$unit" = req ]; then label="$file req/s"; else label="$file MB/s"; fi
    k=$(echo "$ks" | median) n=$(echo "$ns" | median)
    printf "%-22s %14s %14s %8s   %s\n" "$label c$conns" "$k" "$n" "$(ratio "$k" "$n")" "$per"
done
printf "%-22s %11s MiB (up to 1,000 keep-alive connections)\n" "korvale peak RSS" \
    "$(awk -v k="$peak_rss" 'BEGIN{printf "%.1f", k/1024}')"
