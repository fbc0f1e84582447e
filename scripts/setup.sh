#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine (run as root):
#   scripts/setup.sh run  [--base DIR] [--port N]   install, build, link /usr/local/bin/korvale,
#                                                    start the server headless
#   scripts/setup.sh test                             install, build and run every test (plain and ASan/UBSan)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

packages_build=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-image-formats-plugins shared-mime-info
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libcurl4-openssl-dev libsimdjson-dev libssl-dev
    libheif-dev)
packages_test=(libgtest-dev libgmock-dev curl openssl ffmpeg imagemagick clang libclang-rt-14-dev
    python3 python3-aiosmtpd python3-selenium xvfb xauth x11-utils nodejs chromium chromium-driver
    clang-tidy libimage-exiftool-perl libheif-examples libvips-tools)

install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if ((${#missing[@]})); then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q
        apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
}

build() { # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$dir" -j"$(nproc)"
}

case "${1:-}" in
run)
    shift
    install_packages "${packages_build[@]}"
    build build -DKORVALE_TESTS=OFF
    # `korvale` on the PATH for the operator commands, unless an installed one is there already.
    link=/usr/local/bin/korvale
    if [ ! -e "$link" ] || [ "$(readlink "$link")" = "$here/build/src/app/korvale" ]; then
        ln -sfn "$here/build/src/app/korvale" "$link"
    fi
    exec ./build/src/app/korvale --headless "$@"
    ;;
test)
    install_packages "${packages_build[@]}" "${packages_test[@]}"
    # axe-core for the accessibility check of the site, at the version package-lock.json pins.
    npm ci --prefix tests/site --no-audit --no-fund --loglevel=error
    export QT_QPA_PLATFORM=offscreen
    build build -DKORVALE_WERROR=ON
    scripts/check-names.sh build
    (cd build && ctest --output-on-failure -j2)
    build build-asan -DKORVALE_WERROR=ON -DKORVALE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    # The browser tests check the pages' scripts, which the plain run has done; the server
    # paths they reach are covered under the sanitizers by the end-to-end tests over curl. The
    # slow ones (a gibibyte through each upload path) go the same ways as the smaller uploads
    # that run here, and took minutes under the sanitizers.
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$here/tests/lsan.supp" \
        ctest --output-on-failure -j2 -LE 'browser|slow')
    # A short run of the request-head fuzzer; what it finds lands in build-fuzz/.
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKORVALE_FUZZ=ON -DKORVALE_TESTS=OFF
    cmake --build build-fuzz --target request_parser_fuzz
    rm -rf build-fuzz/corpus && mkdir -p build-fuzz/corpus
    build-fuzz/fuzz/request_parser_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -max_len=8192 \
        -artifact_prefix=build-fuzz/ build-fuzz/corpus fuzz/corpus/request_parser
    # And of the Authorization readers and the authenticator behind them.
    cmake --build build-fuzz --target auth_header_fuzz
    rm -rf build-fuzz/corpus-auth && mkdir -p build-fuzz/corpus-auth
    build-fuzz/fuzz/auth_header_fuzz -max_total_time="${FUZZ_SECONDS:-30}" -max_len=16384 \
        -artifact_prefix=build-fuzz/ build-fuzz/corpus-auth fuzz/corpus/auth_header
    # And of the thumbnail maker over crafted pictures of every format.
    cmake --build build-fuzz --target thumbnail_fuzz
    rm -rf build-fuzz/corpus-thumbnail && mkdir -p build-fuzz/corpus-thumbnail
    LSAN_OPTIONS=suppressions="$here/tests/lsan.supp" \
        build-fuzz/fuzz/thumbnail_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -max_len=65536 \
        -rss_limit_mb=2048 -artifact_prefix=build-fuzz/ build-fuzz/corpus-thumbnail \
        fuzz/corpus/thumbnail
    # And of the bodies the upload endpoints read.
    cmake --build build-fuzz --target chunk_request_fuzz multipart_body_fuzz notification_request_fuzz
    for target in chunk_request multipart_body notification_request; do
        rm -rf "build-fuzz/corpus-$target" && mkdir -p "build-fuzz/corpus-$target"
        "build-fuzz/fuzz/${target}_fuzz" -max_total_time="${FUZZ_SECONDS:-20}" -max_len=8192 \
            -artifact_prefix=build-fuzz/ "build-fuzz/corpus-$target" "fuzz/corpus/$target"
    done
    ;;
*)
    echo "usage: scripts/setup.sh run [korvale options] | scripts/setup.sh test" >&2
    exit 2
    ;;
esac
