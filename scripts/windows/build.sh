#!/usr/bin/env bash
# Makes the 32-bit Windows program: a folder with tavimo.exe and everything it
# needs beside it (Qt's DLLs, the Windows platform plugin, the "windowsvista"
# style, OpenSSL, the MinGW runtime), ready to be zipped for a buyer.
#
# Debian ships no Qt for MinGW, so OpenSSL 3 and Qt 5.15 qtbase are built
# here from Debian's own source packages (with Debian's patches) by the
# MinGW-w64 cross compiler, once, into a cache outside the tree:
#   PLANTRIX_WINDOWS_CACHE   default ~/.cache/plantrix-windows
# A cache that is already there is used as it is; remove it to start over.
# The first run takes 30 to 45 minutes on two free cores (Qt 25 to 37, OpenSSL
# 4 to 6) and well over an hour on busy ones (Qt 70, OpenSSL 12); later runs
# only rebuild the program.
#
#   ./scripts/windows/build.sh [out-folder]     default build-windows/
# What to ship, in <out-folder>: the per-user installer
# Vorlane-Plantrix-<version>-win32.exe, and the folder a buyer unzips,
# tavimo/, also zipped as Vorlane-Plantrix-<version>-win32.zip. tavimo.exe,
# the installer and its uninstaller are signed when PLANTRIX_SIGN_PKCS12 and
# PLANTRIX_SIGN_PASSWORD are set (scripts/windows/sign.sh).
#
# PLANTRIX_WINDOWS_ARCH=x86_64 makes the same program for 64-bit Windows
# (x86_64-w64-mingw32), with an OpenSSL and a Qt of its own in
# <cache>/x86_64/. The windows-exe check uses it where this machine's kernel
# runs no 32-bit program, so Wine's 32-bit side cannot run (see docs/windows-build.md).
#
# Our Qt is Debian's qtbase with the patches beside this script applied
# (qtbase-*.patch, in name order; each says why). The cache's Qt records
# which patches it was built with, and is rebuilt when they change.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$(realpath -m "${1:-build-windows}")
cache=$(realpath -m "${PLANTRIX_WINDOWS_CACHE:-$HOME/.cache/plantrix-windows}")
jobs=${PLANTRIX_WINDOWS_JOBS:-2}
arch=${PLANTRIX_WINDOWS_ARCH:-i686}
case $arch in
    i686) host=i686-w64-mingw32 arch_cache=$cache openssl_target=mingw
          arch_packages=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
                         binutils-mingw-w64-i686 mingw-w64-i686-dev) ;;
    x86_64) host=x86_64-w64-mingw32 arch_cache=$cache/x86_64 openssl_target=mingw64
            arch_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
                           binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev) ;;
    *) echo "windows build: PLANTRIX_WINDOWS_ARCH is i686 or x86_64, not $arch" >&2; exit 2 ;;
esac
nice=(nice -n 19)

log() { echo "windows build: $*"; }

# --- tools -------------------------------------------------------------------
# The "posix" thread model: Qt's threads and std::thread need winpthreads.
packages=("${arch_packages[@]}" dpkg-dev cmake ninja-build perl make patch python3
          nsis osslsigncode openssl)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
