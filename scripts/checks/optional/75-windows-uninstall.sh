#!/usr/bin/env bash
# The Windows uninstaller's "nothing left" for what the program stores, in
# minutes rather than the hour windows-exe may take: the real installer made
# by scripts/windows/installer.sh from scripts/windows/tavimo.nsi, but around
# a stand-in folder (no Qt is built), run silently under 64-bit Wine. With an
# order left remembered as a program killed with its payment panel on screen
# leaves it (its registry key with the buyer's mobile number, its hold lock),
# it checks that
#   - an upgrade (the installer run again) keeps the remembered order,
#   - the quiet uninstall that "Apps & features" runs removes it: the key
#     HKCU\Software\Vorlane\tavimo, HKCU\Software\Vorlane once empty, and
#     %LOCALAPPDATA%\Vorlane\tavimo with its locks, beside the program folder
#     and the uninstall entry.
# windows-exe checks the same with the real program, which writes the order
# itself. Run only when named: ./scripts/test.sh windows-uninstall
set -euo pipefail
cd "$(dirname "$0")/../../.."
fail() { echo "windows-uninstall: $*" >&2; exit 1; }

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
missing=()
for p in nsis wine wine64 xvfb xauth; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 \
        install -y --no-install-recommends "${missing[@]}"
fi

# Inside a private X server (Wine wants a display even for /S).
if [ -z "${WINDOWS_UNINSTALL_INNER:-}" ]; then
    WINDOWS_UNINSTALL_INNER=1 exec xvfb-run -a "$0" "$@"
fi

work=$(mktemp -d /tmp/tavimo-uninstall.XXXXXX)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
cleanup() {
    local status=$?
    wineserver -k 2>/dev/null || true
    [ "$status" -eq 0 ] && rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

# The stand-in: what the installer packs does not matter here, only that the
# uninstaller removes what the program stored.
mkdir -p "$work/dist/platforms"
echo "stand-in" >"$work/dist/tavimo.exe"
echo "stand-in" >"$work/dist/platforms/qwindows.dll"
installer=$work/Vorlane-Plantrix-win64.exe
./scripts/windows/installer.sh "$work/dist" "$installer" "" win64 >"$work/installer.log" 2>&1 ||
    fail "the installer could not be made: $(tail -n 5 "$work/installer.log")"

wineboot -i >"$work/wineboot.log" 2>&1
wineserver -w
wine "$installer" /S || fail "the installer exited with $?"
wineserver -w
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VorlanePlantrix'
wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "no uninstall entry $uninstall_key"
local_data=$(wine winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null)
[ -d "$local_data" ] || fail "no %LOCALAPPDATA% folder: $local_data"

# An order left remembered, as settings/storedorders.cpp writes it.
stored='HKCU\Software\Vorlane\tavimo'
order=26121622730575
wine reg add "$stored\\orders\\$order" /v mobile /t REG_SZ /d 13800138000 /f >/dev/null 2>&1
wine reg add "$stored\\orders\\$order" /v placedAt /t REG_SZ /d "$(date -u +%FT%T.000Z)" /f \
    >/dev/null 2>&1
mkdir -p "$local_data/Vorlane/tavimo/held"
echo 4242 >"$local_data/Vorlane/tavimo/held/$order.lock"
remembered() { wine reg query "$stored\\orders\\$order" 2>/dev/null | tr -d '\r' | grep -q 13800138000; }
remembered || fail "the stand-in order could not be written"

wine "$installer" /S || fail "the upgrade exited with $?"
wineserver -w
remembered || fail "the upgrade removed the remembered order"
[ -f "$local_data/Vorlane/tavimo/held/$order.lock" ] || fail "the upgrade removed the hold lock"
echo "windows-uninstall: an upgrade keeps the order remembered under $stored"

quiet=$(wine reg query "$uninstall_key" /v QuietUninstallString | tr -d '\r' |
    sed -n 's/^ *QuietUninstallString *REG_SZ *//p')
uninstaller=$(sed 's/^"\([^"]*\)".*/\1/' <<<"$quiet")
wine "$uninstaller" /S || fail "$quiet exited with $?"
# It copies itself away and returns at once; the copy ends with the server.
wineserver -w
left=()
wine reg query "$stored" >/dev/null 2>&1 && left+=("$stored")
wine reg query 'HKCU\Software\Vorlane' >/dev/null 2>&1 && left+=('HKCU\Software\Vorlane')
[ -e "$local_data/Vorlane" ] && left+=("%LOCALAPPDATA%\\Vorlane: $(cd "$local_data/Vorlane" && find . | tr '\n' ' ')")
[ -e "$local_data/Programs/Vorlane Plantrix" ] && left+=("the program folder")
wine reg query "$uninstall_key" >/dev/null 2>&1 && left+=("$uninstall_key")
[ ${#left[@]} -eq 0 ] || fail "the uninstaller left behind: ${left[*]}"
echo "windows-uninstall: $quiet removed the remembered order ($stored, %LOCALAPPDATA%\\Vorlane\\tavimo) with the program (under $(wine --version))"
