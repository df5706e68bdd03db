#!/usr/bin/env bash
# The main suite N times in a row (SOAK_RUNS, 20 by default) with two
# CPU-bound processes beside it, as on a busy two-core machine: a test that
# waits on time instead of state fails here. Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/../../.."
runs=${SOAK_RUNS:-20}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLANTRIX_WERROR=ON \
    -DPLANTRIX_BUILD_TESTS=ON -DPLANTRIX_BUILD_TOOLS=ON
cmake --build build -j"$(nproc)"
stress-ng --cpu 2 --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT
cd build
for run in $(seq 1 "$runs"); do
    start=$SECONDS
    if ! QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"${PLANTRIX_TEST_JOBS:-$(nproc)}" >"soak-$run.log" 2>&1; then
        tail -n 60 "soak-$run.log"
        echo "soak: run $run of $runs failed after $((SECONDS - start)) s (build/soak-$run.log)" >&2
        exit 1
    fi
    echo "soak: run $run of $runs passed in $((SECONDS - start)) s"
done
