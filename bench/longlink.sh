#!/usr/bin/env bash
# The buyer's three actions over a 150 ms and a 300 ms round trip, through
# nginx with TLS 1.3 in front of the sandbox, for the storefront and for curl
# (see bench/longlink/longlink.py and the README):
#   bench/longlink.sh                   the table also goes into bench/README.md
#   bench/longlink.sh --before main     the storefront of another revision too,
#                                       run alternately with this one
# Other options go to longlink.py (--purchases N, --idle-purchases N,
# --idle-s S, --one-way 75,150); with any option the table is printed only.
# Needs root (a network namespace per link) and takes about ten minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/readme-section.sh
./scripts/setup.sh
command -v nginx >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q nginx-light

before=""
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --before) before="$2"; shift 2 ;;
        *) args+=("$1"); shift ;;
    esac
done

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPLANTRIX_BUILD_BENCH=ON -DPLANTRIX_BUILD_TESTS=ON -DPLANTRIX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j2 --target bench_longlink
programs=(--program "tavimo=$PWD/$build/bench/bench_buyer")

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

table=$(mktemp)
trap 'rm -f "$table"' EXIT
python3 bench/longlink/longlink.py --wan "$PWD/tests/support/wan/wan.sh" \
    --sandbox "$PWD/$build/sandbox/shop-sandbox" --certs "$PWD/$build/bench/certs" \
    "${programs[@]}" --command "bench/longlink.sh${before:+ --before $before}${args[*]:+ ${args[*]}}" \
    --out "$table" "${args[@]}"

if [ ${#args[@]} -eq 0 ]; then
    replace_readme_section longlink "$table"
fi
