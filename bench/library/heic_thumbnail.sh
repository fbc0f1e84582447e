#!/usr/bin/env bash
# The thumbnail of one 4032 x 3024 HEIC (a phone's 12-megapixel photo, made by heif-enc at run
# time) by `korvale --make-thumbnail` against `vipsthumbnail` on the same file at the same
# height, each run as a program from the start, taking turns so both see the same load on a
# shared machine: the ratio of the median wall times (target: at most 0.8), and of the median
# CPU times (user + system), which a loaded machine disturbs less.
# Needs: convert (imagemagick), heif-enc (libheif-examples), vipsthumbnail (libvips-tools).
# Usage: bench/library/heic_thumbnail.sh [BUILD_DIR]   (a Release build is made in build-bench
#        when absent); RUNS=N sets the runs of each (default 15).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-bench}
runs=${RUNS:-15}
height=128
if [ ! -x "$build/src/app/korvale" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVALE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target korvale >/dev/null
korvale=$build/src/app/korvale
for tool in convert heif-enc vipsthumbnail bc /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install -y imagemagick libheif-examples libvips-tools bc time)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A photo-like picture: a gradient with a little soft grain, which heif-enc codes in about as
# many bytes as a phone's 12-megapixel photo.
convert -size 4032x3024 gradient:orange-navy -attenuate 0.05 +noise Gaussian -blur 0x1 \
    -quality 95 "$work/photo.jpg"
heif-enc -q 75 "$work/photo.jpg" -o "$work/photo.heic" >/dev/null

seconds() { # command...: its wall time and its CPU time (user + system), in seconds
    /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$@" >/dev/null 2>&1
    awk '{ printf "%s %s\n", $1, $2 + $3 }' "$work/time.txt"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Both once first, so the files and libraries are in the page cache.
vipsthumbnail "$work/photo.heic" --size "x$height" -o "$work/vips.jpg"
"$korvale" --make-thumbnail "$work/photo.heic" "$work/ours.jpg" --height "$height"
: >"$work/vips.txt"
: >"$work/ours.txt"
for _ in $(seq 1 "$runs"); do
    seconds vipsthumbnail "$work/photo.heic" --size "x$height" -o "$work/vips.jpg" >>"$work/vips.txt"
    seconds "$korvale" --make-thumbnail "$work/photo.heic" "$work/ours.jpg" --height "$height" \
        >>"$work/ours.txt"
done
vips=$(cut -d' ' -f1 "$work/vips.txt" | median)
ours=$(cut -d' ' -f1 "$work/ours.txt" | median)
vipscpu=$(cut -d' ' -f2 "$work/vips.txt" | median)
ourscpu=$(cut -d' ' -f2 "$work/ours.txt" | median)
printf 'thumbnail x%d of a 4032 x 3024 HEIC (%d KB), median of %d runs each:\n' "$height" \
    "$(( $(stat -c %s "$work/photo.heic") / 1024 ))" "$runs"
printf '  vipsthumbnail               %6.3f s wall  %6.3f s CPU  %s\n' "$vips" "$vipscpu" \
    "$(identify -format '%wx%h' "$work/vips.jpg")"
printf '  korvale --make-thumbnail    %6.3f s wall  %6.3f s CPU  %s\n' "$ours" "$ourscpu" \
    "$(identify -format '%wx%h' "$work/ours.jpg")"
printf '  ratio: wall %.2f, CPU %.2f (target <= 0.8)\n' "$(echo "$ours / $vips" | bc -l)" \
    "$(echo "$ourscpu / $vipscpu" | bc -l)"
