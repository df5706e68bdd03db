#!/usr/bin/env bash
# with-wan.sh ONE_WAY_MS LOSS_PERCENT PROGRAM [ARGS...]
# Runs PROGRAM inside a network namespace of its own whose loopback delays
# every packet ONE_WAY_MS each way and loses LOSS_PERCENT of them (wan/, a
# copy of the workplace's long-link tool), so that the program and the
# servers it starts talk over a link as long as a far-away buyer's. Needs
# root for the namespace; without it the test is skipped (exit 77).
set -euo pipefail
[ $# -ge 3 ] || { sed -n '2,7p' "$0" >&2; exit 2; }
if [ "$(id -u)" != 0 ]; then
    echo "with-wan.sh: a network namespace needs root; skipped" >&2
    exit 77
fi
wan="$(cd "$(dirname "$0")" && pwd)/wan/wan.sh"
# A namespace per run, so that builds tested one after the other, or side by
# side, do not share a link.
export WAN_NS="plantrix$$"
trap '"$wan" down -k >/dev/null 2>&1 || true' EXIT
"$wan" up "$1" "$2" >&2
shift 2
status=0
"$wan" exec "$@" || status=$?
exit $status
