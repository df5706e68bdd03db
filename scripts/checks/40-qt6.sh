#!/usr/bin/env bash
# The same sources on Qt 6: Qt 6 is installed if missing, everything is built
# with GCC (warnings as errors) and every test runs, as on Qt 5; then the
# sources are compiled once more with clang, warnings as errors, so that both
# compilers have seen both Qt versions.
set -euo pipefail
cd "$(dirname "$0")/../.."
./scripts/setup.sh --checks --qt6

cmake -S . -B build-qt6 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPLANTRIX_QT_MAJOR=6 -DPLANTRIX_WERROR=ON
cmake --build build-qt6 -j"$(nproc)"
(cd build-qt6 && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"${PLANTRIX_TEST_JOBS:-$(nproc)}")

cmake -S . -B build-qt6-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++ -DPLANTRIX_QT_MAJOR=6 -DPLANTRIX_WERROR=ON
cmake --build build-qt6-clang -j"$(nproc)"
