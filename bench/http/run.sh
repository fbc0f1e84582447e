#!/usr/bin/env bash
# Serving speed of the program against nginx (one worker, sendfile on, access log off), side by
# side in one run on the same files: wrk -t2 -c50 -d10s with keep-alive, bandwidth limit 0.
#   bench/http/run.sh [BUILD_DIR]     (default: build)
# Needs: wrk nginx imagemagick (apt-get install -y wrk nginx imagemagick)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
korvale=$build/src/app/korvale
duration=${BENCH_DURATION:-10s}
[ -x "$korvale" ] || { echo "no $korvale: build first" >&2; exit 1; }
for tool in wrk nginx convert; do
    command -v $tool >/dev/null || { echo "missing $tool (apt-get install -y wrk nginx imagemagick)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The files: 1 KiB of text, a JPEG of about 100 KiB, 20 MiB of data.
root=$work/root
mkdir -p "$root"
chmod 755 "$work"  # nginx's worker runs as another user
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$root/1k.txt"
convert -size 260x260 xc: +noise Random -quality 92 "$root/photo.jpg"
chmod 644 "$root/photo.jpg"
head -c $((20 * 1024 * 1024)) /dev/urandom > "$root/20m.bin"

# nginx, one worker.
nport=$(free_port)
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    types { text/plain txt; image/jpeg jpg; application/octet-stream bin; }
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server { listen 127.0.0.1:$nport; root $root; }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)

# The program, headless, same files, no bandwidth limit, the same keep-alive allowance.
kport=$(free_port)
mkdir -p "$work/korvale"
cat > "$work/korvale/Korvale.ini" <<INI
[Config]
DocDir=$root
Port=$kport
BandwidthLimit=0
MaxRequestsKeepAlive=1000000
INI
"$korvale" --headless --base "$work/korvale" > "$work/korvale/out.txt" &
kpid=$!
pids+=($kpid)

for _ in $(seq 50); do
    curl -sf "http://127.0.0.1:$nport/1k.txt" -o /dev/null && curl -sf "http://127.0.0.1:$kport/1k.txt" -o /dev/null && break
    sleep 0.1
done

peak_rss=0
watch_rss() { # samples the program's resident memory while wrk runs
    local peak=0 v
    while kill -0 "$kpid" 2>/dev/null && [ -e "$work/sampling" ]; do
        v=$(awk '/VmRSS/ {print $2}' /proc/$kpid/status 2>/dev/null || echo 0)
        [ "${v:-0}" -gt "$peak" ] && peak=$v
        sleep 0.2
    done
    echo "$peak" > "$work/rss"
}

run_wrk() { # port file -> "requests_per_sec bytes_per_sec"
    wrk -t2 -c50 -d"$duration" --latency "http://127.0.0.1:$1/$2" > "$work/wrk.txt"
    if grep -q "Non-2xx" "$work/wrk.txt"; then
        echo "error answers from port $1 for $2:" >&2; cat "$work/wrk.txt" >&2; exit 1
    fi
    local rps tps
    rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
    tps=$(awk '/Transfer\/sec/ {print $2}' "$work/wrk.txt")
    echo "$rps $(to_mb "$tps")"
}
to_mb() { # wrk's "12.3MB" / "800.1KB" / "1.2GB" -> MB
    awk -v v="$1" 'BEGIN { n=v+0; u=v; sub(/[0-9.]+/,"",u);
        if (u=="GB") n*=1024; else if (u=="KB") n/=1024; else if (u=="B") n/=1048576; printf "%.1f", n }'
}

printf "%-22s %14s %14s %8s\n" "case" "korvale" "nginx" "ratio"
for spec in "1k.txt:req" "photo.jpg:req" "20m.bin:mb"; do
    file=${spec%%:*}; unit=${spec##*:}
    read -r n_rps n_mb < <(run_wrk "$nport" "$file")
    touch "$work/sampling"; watch_rss & sampler=$!
    read -r k_rps k_mb < <(run_wrk "$kport" "$file")
    rm -f "$work/sampling"; wait $sampler
    rss=$(cat "$work/rss"); [ "$rss" -gt "$peak_rss" ] && peak_rss=$rss
    if [ "$unit" = req ]; then
        k=$k_rps; n=$n_rps; label="$file req/s"
    else
        k=$k_mb; n=$n_mb; label="$file MB/s"
    fi
    printf "%-22s %14s %14s %8s\n" "$label" "$k" "$n" "$(awk -v a="$k" -v b="$n" 'BEGIN{printf "%.2f", a/b}')"
done
printf "%-22s %11s MiB (50 keep-alive connections; target below 30)\n" "korvale peak RSS" \
    "$(awk -v k="$peak_rss" 'BEGIN{printf "%.1f", k/1024}')"
