#!/usr/bin/env bash
# `cmake --install` into a scratch folder: the program, its module, the link in bin and the
# systemd unit, which systemd-analyze accepts where that tool is present.
set -euo pipefail
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr/local >/dev/null
for f in lib/korvale/korvale lib/korvale/libkorvale-framegrab.so bin/korvale \
         lib/systemd/system/korvale.service lib/sysusers.d/korvale.conf \
         share/applications/korvale.desktop share/icons/hicolor/256x256/apps/korvale.png; do
    [ -e "$dest/usr/local/$f" ] || [ -L "$dest/usr/local/$f" ] || { echo "missing $f"; exit 1; }
done
[ "$(readlink "$dest/usr/local/bin/korvale")" = /usr/local/lib/korvale/korvale ]
unit=$dest/usr/local/lib/systemd/system/korvale.service
grep -q '^ExecStart=/usr/local/lib/korvale/korvale --headless --base /var/lib/korvale$' "$unit"
for setting in ProtectSystem=strict ReadWritePaths=/var/lib/korvale NoNewPrivileges=yes \
               PrivateTmp=yes User=korvale; do
    grep -qx "$setting" "$unit" || { echo "unit lacks $setting"; exit 1; }
done
# The installed program starts from its own folder and finds its module there.
# Read whole first: grep -q leaves at its match, and the program would die writing the rest.
help=$("$dest/usr/local/lib/korvale/korvale" --help)
grep -q -- --rebuild-gallery <<< "$help"
if command -v systemd-analyze >/dev/null; then
    # Verified against the program as it lies in the scratch folder.
    sed "s#^ExecStart=/usr/local/lib/korvale/korvale#ExecStart=$dest/usr/local/lib/korvale/korvale#" \
        "$unit" > "$dest/korvale.service"
    systemd-analyze verify "$dest/korvale.service"
else
    echo "systemd-analyze not present: unit not verified"
fi
# The service's commands on a base folder the service user owns. Run as root, what they write
# takes the folder's owner; run as the service user, they can use it. (Needs root to play both.)
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null; then
    chmod 755 "$dest"
    base=$dest/var/lib/korvale
    mkdir -p "$base"
    chown nobody:"$(id -gn nobody)" "$base"
    program=$dest/usr/local/lib/korvale/korvale
    as_service() { setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups "$@"; }
    printf 'anna-password\nanna-password\nanna@example.org\n' |
        "$program" --base "$base" --add-user anna >/dev/null
    for f in "$base/WebServData" "$base/WebServData/Template/users.txt" \
             "$base/WebServData/Template/fileupload.html" "$base/WebServData/wwwRoot/anna"; do
        [ "$(stat -c %U "$f")" = nobody ] || { echo "$f is not the service user's"; exit 1; }
    done
    as_service "$program" --base "$base" --set-email anna anna@example.net >/dev/null
    as_service "$program" --base "$base" --notify anna on >/dev/null
    grep -q $'\tanna\t.*\tanna@example.net\tTrue\r$' "$base/WebServData/Template/users.txt" ||
        { echo "the service user's commands did not reach users.txt"; exit 1; }
    "$program" --base "$base" --set-email anna anna@example.org >/dev/null
    [ "$(stat -c %U:%a "$base/WebServData/Template/users.txt")" = nobody:600 ] ||
        { echo "users.txt rewritten by root is not the service user's alone"; exit 1; }
else
    echo "not root: the service's commands not checked"
fi
echo "install ok"
