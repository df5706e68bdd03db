#!/usr/bin/env bash
# Installs what the checks need (scripts/setup.sh --checks), builds everything
# and runs every check: each script in scripts/checks/, in name order. Name
# checks to run only those, e.g.
#   ./scripts/test.sh qt5
# The checks in scripts/checks/optional/ run only when named, never by
# default nor in CI, because they take long (windows-exe: the Windows program
# under Wine, Qt built first when not cached; windows-uninstall: the
# installer and uninstaller under Wine, with Wine installed first; soak;
# fresh-machine: a new Debian root).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --checks

# How many tests run at once. The suites mostly wait, on their loopback
# shops, their own timers and the programs they start (the main suite's
# tests take about 150 s between them and 38 s of processor time), so three
# per core keep the cores busy where one per core would leave them idle.
export PLANTRIX_TEST_JOBS=${PLANTRIX_TEST_JOBS:-$(( $(nproc) * 3 ))}

checks=()
if [ $# -eq 0 ]; then
    checks=(scripts/checks/*.sh)
else
    for name in "$@"; do
        found=(scripts/checks/*-"$name".sh)
        [ -e "${found[0]}" ] || found=(scripts/checks/optional/*-"$name".sh)
        [ -e "${found[0]}" ] || { echo "no such check: $name" >&2; exit 2; }
        checks+=("${found[@]}")
    done
fi

for check in "${checks[@]}"; do
    echo "=== ${check}"
    start=$SECONDS
    "$check"
    echo "=== ${check}: passed in $((SECONDS - start)) s"
done
