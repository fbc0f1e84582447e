#!/usr/bin/env bash
# korvale --rebuild-gallery over phone photos of 4032 x 3024, the three sizes each (thumbnail,
# double-height thumbnail, screen preview), against vipsthumbnail making the preview and then
# the two thumbnails from it, run on every core (xargs -P) over the same files: the ratio of the
# two times (targets: at most 0.6 for HEIC, at most 0.4 for JPEG).
# The photos are one picture made at run time (ImageMagick, then heif-enc for HEIC) and
# hard-linked under other names; they lie in a few user folders, which the two tools take in
# turns so both see the same drift of a shared machine's load.
# Needs: convert (imagemagick), heif-enc (libheif-examples), vipsthumbnail (libvips-tools).
# Usage: bench/library/phone_rebuild.sh [BUILD_DIR]   (a Release build is made in build-bench
#        when absent); FORMAT=heic|jpeg (default heic), COUNT=N photos (default 40).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build-bench}
format=${FORMAT:-heic}
count=${COUNT:-40}
height=128
if [ ! -x "$build/src/app/korvale" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVALE_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target korvale korvale_framegrab_module >/dev/null
korvale=$build/src/app/korvale
for tool in convert heif-enc vipsthumbnail bc; do
    command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install -y imagemagick libheif-examples libvips-tools bc)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$work/vips" "$work/base"
printf '[Config]\nDocDir=%s\n' "$root" > "$work/base/Korvale.ini"

convert -size 4032x3024 gradient:orange-navy -attenuate 0.3 +noise Gaussian -quality 92 \
    "$work/photo.jpg"
if [ "$format" = heic ]; then
    heif-enc -q 70 "$work/photo.jpg" -o "$work/photo.heic" >/dev/null
fi
rounds=4
for i in $(seq -w 1 "$count"); do
    user=u$(( (10#$i - 1) % rounds + 1 ))
    mkdir -p "$root/$user/orig"
    ln "$work/photo.$format" "$root/$user/orig/IMG_$i.$format"
done

seconds() { # command...: its wall time in seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>>"$work/progress.txt"
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
# One photo the way vips would make the three: the preview, then both thumbnails from it.
cat > "$work/vips_one.sh" <<EOF
#!/bin/sh
set -e
name=\$(basename "\$1")
vipsthumbnail "\$1" --size 2048 -o "$work/vips/screen-\$name.jpg"
vipsthumbnail "$work/vips/screen-\$name.jpg" --size "x$((height * 2))" -o "$work/vips/double-\$name.jpg"
vipsthumbnail "$work/vips/screen-\$name.jpg" --size "x$height" -o "$work/vips/thumb-\$name.jpg"
EOF
chmod +x "$work/vips_one.sh"
vips_folder() { # user
    find "$root/$1/orig" -type f -print0 | xargs -0 -n 1 -P "$(nproc)" "$work/vips_one.sh"
}

vips=0
ours=0
for r in $(seq 1 "$rounds"); do
    vips=$(echo "$vips + $(seconds vips_folder "u$r")" | bc -l)
    ours=$(echo "$ours + $(seconds "$korvale" --base "$work/base" --rebuild-gallery "u$r")" | bc -l)
done
made=$(find "$root" -path '*/.sized/screen/*' -name '*.jpg' | wc -l)
[ "$made" = "$count" ] || { echo "korvale made $made previews of $count" >&2; cat "$work/progress.txt" >&2; exit 1; }

printf 'rebuild of %d %s photos of 4032 x 3024 on %d cores, thumbnail, double and preview each:\n' \
    "$count" "$format" "$(nproc)"
printf '  vipsthumbnail preview, then both thumbnails from it (xargs -P%d)  %7.2f s\n' \
    "$(nproc)" "$vips"
printf '  korvale --rebuild-gallery                                        %7.2f s   ratio %.2f (target <= %s)\n' \
    "$ours" "$(echo "$ours / $vips" | bc -l)" "$([ "$format" = heic ] && echo 0.6 || echo 0.4)"
