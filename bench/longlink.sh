#!/usr/bin/env bash
# The buyer's three actions over a 150 ms and a 300 ms round trip, through
# nginx with TLS 1.3 in front of the sandbox, for the storefront and for curl
# (see bench/longlink/longlink.py and bench/README.md):
#   bench/longlink.sh                   the table also goes into bench/README.md
#   bench/longlink.sh --before main     the storefront of another revision too,
#                                       run alternately with this one
#   bench/longlink.sh --windows         the Windows program too, under Wine, on
#                                       the Qt we ship there (built first by
#                                       scripts/windows/build.sh), with and
#                                       without the one-write trick; its table
#                                       goes into its own section
# Other options go to longlink.py (--purchases N, --idle-purchases N,
# --idle-s S, --one-way 75,150); with any option the table is printed only.
# Needs root (a network namespace per link) and takes about ten minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/readme-section.sh
./scripts/setup.sh --checks
command -v nginx >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q nginx-light

before=""
windows=0
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --before) before="$2"; shift 2 ;;
        --windows) windows=1; shift ;;
        *) args+=("$1"); shift ;;
    esac
done

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPLANTRIX_BUILD_BENCH=ON -DPLANTRIX_BUILD_TESTS=ON -DPLANTRIX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j2 --target bench_longlink
linux_name=tavimo
[ "$windows" = 1 ] && linux_name="tavimo (Linux, Debian's Qt)"
programs=(--program "$linux_name=$PWD/$build/bench/bench_buyer")

if [ -n "$before" ]; then
    # That revision's storefront with this bench's buyer program.
    old=build-bench-before
    rm -rf "$old/src"
    mkdir -p "$old/src"
    git archive "$before" | tar -x -C "$old/src"
    mkdir -p "$old/src/bench/longlink"
    cp bench/CMakeLists.txt "$old/src/bench/"
    cp bench/longlink/buyer.cpp "$old/src/bench/longlink/"
    cmake -S "$old/src" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPLANTRIX_BUILD_BENCH=ON -DPLANTRIX_BUILD_TESTS=ON -DPLANTRIX_BUILD_TOOLS=OFF >/dev/null
    cmake --build "$old/build" -j2 --target bench_buyer
    programs=(--program "tavimo $before=$PWD/$old/build/bench/bench_buyer" "${programs[@]}")
fi

if [ "$windows" = 1 ]; then
    # The 64-bit build unless PLANTRIX_WINDOWS_ARCH says otherwise: it runs
    # where 32-bit programs cannot (see docs/windows-build.md), and both
    # builds' Qt carry the same patches.
    export PLANTRIX_WINDOWS_ARCH=${PLANTRIX_WINDOWS_ARCH:-x86_64}
    case $PLANTRIX_WINDOWS_ARCH in
        i686) host=i686-w64-mingw32 wout=$PWD/build-windows qtdir=qt5 winearch=win32 ;;
        x86_64) host=x86_64-w64-mingw32 wout=$PWD/build-windows64 qtdir=x86_64/qt5 winearch=win64 ;;
        *) echo "PLANTRIX_WINDOWS_ARCH is i686 or x86_64" >&2; exit 2 ;;
    esac
    cache=$(realpath -m "${PLANTRIX_WINDOWS_CACHE:-$HOME/.cache/plantrix-windows}")
    ./scripts/windows/build.sh "$wout"
    command -v wine >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q wine wine64
    wwork=$wout/longlink
    rm -rf "$wwork"
    mkdir -p "$wwork"
    # buyer_exe <folder> <label> <cmake options...>: bench_buyer.exe beside the shipped
    # folder's DLLs, with the offscreen platform plugin the folder leaves out.
    buyer_exe() {
        local name=$1 label=$2
        shift 2
        cmake -S . -B "$wout/bench-$name" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$PWD/scripts/windows/$host.cmake" \
            -DCMAKE_PREFIX_PATH="$cache/$qtdir" -DCMAKE_BUILD_TYPE=Release \
            -DPLANTRIX_BUILD_TESTS=OFF -DPLANTRIX_BUILD_TOOLS=OFF -DPLANTRIX_BUILD_SANDBOX=OFF \
            -DPLANTRIX_BUILD_BENCH=ON "$@" >/dev/null
        nice -n 19 cmake --build "$wout/bench-$name" -j2 --target bench_buyer >/dev/null
        cp -a "$wout/tavimo" "$wwork/$name"
        cp "$wout/bench-$name/bench/bench_buyer.exe" "$wwork/$name/"
        cp "$cache/$qtdir/plugins/platforms/qoffscreen.dll" "$wwork/$name/platforms/"
        # Run as the link runs a buyer: its own Wine, whose server must start
        # inside the link, since Wine's server makes the program's sockets.
        cat >"$wwork/$name.sh" <<SH
#!/bin/sh
export WINEPREFIX=$wwork/wine WINEARCH=$winearch WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
exec wine "$wwork/$name/bench_buyer.exe" -platform offscreen "\$@"
SH
        chmod +x "$wwork/$name.sh"
        programs+=(--program "$label=$wwork/$name.sh")
    }
    buyer_exe one-write "tavimo.exe (Wine)" -DPLANTRIX_SINGLE_WRITE=ON
    buyer_exe two-writes "tavimo.exe (Wine) without the one-write trick" -DPLANTRIX_SINGLE_WRITE=OFF
    (export WINEPREFIX=$wwork/wine WINEARCH=$winearch WINEDEBUG=-all \
        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" &&
        wine wineboot --init >/dev/null 2>&1 && wineserver -w)
fi

windows_flag=""
[ "$windows" = 1 ] && windows_flag=" --windows"
table=$(mktemp)
trap 'rm -f "$table"' EXIT
python3 bench/longlink/longlink.py --wan "$PWD/tests/support/wan/wan.sh" \
    --sandbox "$PWD/$build/sandbox/shop-sandbox" --certs "$PWD/$build/bench/certs" \
    "${programs[@]}" --command "bench/longlink.sh${before:+ --before $before}${windows_flag}${args[*]:+ ${args[*]}}" \
    --out "$table" "${args[@]}"

if [ ${#args[@]} -eq 0 ]; then
    if [ "$windows" = 1 ]; then
        replace_readme_section longlink-windows "$table"
    else
        replace_readme_section longlink "$table"
    fi
fi
