#!/usr/bin/env bash
# HTTPS serving speed of the program against nginx (one worker, the same ECDSA P-256
# certificate, TLS 1.3, session tickets, access log off), side by side in one run: wrk over
# HTTPS with keep-alive for the 1 KiB file (50 connections) and the 20 MiB file, and new
# handshakes per second (every request on a new connection: "Connection: close"). The servers
# take turns for ROUNDS rounds and the medians are compared; the ratio is the program's figure
# over nginx's. Says whether the kernel offers kernel TLS.
#   bench/tls/run.sh [BUILD_DIR]     (default: build; BENCH_DURATION=5s, ROUNDS=3, PIN=1)
# Needs: wrk nginx curl
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
export BENCH_DURATION=${BENCH_DURATION:-5s} PIN=${PIN:-1}
source "$here/bench/http/common.sh"
require wrk nginx curl

root=$work/root
mkdir -p "$root"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 > "$root/1k.txt"
head -c $((20 * 1024 * 1024)) /dev/urandom > "$root/20m.bin"
echo ok > "$root/index.html"

# One certificate for both, made by the program itself.
mkdir -p "$work/korvale"
"$korvale" --base "$work/korvale" --make-certificate > "$work/certificate.txt"
cert=$work/korvale/Korvale-certificate.pem
key=$work/korvale/Korvale-key.pem
chmod 644 "$key"  # nginx's master reads it as this user; its worker needs nothing of it

nport=$(free_port)
start_nginx "$root" "listen 127.0.0.1:$nport ssl; ssl_certificate $cert; ssl_certificate_key $key; ssl_protocols TLSv1.3; ssl_session_tickets on;"
for _ in $(seq 100); do curl -sk "https://127.0.0.1:$nport/1k.txt" -o /dev/null && break; sleep 0.1; done

kport=$(free_port)
ksport=$(free_port)
start_korvale "$work/korvale" "$kport" "$root" "HttpsPort=$ksport" "TlsCertificateFile=$cert" \
    "TlsKeyFile=$key"
curl -sk "https://127.0.0.1:$ksport/1k.txt" -o /dev/null || { echo "no HTTPS from the program" >&2; exit 1; }


rounds=${ROUNDS:-3}
if grep -qw tls /proc/sys/net/ipv4/tcp_available_ulp 2>/dev/null || [ -d /sys/module/tls ]; then
    echo "kernel TLS: available (the program sends files with sendfile() over it)"
else
    echo "kernel TLS: not available (files go out through SSL_write in 16 KiB records)"
fi
echo "protocol: $(echo | openssl s_client -connect "127.0.0.1:$ksport" 2>/dev/null | awk '/^New,/ {print $2, $5}' | tr -d ',')"
printf "%-26s %12s %12s %8s   %s\n" "case" "korvale" "nginx" "ratio" "ratio per round"
for item in "1k.txt:req:50:keep" "20m.bin:mb:10:keep" "1k.txt:req:50:close"; do
    IFS=: read -r file unit conns mode <<< "$item"
    extra=()
    [ "$mode" = close ] && extra=(-H "Connection: close")
    ks="" ns="" per=""
    for _ in $(seq "$rounds"); do
        read -r n_rps n_mb < <(run_wrk "https://127.0.0.1:$nport/$file" "$conns" "${extra[@]}")
        read -r k_rps k_mb < <(run_wrk "https://127.0.0.1:$ksport/$file" "$conns" "${extra[@]}")
        if [ "$unit" = req ]; then k=$k_rps; n=$n_rps; else k=$k_mb; n=$n_mb; fi
        ks+="$k " ns+="$n " per+="$(ratio "$k" "$n") "
    done
    case $mode:$unit in
        close:*) label="new handshakes/s c$conns" ;;
        *:req) label="$file req/s c$conns" ;;
        *) label="$file MB/s c$conns" ;;
    esac
    k=$(echo "$ks" | median) n=$(echo "$ns" | median)
    printf "%-26s %12s %12s %8s   %s\n" "$label" "$k" "$n" "$(ratio "$k" "$n")" "$per"
done
echo "targets: 1 KiB at least 1.0, 20 MiB at least 0.9, handshakes at least 0.9"
