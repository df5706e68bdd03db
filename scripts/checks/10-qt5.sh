#!/usr/bin/env bash
# The main suite: everything built with Qt 5 and GCC, warnings as errors, every
# test run on the offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/../.."
# The bench is built as well, so that it keeps compiling; it is not run.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLANTRIX_WERROR=ON \
    -DPLANTRIX_BUILD_TESTS=ON -DPLANTRIX_BUILD_TOOLS=ON \
    -DPLANTRIX_BUILD_BENCH=ON
cmake --build build -j"$(nproc)"
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"${PLANTRIX_TEST_JOBS:-$(nproc)}"
