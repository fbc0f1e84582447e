#!/usr/bin/env bash
# korvale --rebuild-gallery over a library of 24-megapixel JPEGs made at run time, thumbnails
# only (--no-previews), against vipsthumbnail run on every core (xargs -P) over the same files
# at the same thumbnail height: the ratio of the two times (target: at most 1.0). Then the same
# rebuild with screen previews and double-height thumbnails, for what they cost.
# The photos are one 6000 x 4000 JPEG made by ImageMagick and hard-linked under other names:
# making a thousand distinct ones would take longer than the measurement, and each decode reads
# its file all the same. They lie in five user folders, which the two tools take in turns.
# Needs: convert (imagemagick), vipsthumbnail (package libvips-tools; not needed by the tests).
# Usage: bench/library/rebuild.sh [BUILD_DIR]   (a Release build is made in build-bench when
#        absent); COUNT=N sets the number of photos (default 1000).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-bench}
count=${COUNT:-1000}
height=128
if [ ! -x "$build/src/app/korvale" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVALE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target korvale korvale_framegrab_module >/dev/null
korvale=$build/src/app/korvale
for tool in convert vipsthumbnail; do
    command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install -y imagemagick libvips-tools)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$work/vips" "$work/base"
printf '[Config]\nDocDir=%s\n' "$root" > "$work/base/Korvale.ini"

# The photos are split among a few user folders, and the two tools take turns folder by folder:
# on a shared machine the load drifts over a minute, and taking turns gives both the same drift.
rounds=5
convert -size 6000x4000 gradient:orange-navy -attenuate 0.5 +noise Uniform -quality 90 \
    "$work/photo.jpg"
for i in $(seq -w 1 "$count"); do
    user=u$(( (10#$i - 1) % rounds + 1 ))
    mkdir -p "$root/$user/orig"
    ln "$work/photo.jpg" "$root/$user/orig/photo$i.jpg"
done

seconds() { # command...: its wall time in seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>>"$work/progress.txt"
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
vips_folder() { # user: its photos shared evenly among as many vipsthumbnail as there are cores
    local files per
    files=$(find "$root/$1/orig" -name '*.jpg' | wc -l)
    per=$(( (files + $(nproc) - 1) / $(nproc) ))
    find "$root/$1/orig" -name '*.jpg' -print0 |
        xargs -0 -n "$per" -P "$(nproc)" vipsthumbnail --size "x$height" -o "$work/vips/%s.jpg"
}

vips=0
ours=0
for r in $(seq 1 "$rounds"); do
    vips=$(echo "$vips + $(seconds vips_folder "u$r")" | bc -l)
    ours=$(echo "$ours + $(seconds "$korvale" --base "$work/base" --rebuild-gallery "u$r" --no-previews)" | bc -l)
done
made=$(find "$root" -mindepth 2 -maxdepth 2 -name '*.jpg' | wc -l)
[ "$made" = "$count" ] || { echo "korvale made $made thumbnails of $count" >&2; exit 1; }
find "$root" -mindepth 2 -maxdepth 2 -name '*.jpg' -delete
full=$(seconds "$korvale" --base "$work/base" --rebuild-gallery)

printf 'rebuild of %d photos of 24 MP on %d cores, thumbnails x%d:\n' "$count" "$(nproc)" "$height"
printf '  vipsthumbnail (xargs -P%d)        %7.1f s  %6.1f photos/s\n' "$(nproc)" "$vips" \
    "$(echo "$count / $vips" | bc -l)"
printf '  korvale --rebuild-gallery --no-previews %7.1f s  %6.1f photos/s   ratio %.2f (target <= 1.0)\n' \
    "$ours" "$(echo "$count / $ours" | bc -l)" "$(echo "$ours / $vips" | bc -l)"
printf '  korvale --rebuild-gallery (with previews and doubles) %7.1f s   ratio %.2f to vipsthumbnail\n' \
    "$full" "$(echo "$full / $vips" | bc -l)"
