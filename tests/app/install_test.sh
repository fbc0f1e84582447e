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
"$dest/usr/local/lib/korvale/korvale" --help | grep -q -- --rebuild-gallery
if command -v systemd-analyze >/dev/null; then
    # Verified against the program as it lies in the scratch folder.
    sed "s#^ExecStart=/usr/local/lib/korvale/korvale#ExecStart=$dest/usr/local/lib/korvale/korvale#" \
        "$unit" > "$dest/korvale.service"
    systemd-analyze verify "$dest/korvale.service"
else
    echo "systemd-analyze not present: unit not verified"
fi
echo "install ok"
