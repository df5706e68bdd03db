#!/usr/bin/env bash
# The Windows-only files, checked without a Windows machine: the resource
# script is compiled, with the icon and the manifest it names, by MinGW's
# resource compiler for 32-bit Windows, and the result is read back. The
# icon's sizes and bit depth and the manifest's content are checked by the
# images test.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build-windres
rm -rf "$out"
mkdir -p "$out"

# The object file a MinGW link would take, and the plain resource file that
# can be read back.
(cd resources &&
    i686-w64-mingw32-windres -O coff -i tavimo.rc -o "../$out/tavimo.res.o" &&
    i686-w64-mingw32-windres -O res -i tavimo.rc -o "../$out/tavimo.res")
i686-w64-mingw32-objdump -h "$out/tavimo.res.o" | grep -q '\.rsrc' ||
    { echo "no resource section in $out/tavimo.res.o" >&2; exit 1; }
i686-w64-mingw32-windres -J res -O rc -i "$out/tavimo.res" -o "$out/readback.rc"

fail=0
expect() { # <what> <expected count> <pattern>
    local count
    count=$(grep -c -- "$3" "$out/readback.rc" || true)
    if [ "$count" -ne "$2" ]; then
        echo "windows resources: $1: expected $2, found $count" >&2
        fail=1
    fi
}
icons=$(grep -c '"tavimo.ico"' resources/tavimo.rc || true)
expect "icon group IDI_ICON1" 1 'Name: "IDI_ICON1"'
expect "icon images" 10 'RT_ICON \*/'
expect "manifest (RT_MANIFEST, id 1)" 1 '^1 24 /\* RT_MANIFEST \*/'
expect "version information" 1 '^1 VERSIONINFO'
[ "$icons" -eq 1 ] || { echo "tavimo.rc must name tavimo.ico once" >&2; fail=1; }
[ "$fail" -eq 0 ] || exit 1
echo "windows resources: tavimo.rc, tavimo.ico (10 images) and tavimo.manifest compile for 32-bit Windows"
