#!/usr/bin/env bash
# The whole suite again, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (LeakSanitizer on): any report fails it. Then
# each fuzz target for a bounded time on its seeds (PLANTRIX_FUZZ_SECONDS,
# 60 by default); an input that breaks one is left in
# build-sanitize/fuzz-findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

cmake --preset sanitize
cmake --build build-sanitize -j"$(nproc)"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

(cd build-sanitize && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"${PLANTRIX_TEST_JOBS:-$(nproc)}")

seconds=${PLANTRIX_FUZZ_SECONDS:-60}
findings=$root/build-sanitize/fuzz-findings
mkdir -p "$findings"
for target in shopapi window sandbox; do
    # New inputs go to a scratch corpus; the committed seeds stay as they are.
    scratch=$(mktemp -d)
    echo "--- fuzz_$target for $seconds s"
    # A smaller quarantine and shorter allocation stacks double the window
    # target's speed; use-after-free is still caught within 32 MB of reuse.
    if ! ASAN_OPTIONS=$ASAN_OPTIONS:quarantine_size_mb=32:malloc_context_size=8 \
        "$root/build-sanitize/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" "$scratch" "$root/fuzz/corpus/$target" \
        > "$findings/$target.log" 2>&1; then
        tail -n 60 "$findings/$target.log"
        echo "fuzz_$target failed; the input is in $findings" >&2
        rm -rf "$scratch"
        exit 1
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$findings/$target.log" || true
    rm -rf "$scratch"
done
