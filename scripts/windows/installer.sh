#!/usr/bin/env bash
# Makes the per-user installer of a gathered Windows folder with Debian's
# NSIS (scripts/windows/tavimo.nsi says what it does):
#   scripts/windows/installer.sh <folder> <installer.exe> [version] [win64]
# The version defaults to the CMake project's (a.b.c.d). The installer and
# the uninstaller it carries are signed by scripts/windows/sign.sh as
# makensis writes them (unsigned, and said so, without a certificate).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dist=$(realpath "$1")
out=$(realpath -m "$2")
version=${3:-$(sed -n 's/^project(tavimo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")}
arch=${4:-}
while [ "$(tr -cd . <<<"$version" | wc -c)" -lt 3 ]; do version=$version.0; done

command -v makensis >/dev/null || {
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 \
        install -y --no-install-recommends nsis
}

# The files to install and to remove: exactly what the folder holds.
lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT
win() { tr / '\\' <<<"$1"; }
(cd "$dist" && find . -mindepth 1 -type d | sed 's|^\./||' | sort) >"$lists/dirs"
(cd "$dist" && find . -type f | sed 's|^\./||' | sort) >"$lists/files"
{
    echo 'SetOutPath "$INSTDIR"'
    while read -r f; do
        [[ "$f" == */* ]] && continue
        echo "File \"$dist/$f\""
    done <"$lists/files"
    while read -r d; do
        echo "SetOutPath \"\$INSTDIR\\$(win "$d")\""
        echo "File \"$dist/$d/*.*\""
    done <"$lists/dirs"
    echo 'SetOutPath "$INSTDIR"'
} >"$lists/files.nsh"
{
    while read -r f; do echo "Delete \"\$INSTDIR\\$(win "$f")\""; done <"$lists/files"
    sort -r "$lists/dirs" | while read -r d; do echo "RMDir \"\$INSTDIR\\$(win "$d")\""; done
} >"$lists/unfiles.nsh"
# A sub-folder's File line takes its files only; each folder has its own line.
if grep -q '/.*/' "$lists/files"; then
    echo "installer: nested folders are not handled: $(grep '/.*/' "$lists/files" | head -n 1)" >&2
    exit 1
fi

args=(-V2 -NOCD "-DDIST=$dist" "-DOUT=$out" "-DVERSION=$version"
      "-DFILES=$lists/files.nsh" "-DUNFILES=$lists/unfiles.nsh"
      "-DICON=$root/resources/tavimo.ico" "-DSIGN=$here/sign.sh")
[ "$arch" = win64 ] && args+=(-DWIN64)
mkdir -p "$(dirname "$out")"
makensis "${args[@]}" "$here/tavimo.nsi"
echo "installer: $out ($(du -h "$out" | cut -f1), version $version${arch:+, $arch})"
