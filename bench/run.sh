#!/usr/bin/env bash
# Builds the storefront with the benchmark programs and runs every benchmark:
#   bench/run.sh                 all of them; the tables also go into
#                                bench/README.md
#   bench/run.sh --only startup  some of them (startup, scaled, cpu, payment),
#                                printed only; any other option of benchrun
#                                may follow as well
# Not part of the test command: it takes several minutes and its figures
# depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/readme-section.sh
./scripts/setup.sh --checks

build=build-bench
# The tests are configured, not built: the bench runs the sandbox with their
# process runner.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPLANTRIX_BUILD_BENCH=ON -DPLANTRIX_BUILD_TESTS=ON -DPLANTRIX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target bench

tables=$(mktemp)
trap 'rm -f "$tables"' EXIT
"$build/bench/benchrun" \
    --tavimo "$build/tavimo" \
    --bare "$build/bench/bench_bare" \
    --floor "$build/bench/bench_floor" \
    --probe "$build/bench/libbenchprobe.so" \
    --command "bench/run.sh${*:+ $*}" --out "$tables" "$@"

if [ $# -eq 0 ]; then
    # The tables replace what stands between the two markers.
    replace_readme_section results "$tables"
fi
