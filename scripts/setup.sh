#!/usr/bin/env bash
# Installs every Debian package the storefront needs to build, run and test.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    qtbase5-dev qtbase5-dev-tools libqt5network5
    libssl-dev openssl
    libcpp-httplib-dev
    libqrencode-dev
    libsqlite3-dev zlib1g-dev nlohmann-json3-dev
    libzbar-dev
    xvfb xauth
    fonts-wqy-microhei fonts-dejavu-core
    clang-format
    xvfb xauth x11-xserver-utils
    clang libfuzzer-14-dev libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
