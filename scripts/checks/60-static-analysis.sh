#!/usr/bin/env bash
# Static analysis of our own sources (program, sandbox, tools, tests, fuzz
# targets); any finding fails:
#   clang-format  every C++ file of ours (the bench's too) laid out as
#               .clang-format says; what differs is named;
#   clang-tidy  with the checks listed, and why, in .clang-tidy;
#   clazy       Qt's own checks: its level 0 (the ones its authors keep free of
#               false positives: misused Qt containers, strings, signals,
#               events) and connect-3arg-lambda (a lambda connected without a
#               context object outlives what it captures), less
#               connect-by-name: the main window's slots are connected by
#               their Designer names (on_pushButton_clicked), as the
#               windows have always been; the tests click every one of them.
# Both read the compile commands of the sanitize build (clang), built first
# if need be: the sources include the headers Qt's uic and moc make.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

status=0
# The layout first: it needs no build. The files git knows, so that nothing
# generated or copied in is judged.
ours='^(app|settings|net|checkout|ui|sandbox|tools|tests|fuzz|bench)/'
log=$(mktemp)
if git ls-files -- '*.cpp' '*.h' | grep -E "$ours" |
    xargs clang-format --dry-run -Werror > "$log" 2>&1; then
    echo "clang-format: no drift"
else
    grep -E '^[^ ].*: error:' "$log" | cut -d: -f1 | sort | uniq -c |
        awk '{ print "clang-format: " $2 " differs from .clang-format in " $1 " places" }'
    echo "clang-format: run clang-format -i on them" >&2
    status=1
fi
rm -f "$log"

cmake --preset sanitize > /dev/null
cmake --build build-sanitize -j"$(nproc)"

log=build-sanitize/clang-tidy.log
tidy=0
run-clang-tidy -p build-sanitize -j "$(nproc)" -quiet \
    "^$root/(app|settings|net|checkout|ui|sandbox|tools|tests|fuzz)/" > "$log" 2>&1 || tidy=1
# The findings, without the tool's own chatter.
grep -v -E '^clang-tidy-[0-9]+ |^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter=|^Running clang-tidy|^$' \
    "$log" || true
[ "$tidy" -eq 0 ] && echo "clang-tidy: no findings"
[ "$tidy" -eq 0 ] || status=1

# Our own translation units, as CMake listed them.
sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' build-sanitize/compile_commands.json |
    grep -E "^$root/(app|settings|net|checkout|ui|sandbox|tools|tests|fuzz)/" | sort -u > build-sanitize/clazy-files.txt
log=build-sanitize/clazy.log
if xargs -P "$(nproc)" -n 4 clazy-standalone -p build-sanitize \
    -checks=level0,connect-3arg-lambda,no-connect-by-name -header-filter="^$root/(app|settings|net|checkout|ui|sandbox|tools|tests|fuzz)/" \
    --extra-arg=-Werror < build-sanitize/clazy-files.txt > "$log" 2>&1; then
    echo "clazy: no findings"
else
    grep -E 'error:|warning:' "$log" | sort -u
    status=1
fi
exit "$status"
