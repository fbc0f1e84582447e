#!/usr/bin/env bash
# Cost of Basic authentication: the same 1 KiB page protected (/DemoBasicAuth.html, with right
# credentials on every request) and unprotected, one after the other in one run: wrk -t2 -c50
# -d10s with keep-alive, bandwidth limit 0. Prints both rates and protected / unprotected.
#   bench/auth/run.sh [BUILD_DIR]     (default: build; BENCH_DURATION=10s)
# Needs: wrk curl
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
source "$here/bench/http/common.sh"
require wrk curl

root=$work/root
mkdir -p "$root"
head -c 768 /dev/urandom | base64 -w 76 | head -c 1024 > "$root/DemoBasicAuth.html"
cp "$root/DemoBasicAuth.html" "$root/Open.html"
echo ok > "$root/index.html"

port=$(free_port)
start_korvale "$work/korvale" "$port" "$root"
credentials="Authorization: Basic $(printf 'test:frond' | base64)"
curl -sf -H "$credentials" "http://127.0.0.1:$port/DemoBasicAuth.html" -o /dev/null ||
    { echo "the credentials are refused" >&2; exit 1; }

read -r open_rps _ < <(run_wrk "http://127.0.0.1:$port/Open.html")
wrk_with_credentials() {
    wrk -t2 -c50 -d"$duration" -H "$credentials" "$1" > "$work/wrk.txt"
    if grep -q "Non-2xx" "$work/wrk.txt"; then
        echo "error answers from $1:" >&2; cat "$work/wrk.txt" >&2; exit 1
    fi
    awk '/Requests\/sec/ {print $2}' "$work/wrk.txt"
}
auth_rps=$(wrk_with_credentials "http://127.0.0.1:$port/DemoBasicAuth.html")

printf '%-34s %12s\n' "page" "requests/s"
printf '%-34s %12.0f\n' "unprotected /Open.html" "$open_rps"
printf '%-34s %12.0f\n' "Basic /DemoBasicAuth.html" "$auth_rps"
echo "protected / unprotected: $(ratio "$auth_rps" "$open_rps") (target: at least 0.80)"
