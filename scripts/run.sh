#!/usr/bin/env bash
# Installs what is needed, builds the storefront and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target tavimo
exec ./build/tavimo "$@"