apt_get() { # apt may be held by another install for a while
    local try
    for try in 1 2 3 4 5 6 7 8 9 10; do
        $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 "$@" && return 0
        log "apt-get $1 failed (try $try), again in 30 s"
        sleep 30
    done
    return 1
}
if [ ${#missing[@]} -gt 0 ]; then
    apt_get update
    apt_get install -y --no-install-recommends "${missing[@]}"
fi

# Whichever thread model the unsuffixed names point at, the cache's tools
# are always the posix ones.
mkdir -p "$cache/bin"
for tool in gcc g++ c++ cpp; do
    src=/usr/bin/$host-$tool-posix
    [ "$tool" = c++ ] && src=/usr/bin/$host-g++-posix
    [ "$tool" = cpp ] && src=/usr/bin/$host-cpp-posix
    [ -e "$src" ] || src=/usr/bin/$host-$tool
    ln -sfn "$src" "$cache/bin/$host-$tool"
done
export PATH="$cache/bin:$PATH"

# --- sources -----------------------------------------------------------------
# deb-src entries for the archives the machine already installs from.
ensure_deb_src() {
    # Not grep -q: it would stop reading at the first match, and apt-cache,
    # cut off, would fail the pipeline.
    if apt-cache showsrc openssl 2>/dev/null | grep '^Package: openssl' >/dev/null; then
        return 0
    fi
    log "adding deb-src entries beside the machine's deb ones"
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*deb/ && !/(^|\n)Types:[^\n]*deb-src/ {
                 sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
    done | $SUDO tee /etc/apt/sources.list.d/plantrix-deb-src.sources >/dev/null
    if [ -e /etc/apt/sources.list ] && grep -qE '^deb ' /etc/apt/sources.list; then
        grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
            $SUDO tee /etc/apt/sources.list.d/plantrix-deb-src.list >/dev/null
    fi
    apt_get update
}

# fetch <source package> <folder glob>: unpacked with Debian's patches into
# $cache/src; the security archive's newest version may not be on every
# mirror, so the newest one that can be fetched is taken.
fetch() {
    local pkg=$1 glob=$2 dir
    dir=$(find "$cache/src" -maxdepth 1 -type d -name "$glob" | sort | tail -n 1)
    if [ -n "$dir" ]; then echo "$dir"; return 0; fi
    ensure_deb_src >&2
    mkdir -p "$cache/src"
    local version
    for version in $(apt-cache showsrc "$pkg" | awk '/^Version:/ { print $2 }' | sort -V -r -u); do
        if (cd "$cache/src" && apt-get source "$pkg=$version" >&2); then break; fi
        log "apt-get source $pkg=$version failed" >&2
    done
    dir=$(find "$cache/src" -maxdepth 1 -type d -name "$glob" | sort | tail -n 1)
    [ -n "$dir" ] || { log "no source for $pkg" >&2; return 1; }
    echo "$dir"
}

# --- OpenSSL -----------------------------------------------------------------
ssl=$arch_cache/openssl
abuild=$arch_cache/build
if [ ! -e "$ssl/.done" ]; then
    src=$(fetch openssl 'openssl-3.*')
    log "OpenSSL for $host from $src"
    rm -rf "$abuild/openssl" "$ssl"
    mkdir -p "$abuild"
    cp -a "$src" "$abuild/openssl"
    # No assembly: the generated 32-bit x86 assembly asks for GOT-relative
    # relocations (BFD_RELOC_386_GOTPC) that MinGW's COFF assembler cannot
    # represent. No legacy provider: nothing in Qt or the program uses it.
    (cd "$abuild/openssl" &&
        ./Configure $openssl_target shared no-asm no-tests no-legacy \
            --cross-compile-prefix=$host- --prefix="$ssl" --libdir=lib &&
        "${nice[@]}" make -j"$jobs" build_libs &&
        make install_dev install_runtime_libs) > "$abuild/openssl.log" 2>&1 ||
        { tail -n 40 "$abuild/openssl.log"; log "OpenSSL failed"; exit 1; }
    touch "$ssl/.done"
fi

# --- Qt ------------------------------------------------------------------------
qt=$arch_cache/qt5
qt_patches=("$root"/scripts/windows/qtbase-*.patch)
# What the cache's Qt was built from: Debian's source and our patches.
qt_stamp="patches $(cat "${qt_patches[@]}" | sha256sum | cut -c1-16)"
if [ ! -e "$qt/.done" ] || [ "$(cat "$qt/.done")" != "$qt_stamp" ]; then
    [ -e "$qt/.done" ] && log "the cached Qt was built without the current qtbase-*.patch: rebuilding it"
    pristine=$(fetch qtbase-opensource-src 'qtbase-opensource-src-5.15*')
    log "Qt for $host from $pristine (half an hour on two free cores, over an hour on busy ones; log in $abuild/qt.log)"
    rm -rf "$abuild/qtbase" "$abuild/qtbase-src" "$qt"
    mkdir -p "$abuild/qtbase"
    # Debian's unpacked source stays as it is; ours is a patched copy.
    cp -a "$pristine" "$abuild/qtbase-src"
    src=$abuild/qtbase-src
    for p in "${qt_patches[@]}"; do
        log "qtbase: applying $(basename "$p")"
        patch -d "$src" -p1 --forward --batch < "$p" > "$abuild/qt-patch.log" 2>&1 ||
            { cat "$abuild/qt-patch.log"; log "$(basename "$p") does not apply to $pristine"; exit 1; }
    done
    # Only what the storefront uses: Core, Gui, Widgets, Network, the
    # Windows platform plugin and its styles. Debian's source leaves out
    # the bundled wintab headers (tablets) and SQLite, so both are off. The
    # Direct2D platform plugin would only duplicate the Windows one.
    (cd "$abuild/qtbase" &&
        "$src/configure" -prefix "$qt" -extprefix "$qt" -hostprefix "$qt" \
            -xplatform win32-g++ -device-option CROSS_COMPILE=$host- \
            -opensource -confirm-license -release -shared -strip \
            -nomake examples -nomake tests \
            -no-opengl -no-direct2d -no-dbus -no-icu -no-fontconfig -no-feature-tabletevent \
            -no-feature-sql -no-feature-testlib \
            -no-feature-concurrent -no-feature-xml \
            -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype \
            -openssl-linked -I "$ssl/include" -L "$ssl/lib" \
            OPENSSL_LIBS="-lssl -lcrypto -lws2_32 -lcrypt32" &&
        "${nice[@]}" make -j"$jobs" &&
        make install) > "$abuild/qt.log" 2>&1 ||
        { tail -n 60 "$abuild/qt.log"; log "Qt failed"; exit 1; }
    echo "$qt_stamp" > "$qt/.done"
fi
[ "${PLANTRIX_WINDOWS_DEPS_ONLY:-0}" = 1 ] && exit 0

# --- the program -------------------------------------------------------------
build=$out/build
log "tavimo.exe (log in $out/build.log)"
mkdir -p "$out"
(cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/scripts/windows/$host.cmake" \
        -DCMAKE_PREFIX_PATH="$qt" -DCMAKE_BUILD_TYPE=Release \
        -DPLANTRIX_BUILD_TESTS=OFF -DPLANTRIX_BUILD_TOOLS=OFF -DPLANTRIX_BUILD_SANDBOX=OFF \
        -DPLANTRIX_WERROR=ON &&
    "${nice[@]}" cmake --build "$build" -j"$jobs" --target tavimo) > "$out/build.log" 2>&1 ||
    { tail -n 60 "$out/build.log"; log "tavimo.exe failed"; exit 1; }
# The UI Automation client the windows-exe check reads the windows with
# (tests/uia/): a test tool, static so that it needs no DLL beside it, and
# kept out of the folder that ships.
"${nice[@]}" $host-g++ -std=c++17 -O2 -Wall -Wextra -Werror -static \
    -o "$out/uia-client.exe" "$root/tests/uia/uia-client.cpp" -lole32 -loleaut32 \
    > "$out/uia-client.log" 2>&1 ||
    { cat "$out/uia-client.log"; log "uia-client.exe failed"; exit 1; }

# --- the folder to ship --------------------------------------------------------
# What windeployqt gathers for a Widgets and Network program: the plugins the
# program loads at run time, then every DLL that anything in the folder
# imports, found the way Windows would find it beside the executable.
dist=$out/tavimo
rm -rf "$dist"
mkdir -p "$dist"
cp "$build/tavimo.exe" "$dist/"
$host-strip "$dist/tavimo.exe"
# No bearer plugin: Qt 5's bearer management would poll the network
# interfaces every 10 s (QTBUG-40332: latency spikes on Wi-Fi), while the
# storefront polls the shop every 2 s during a payment. Without a plugin Qt
# has no bearer engine to poll and takes the network as reachable.
for dir in platforms styles imageformats; do
    [ -d "$qt/plugins/$dir" ] || continue
    mkdir -p "$dist/$dir"
    cp "$qt/plugins/$dir"/*.dll "$dist/$dir/"
done
# Of the platform plugins a buyer's Windows needs only its own; the minimal
# and offscreen ones are for tests.
rm -f "$dist/platforms/qminimal.dll" "$dist/platforms/qoffscreen.dll"
[ -e "$dist/platforms/qwindows.dll" ] || { log "no Windows platform plugin"; exit 1; }
[ -e "$dist/styles/qwindowsvistastyle.dll" ] || { log "no windowsvista style"; exit 1; }

gcc_dir=$(dirname "$($host-g++-posix -print-libgcc-file-name)")
search=("$qt/bin" "$ssl/bin" "$gcc_dir" "/usr/$host/lib")
imports() { $host-objdump -p "$1" | awk '/DLL Name:/ { print $3 }'; }
pending=("$dist/tavimo.exe" "$dist"/*/*.dll)
while [ ${#pending[@]} -gt 0 ]; do
    file=${pending[0]}
    pending=("${pending[@]:1}")
    for dll in $(imports "$file"); do
        [ -e "$dist/$dll" ] && continue
        for dir in "${search[@]}"; do
            # DLL names are not case-sensitive on Windows.
            found=$(find "$dir" -maxdepth 1 -iname "$dll" 2>/dev/null | head -n 1)
            if [ -n "$found" ]; then
                cp "$found" "$dist/$dll"
                pending+=("$dist/$dll")
                break
            fi
        done
        # Whatever is not found is Windows' own (kernel32.dll, ws2_32.dll ...).
    done
done
$host-strip --strip-unneeded "$dist"/*.dll 2>/dev/null || true

# --- signed, and packed two ways ---------------------------------------------------
# tavimo.exe is signed before it is packed (PLANTRIX_SIGN_PKCS12 and its
# password, see sign.sh; unsigned and said so without them). The installer
# and its uninstaller are signed as makensis writes them.
"$root/scripts/windows/sign.sh" "$dist/tavimo.exe"
version=$(sed -n 's/^project(tavimo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
label=win32
[ "$arch" = x86_64 ] && label=win64
installer=$out/Vorlane-Plantrix-$version-$label.exe
rm -f "$out"/Vorlane-Plantrix-*
"$root/scripts/windows/installer.sh" "$dist" "$installer" "$version" "$label" > "$out/installer.log" 2>&1 ||
    { cat "$out/installer.log"; log "the installer failed"; exit 1; }
grep '^sign:' "$out/installer.log" | sed 's/makensis[A-Za-z0-9]*/the uninstaller/' || true
# The folder a buyer unzips stays a download of its own.
(cd "$out" && rm -f "$(basename "$installer" .exe).zip" &&
    python3 -m zipfile -c "$(basename "$installer" .exe).zip" tavimo/)
log "done: $dist ($(du -sh "$dist" | cut -f1)), $(basename "$installer") ($(du -h "$installer" | cut -f1)), $(basename "$installer" .exe).zip ($(du -h "${installer%.exe}.zip" | cut -f1))"
