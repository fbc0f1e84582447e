#!/usr/bin/env bash
# The picture gate: requests per second for a ".jpg" in a user folder with a valid session,
# against the same file outside any user folder under a name the gate does not look at, in
# one run with the same wrk settings (-t2 -c50, keep-alive). Target: at least 0.5.
#   bench/http/gate.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
source "$here/bench/http/common.sh"
require wrk convert curl

root=$work/root
mkdir -p "$root/alice/orig" "$root/public"
convert -size 260x260 xc: +noise Random -quality 92 "$root/alice/photo.jpg"
cp "$root/alice/photo.jpg" "$root/public/photo.jpeg"
echo ok > "$root/index.html"

port=$(free_port)
base=$work/korvale
mkdir -p "$base/WebServData/Template"
# A user whose password the program hashes at its first save.
printf 'admin\tusername\tpassword\temail\tnotify\r\nFalse\talice\tbench-secret\talice@localhost\tFalse\r\n' \
    > "$base/WebServData/Template/users.txt"
start_korvale "$base" "$port" "$root" "TemplateDir=$base/WebServData/Template/"

# wrk sends no User-Agent, so the session is made without one too.
page=$(curl -s -H 'User-Agent:' --data 'username=alice&password=bench-secret' "http://127.0.0.1:$port/login.kvl")
sid=$(grep -o 'sid=[0-9A-F-]\{36\}' <<<"$page" | head -n 1 | cut -d= -f2)
[ -n "$sid" ] || { echo "login failed: $page" >&2; exit 1; }

read -r open_rps _ < <(run_wrk "http://127.0.0.1:$port/public/photo.jpeg")
read -r gated_rps _ < <(run_wrk "http://127.0.0.1:$port/alice/photo.jpg?sid=$sid&uname=alice")
printf "%-34s %12s\n" "ungated file req/s" "$open_rps"
printf "%-34s %12s\n" "gated .jpg with valid session req/s" "$gated_rps"
printf "%-34s %12s   (target at least 0.5)\n" "ratio" "$(ratio "$gated_rps" "$open_rps")"
