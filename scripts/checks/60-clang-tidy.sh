#!/usr/bin/env bash
# clang-tidy over our own sources (program, sandbox, tools, tests, fuzz
# targets) with the checks listed, and why, in .clang-tidy; any finding fails.
# It reads the compile commands of the sanitize build (clang), which it builds
# first if need be: the sources include the headers Qt's uic and moc make.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

cmake --preset sanitize > /dev/null
cmake --build build-sanitize -j"$(nproc)"
run-clang-tidy -p build-sanitize -j "$(nproc)" -quiet \
    "^$root/(app|net|ui|sandbox|tools|tests|fuzz)/" 2>&1 |
    grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter=|^Running clang-tidy|^$' ||
    true
# The exit status is that of run-clang-tidy, which fails when a file has a
# finding.
exit "${PIPESTATUS[0]}"
