#!/usr/bin/env bash
# Installs the Debian packages the storefront needs, by purpose. Idempotent and
# quiet: packages already present are left as they are, and when nothing is
# missing nothing is printed and the network is not touched.
#   ./scripts/setup.sh           building and running tavimo and shop-sandbox
#                                (what ./scripts/run.sh asks for)
#   ./scripts/setup.sh --checks  that, and the tools the test checks use
#                                (what ./scripts/test.sh and CI ask for)
#   ./scripts/setup.sh --qt6     that, and Qt 6 for the second build (the qt6
#                                check asks for it itself)
set -euo pipefail

with_checks=0
with_qt6=0
for arg in "$@"; do
    case "$arg" in
        --checks) with_checks=1 ;;
        --qt6) with_qt6=1 ;;
        *) echo "usage: $0 [--checks] [--qt6]" >&2; exit 2 ;;
    esac
done

# Building and running: GCC and CMake, Qt 5, a font with the Chinese the
# windows show, and the sandbox's HTTP server, QR-code, SQLite and JSON
# libraries. Qt's network library brings the OpenSSL it loads for HTTPS.
packages=(
    build-essential cmake ninja-build pkg-config
    qtbase5-dev qtbase5-dev-tools libqt5network5
    fonts-wqy-microhei fonts-dejavu-core
    libcpp-httplib-dev libqrencode-dev libsqlite3-dev zlib1g-dev nlohmann-json3-dev
)
if [ "$with_checks" -eq 1 ]; then
    packages+=(
        git
        # The test shop's TLS and the certificates made for it at build time;
        # zbar reads the QR codes back.
        libssl-dev openssl libzbar-dev
        # The static-analysis check.
        clang-format clang-tidy clazy
        # The scaled-screen tests' private X servers, with their Xft.dpi.
        xvfb xauth x11-xserver-utils
        # The long-link test: a network namespace whose packets a Python
        # delayer holds (iproute2, iptables' NFQUEUE).
        iproute2 iptables python3
        # The accessibility bus and a client of it, for the keyboard purchase
        # read as a screen reader reads it; xdotool types, xprop reads the bus
        # address.
        at-spi2-core dbus python3-pyatspi x11-utils xdotool curl
        # The sanitizer build and the fuzz targets.
        clang libfuzzer-14-dev libclang-rt-14-dev
        # The Windows resource compiler for 32-bit Windows, with the C
        # preprocessor and windows.h it runs the resource script through.
        binutils-mingw-w64-i686 gcc-mingw-w64-i686-win32 mingw-w64-i686-dev
        # Two CPU-bound processes beside the suite in the soak check.
        stress-ng
        # The buyer's proxy (tests/tst_proxy.cpp): a real HTTP proxy on
        # loopback, started privately by the test, with a hosts file of its own.
        squid
        # The screen reader Orca, for the purchase heard as a blind buyer hears
        # it, with the speech server and voice it speaks through on a desktop;
        # script(1), from bsdutils, gives its log a terminal.
        orca speech-dispatcher espeak-ng bsdutils
    )
fi
if [ "$with_qt6" -eq 1 ]; then
    # Qt 6 Core, Gui, Widgets, Network and Test, and its moc, uic and rcc.
    packages+=(qt6-base-dev qt6-base-dev-tools)
fi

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
