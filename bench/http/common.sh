# Shared by the serving benchmarks: a scratch folder, free ports, the program started headless,
# and wrk runs reduced to numbers. Source it after setting `build`.
work=$(mktemp -d)
ulimit -n 8192  # a thousand connections on each side
chmod 755 "$work"  # nginx's worker runs as another user
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

korvale=$build/src/app/korvale
duration=${BENCH_DURATION:-10s}

# PIN=1 (the serving benchmarks set it): the servers run on the last core and wrk on the
# others. Unpinned, on a small virtual machine, the scheduler puts a server and the client on
# one core now and on two the next run, and the same comparison swung from 0.8 to 1.5.
cores=$(nproc)
server_on=()
client_on=()
client_threads=2
if [ "${PIN:-0}" = 1 ] && [ "$cores" -ge 2 ]; then
    server_on=(taskset -c "$((cores - 1))")
    client_on=(taskset -c "0-$((cores - 2))")
    client_threads=$((cores - 1))
fi
[ -x "$korvale" ] || { echo "no $korvale: build first" >&2; exit 1; }
require() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install -y $tool)" >&2; exit 1; }
    done
}

# A port below the client port range, as the tests pick theirs.
free_port() { python3 "$here/tests/support/ports.py"; }

wait_for() { # url: until it answers
    for _ in $(seq 100); do curl -s "$1" -o /dev/null && return 0; sleep 0.1; done
    echo "nothing answers at $1" >&2; exit 1
}

# start_korvale BASE PORT DOCROOT [extra Config lines...]: sets kpid
start_korvale() {
    local base=$1 port=$2 root=$3; shift 3
    mkdir -p "$base"
    { echo "[Config]"; echo "DocDir=$root"; echo "Port=$port"; echo "BandwidthLimit=0"
      echo "MaxRequestsKeepAlive=1000000"; printf '%s\n' "$@"; } > "$base/Korvale.ini"
    # wrk's connections all come from one address: lift the cap for one address above them.
    KORVALE_MAX_CONNECTIONS_PER_ADDRESS=${KORVALE_MAX_CONNECTIONS_PER_ADDRESS:-4096} \
        "${server_on[@]}" "$korvale" --headless --base "$base" > "$base/out.txt" &
    kpid=$!
    pids+=($kpid)
    wait_for "http://127.0.0.1:$port/"
}

to_mb() { # wrk's "12.3MB" / "800.1KB" / "1.2GB" -> MB
    awk -v v="$1" 'BEGIN { n=v+0; u=v; sub(/[0-9.]+/,"",u);
        if (u=="GB") n*=1024; else if (u=="KB") n/=1024; else if (u=="B") n/=1048576; printf "%.1f", n }'
}

run_wrk() { # url [connections [wrk options...]] -> "requests_per_sec MB_per_sec"; fails on any error answer
    local url=$1 connections=${2:-50}
    shift; [ $# -gt 0 ] && shift
    "${client_on[@]}" wrk -t"$client_threads" -c"$connections" -d"$duration" "$@" "$url" > "$work/wrk.txt"
    if grep -q "Non-2xx" "$work/wrk.txt"; then
        echo "error answers from $1:" >&2; cat "$work/wrk.txt" >&2; exit 1
    fi
    echo "$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt") $(to_mb "$(awk '/Transfer\/sec/ {print $2}' "$work/wrk.txt")")"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# Starts nginx with one worker serving `root` through the server block given (its listen line
# and what it adds), its files under $work/nginx; its pid joins the others to stop.
start_nginx() { # root server-block
    mkdir -p "$work/nginx"
    cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    types { text/plain txt; image/jpeg jpeg; application/octet-stream bin; }
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server { root $1; $2 }
}
CONF
    "${server_on[@]}" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
    pids+=($!)
}
