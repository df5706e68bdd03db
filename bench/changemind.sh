#!/usr/bin/env bash
# A buyer who changes their mind on a 150 ms round trip while a request about
# the first order is stalled, for the storefront of another revision (by
# default b3619c2, whose requests could not be cancelled) and this one, run
# alternately (see bench/changemind/changemind.py and bench/README.md):
#   bench/changemind.sh                  the table also goes into bench/README.md
#   bench/changemind.sh --before REV     against that revision instead
# Other options go to changemind.py (--runs N, --hold-ms MS, --one-way MS,
# --scenarios back,offer,alipay); with any of them the table is printed only.
# Needs root (a network namespace for the link); takes about ten minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/readme-section.sh
./scripts/setup.sh
command -v nginx >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q nginx-light

before=b3619c2
given=""
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --before) before="$2"; given=" --before $2"; shift 2 ;;
        *) args+=("$1"); shift ;;
    esac
done

# The real program of each revision, driven by this tree's driver plugin.
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPLANTRIX_BUILD_BENCH=ON -DPLANTRIX_BUILD_TESTS=ON -DPLANTRIX_BUILD_TOOLS=OFF >/dev/null
nice -n 10 cmake --build "$build" -j2 --target tavimo plantrixdriver bench_longlink

old=build-changemind-before
rm -rf "$old/src"
mkdir -p "$old/src"
git archive "$before" | tar -x -C "$old/src"
cp tests/support/driver/driver.cpp tests/support/driver/CMakeLists.txt "$old/src/tests/support/driver/"
cmake -S "$old/src" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPLANTRIX_BUILD_BENCH=OFF -DPLANTRIX_BUILD_TESTS=ON -DPLANTRIX_BUILD_TOOLS=OFF >/dev/null
nice -n 10 cmake --build "$old/build" -j2 --target tavimo plantrixdriver

plugins() { echo "$PWD/$1/tests/support/driver/plugins"; }
table=$(mktemp)
trap 'rm -f "$table"' EXIT
python3 bench/changemind/changemind.py --wan "$PWD/tests/support/wan/wan.sh" \
    --sandbox "$PWD/$build/sandbox/shop-sandbox" --certs "$PWD/$build/bench/certs" \
    --program "tavimo $before=$PWD/$old/build/tavimo=$(plugins "$old/build")" \
    --program "tavimo=$PWD/$build/tavimo=$(plugins "$build")" \
    --command "bench/changemind.sh$given${args[*]:+ ${args[*]}}" --out "$table" "${args[@]}"

if [ ${#args[@]} -eq 0 ]; then
    replace_readme_section changemind "$table"
fi
exit 0
