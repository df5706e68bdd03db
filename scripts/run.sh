#!/usr/bin/env bash
# Installs what building and running need (scripts/setup.sh without options:
# no test tools), builds the storefront and the local shop sandbox, and runs
# the storefront. Unless PLANTRIX_SHOP_BASE_URL points it at another
# shop, the sandbox is started first when nothing listens on its port yet,
# and stopped again when the storefront exits.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# A first configure leaves the tests and tools out: they need the test tools.
# A build tree the checks configured keeps them (the qt5 check turns them on).
parts=()
[ -f build/CMakeCache.txt ] || parts=(-DPLANTRIX_BUILD_TESTS=OFF -DPLANTRIX_BUILD_TOOLS=OFF)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${parts[@]}"
cmake --build build -j"$(nproc)" --target tavimo shop-sandbox

port=8421
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

sandbox_pid=""
stop_sandbox() {
    if [ -n "$sandbox_pid" ]; then
        kill "$sandbox_pid" 2>/dev/null || true
        wait "$sandbox_pid" 2>/dev/null || true
    fi
}
trap stop_sandbox EXIT

if [ -z "${PLANTRIX_SHOP_BASE_URL:-}" ] && ! listening; then
    log=build/shop-sandbox.log
    ./build/sandbox/shop-sandbox --port "$port" >/dev/null 2>"$log" &
    sandbox_pid=$!
    for _ in $(seq 1 100); do
        listening && break
        if ! kill -0 "$sandbox_pid" 2>/dev/null; then
            sandbox_pid=""
            echo "shop-sandbox did not start:" >&2
            cat "$log" >&2
            exit 1
        fi
        sleep 0.1
    done
    echo "shop-sandbox: http://127.0.0.1:$port (log: $log)"
fi

./build/tavimo "$@"
