#!/usr/bin/env bash
# The Windows program, installed and run as a buyer would: the installer that
# scripts/windows/build.sh makes (Qt and OpenSSL built first when they are not
# cached: half an hour to over an hour on two cores), run silently under Wine
# on a private X server, the program started from where its Start-menu entry
# points, against shop-sandbox on loopback, then uninstalled silently. The
# window is driven with xdotool and read back from screenshots (zbar for the
# QR code, tesseract for text). It checks that
#   - tavimo.exe, the installer and the uninstaller carry Authenticode
#     signatures that osslsigncode verifies against the check's own test CA,
#   - the installer, run silently over an older version, upgrades it in
#     place: the Start-menu entry and the "Apps & features" entry (HKCU, with
#     name, version, publisher and icon), no administrator rights asked,
#   - the program, started while the shop cannot be reached, says so and
#     retries; once the shop is up the window shows its three editions, and
#     the program's debug lines say OpenSSL 3 is there,
#   - "立即激活" with a mobile number shows the payment panel, whose QR code
#     reads back as the sandbox's pay address of the new order,
#   - a payment through that pay page is noticed: the order list opens and
#     shows the order as paid,
#   - the desktop shortcut vorlane360.lnk is a Windows shell link that points
#     at the installed executable,
#   - installing or uninstalling while the program runs fails with exit code 3,
#   - a purchase with the keys alone, read through UI Automation by
#     tests/uia/uia-client.exe, gives each row of the Orca check, or the row
#     is reported as not provable under Wine with the call that showed it,
#   - a proxy set in Windows' Internet Options is used (squid on loopback sees
#     the CONNECT), a loopback shop never goes through it, and a proxy that is
#     down is reported,
#   - HTTPS to a server whose certificate comes from an unknown CA is refused:
#     the client starts the handshake (so OpenSSL loads), then breaks it off
#     without sending a request (Qt checks the certificate itself and closes
#     the connection, without an alert),
#   - and that, once that CA is among Windows' trusted roots, the same server
#     gets the catalogue request: TLS itself works,
#   - the order on screen is remembered in the registry at once
#     (HKCU\Software\Vorlane\tavimo\orders\<number>) and forgotten once paid,
#   - the silent uninstall leaves nothing behind: the program folder, the
#     HKCU entry, the Start-menu entry, the desktop shortcut and what the
#     program stored (its HKCU key with an order left in it, and its folder
#     under %LOCALAPPDATA%) are gone.
# Where this machine's kernel runs no 32-bit program (Wine's 32-bit loader
# then fails with "Exec format error"), that is found out before anything is
# built: the 64-bit build (x86_64-w64-mingw32, its own Qt and OpenSSL) is
# the one run, under wine64, and the 32-bit folder and installer are built
# and checked without running them (PE headers, every import found in the
# folder or in Windows, signatures). PLANTRIX_WINDOWS_RUN_ARCH=x86_64 (or
# i686) chooses without asking the kernel; PLANTRIX_WINDOWS_CHECK_32=0 leaves
# the 32-bit build out of a 64-bit run (its Qt is a second hour of building).
# Run only when named: ./scripts/test.sh windows-exe
set -euo pipefail
cd "$(dirname "$0")/../../.."
root=$PWD
jobs=${PLANTRIX_WINDOWS_JOBS:-2}
# Fixed now: HOME is the buyer's, in the work folder, once Wine runs.
export PLANTRIX_WINDOWS_CACHE=${PLANTRIX_WINDOWS_CACHE:-$HOME/.cache/plantrix-windows}
fail() { echo "windows-exe: $*" >&2; exit 1; }

# --- can this kernel run a 32-bit program? (before anything is built) -------------
# A static 32-bit x86 program of a dozen instructions, written byte by byte so
# that nothing needs installing: it exits with 42.
runs_32bit() {
    local probe
    probe=$(mktemp /tmp/plantrix-i386-probe.XXXXXX)
    python3 - "$probe" <<'PY2'
import struct, sys
code = bytes([0xB8, 1, 0, 0, 0, 0xBB, 42, 0, 0, 0, 0xCD, 0x80])  # exit(42) by int 0x80
base, ehsize, phsize = 0x08048000, 52, 32
header = b"\x7fELF" + bytes([1, 1, 1, 0]) + bytes(8) + struct.pack(
    "<HHIIIIIHHHHHH", 2, 3, 1, base + ehsize + phsize, ehsize, 0, 0, ehsize, phsize, 1, 0, 0, 0)
size = ehsize + phsize + len(code)
program = struct.pack("<IIIIIIII", 1, 0, base, base, size, size, 5, 0x1000)
open(sys.argv[1], "wb").write(header + program + code)
PY2
    chmod +x "$probe"
    local status=0
    "$probe" 2>/dev/null || status=$?
    rm -f "$probe"
    [ "$status" -eq 42 ]
}
run_arch=${PLANTRIX_WINDOWS_RUN_ARCH:-}
if [ -z "$run_arch" ]; then
    if runs_32bit; then
        run_arch=i686
    else
        run_arch=x86_64
        echo "windows-exe: this kernel runs no 32-bit program (Exec format error), so neither can Wine's 32-bit side: the 64-bit build is run under wine64, the 32-bit one is built and checked without running it"
    fi
fi
case $run_arch in
    i686) host=i686-w64-mingw32 label=win32 out=$root/build-windows winearch=win32 ;;
    x86_64) host=x86_64-w64-mingw32 label=win64 out=$root/build-windows64 winearch=win64 ;;
    *) fail "PLANTRIX_WINDOWS_RUN_ARCH is i686 or x86_64, not $run_arch" ;;
esac

work=$(mktemp -d /tmp/tavimo-windows.XXXXXX)
pids=()
cleanup() {
    local status=$?
    if [ "$status" -ne 0 ]; then
        echo "--- what was on the screen last: $work/screen.png; tavimo's output:" >&2
        tail -n 30 "$work"/tavimo*.log >&2 2>/dev/null || true
    fi
    [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ "$status" -eq 0 ] && rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

# --- a test code-signing CA, and a certificate of it to sign with ------------------
mkdir -p "$work/sign"
(cd "$work/sign" &&
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 \
        -subj "/O=Plantrix Tests/CN=Plantrix test code-signing CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout ca.key -out ca.pem &&
    openssl req -newkey rsa:2048 -nodes -sha256 -subj "/O=Vorlane/CN=Vorlane Plantrix test signer" \
        -keyout signer.key -out signer.csr &&
    printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
        >signer.ext &&
    openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 2 -sha256 -days 2 \
        -extfile signer.ext -out signer.pem &&
    openssl rand -hex 12 >password &&
    openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem \
        -passout file:password -out signer.p12) >"$work/sign/openssl.log" 2>&1 ||
    fail "the test signing certificate could not be made: $(tail -n 3 "$work/sign/openssl.log")"
export PLANTRIX_SIGN_PKCS12=$work/sign/signer.p12 PLANTRIX_SIGN_PASSWORD_FILE=$work/sign/password
unset PLANTRIX_SIGN_PASSWORD PLANTRIX_SIGN_TIMESTAMP_URL
signed() { # <file>: verified against the test CA
    osslsigncode verify -CAfile "$work/sign/ca.pem" -in "$1" >"$work/verify.log" 2>&1 ||
        fail "$(basename "$1") has no valid signature: $(grep -i 'fail\|error' "$work/verify.log" | head -n 3)"
}

# --- the program to run ------------------------------------------------------------
PLANTRIX_WINDOWS_ARCH=$run_arch ./scripts/windows/build.sh "$out"
dist=$out/tavimo
installer=$(ls "$out"/Vorlane-Plantrix-*-$label.exe)
version=$(basename "$installer" "-$label.exe")
version=${version#Vorlane-Plantrix-}

# --- tools: Wine (32-bit Wine needs the i386 architecture), squid for the proxy ----
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
packages=(wine xvfb xauth xdotool x11-utils zbar-tools imagemagick squid osslsigncode strace
          tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim openssl python3 curl)
if [ "$run_arch" = i686 ]; then packages+=(wine32:i386); else packages+=(wine64); fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$run_arch" = i686 ]; then
        dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
    fi
    $SUDO apt-get -o DPkg::Lock::Timeout=600 update
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
        install -y --no-install-recommends "${missing[@]}"
fi

# --- the sandbox, built for this machine -----------------------------------------
cmake -S . -B "$out/sandbox" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPLANTRIX_BUILD_TESTS=OFF -DPLANTRIX_BUILD_TOOLS=OFF > "$out/sandbox.log"
nice -n 19 cmake --build "$out/sandbox" -j"$jobs" --target shop-sandbox >> "$out/sandbox.log"

# waits <seconds> <command...>: runs the command every half second until it
# succeeds, and fails after that many seconds. What is awaited is written by
# other processes (Wine's, the servers'): the limits are generous, so that
# only a fault reaches them on a loaded machine.
waits() {
    local seconds=$1 start=$SECONDS
    shift
    until "$@"; do
        [ $((SECONDS - start)) -lt "$seconds" ] || return 1
        sleep 0.5
    done
}

# The icon, version block and manifest are linked into the executable.
$host-objdump -h "$dist/tavimo.exe" | grep -q '\.rsrc' || fail "tavimo.exe has no resources"
python3 - "$dist/tavimo.exe" <<'PY' || fail "tavimo.exe lacks its icon, version block or manifest"
import sys
data = open(sys.argv[1], "rb").read()
wide = lambda text: text.encode("utf-16-le")
needed = {"icon group IDI_ICON1": wide("IDI_ICON1"),
          "version block": wide("VS_VERSION_INFO"),
          "original file name": wide("OriginalFilename"),
          "its value": wide("tavimo.exe\0"),
          "manifest": b'level="asInvoker"',
          "common controls 6": b"Microsoft.Windows.Common-Controls"}
missing = [name for name, text in needed.items() if text not in data]
if missing:
    sys.exit("missing: " + ", ".join(missing))
PY

# static_check <folder> <MinGW host> <PE format>: every executable and DLL is
# a PE file of that format, and each DLL it imports is in the folder (where
# Windows looks first) or is Windows' own (MinGW-w64 has an import library
# for it); what is neither would stop the program on a buyer's machine.
static_check() {
    local folder=$1 mingw=$2 format=$3 file dll
    for file in "$folder"/*.exe "$folder"/*.dll "$folder"/*/*.dll; do
        [ -e "$file" ] || continue
        "$mingw-objdump" -f "$file" | grep -q "file format $format" ||
            fail "${file#"$folder"/} is not a $format file"
        for dll in $("$mingw-objdump" -p "$file" | awk '/DLL Name:/ { print $3 }'); do
            [ -n "$(find "$folder" -maxdepth 1 -iname "$dll")" ] && continue
            [ -n "$(find "/usr/$mingw/lib" -maxdepth 1 -iname "lib${dll%.*}.a")" ] && continue
            fail "${file#"$folder"/} imports $dll, which is neither in the folder nor Windows' own"
        done
    done
}
static_check "$dist" "$host" "$([ "$run_arch" = i686 ] && echo pei-i386 || echo pei-x86-64)"
signed "$dist/tavimo.exe"
signed "$installer"
echo "windows-exe: $(basename "$installer") and tavimo.exe are signed; every import of the folder is found"

mkdir -p "$work/home/Desktop"
Xvfb -displayfd 3 -screen 0 1280x800x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
waits 120 test -s "$work/display" || fail "Xvfb did not start"
DISPLAY=:$(cat "$work/display")
export DISPLAY

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# The shop's port is chosen now; the shop itself starts once the program has
# found it unreachable.
shop_port=$(free_port)
origin=http://127.0.0.1:$shop_port

# A Wine of its own: no Mono or Gecko installers, no menu entries on this
# machine's desktop, and the buyer's home in the work folder.
export HOME=$work/home WINEPREFIX=$work/wine WINEARCH=$winearch WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine wineboot --init >"$work/wineboot.log" 2>&1
# Qt is to write its diagnostics to stderr, not to the debugger. Wine hands
# Windows programs no QT_* variable of this machine's; the user's environment
# in the registry is how one gets there.
wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /t REG_SZ /d 1 /f >>"$work/wineboot.log" 2>&1

# set_proxy <host:port>: the proxy of Internet Options, where Windows keeps it:
# ProxyEnable and ProxyServer, and the connection settings WinHTTP reads
# (version 0x46, flags 3 = direct and proxy, the server, the exceptions
# "<local>", no script), as the Internet Options dialog writes them.
set_proxy() {
    local settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings' blob
    blob=$(python3 - "$1" <<'PY2'
import struct, sys
server, bypass = sys.argv[1].encode(), b"<local>"
blob = struct.pack("<III", 0x46, 1, 3) + struct.pack("<I", len(server)) + server
blob += struct.pack("<I", len(bypass)) + bypass + struct.pack("<I", 0) + bytes(32)
print(blob.hex())
PY2
)
    { wine reg add "$settings" /v ProxyEnable /t REG_DWORD /d 1 /f
      wine reg add "$settings" /v ProxyServer /t REG_SZ /d "$1" /f
      wine reg add "$settings" /v ProxyOverride /t REG_SZ /d '<local>' /f
      wine reg add "$settings\Connections" /v DefaultConnectionSettings /t REG_BINARY /d "$blob" /f
    } >>"$work/wineboot.log" 2>&1 || fail "the proxy could not be set in the registry"
    wineserver -w
}
# A proxy where nothing listens: the loopback shop must not go through it.
set_proxy "127.0.0.1:$(free_port)"

# --- installed silently, over an older version -----------------------------------
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VorlanePlantrix'
reg_value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }
unix_path() { wine winepath -u "$1" 2>/dev/null | tr -d '\r'; }
mkdir -p "$work/old"
cp -a "$dist" "$work/old/tavimo"
echo "only the older version has this file" >"$work/old/tavimo/older-version-only.txt"
older=$work/old/Vorlane-Plantrix-older-$label.exe
./scripts/windows/installer.sh "$work/old/tavimo" "$older" 0.0.0.0 "$label" >"$work/old/installer.log" 2>&1 ||
    fail "the older version's installer could not be made: $(tail -n 5 "$work/old/installer.log")"
status=0
wine "$older" /S || status=$?
wineserver -w
[ "$status" -eq 0 ] || fail "the older version's installer exited with $status"
location=$(reg_value InstallLocation)
[ -n "$location" ] || fail "the older version left no InstallLocation in $key"
instdir=$(unix_path "$location")
[ -e "$instdir/older-version-only.txt" ] || fail "the older version is not in $instdir"
status=0
wine "$installer" /S || status=$?
wineserver -w
[ "$status" -eq 0 ] || fail "$(basename "$installer") /S exited with $status"
[ "$(reg_value InstallLocation)" = "$location" ] || fail "the upgrade went to $(reg_value InstallLocation), not $location"
[ ! -e "$instdir/older-version-only.txt" ] || fail "the upgrade left the older version's file behind"
diff <(cd "$dist" && find . -type f | sort) <(cd "$instdir" && find . -type f ! -name uninstall.exe | sort) \
    >"$work/installed.diff" || fail "the installed files are not the folder's: $(head -n 5 "$work/installed.diff")"
[[ "${location,,}" == *'\appdata\local\programs\vorlane plantrix' ]] ||
    fail "installed in $location, not in the user's own programs folder"
[ "$(reg_value DisplayName)" = "Vorlane Plantrix" ] || fail "DisplayName is \"$(reg_value DisplayName)\""
[[ "$(reg_value DisplayVersion)" == "$version"* ]] || fail "DisplayVersion is \"$(reg_value DisplayVersion)\", not $version"
[ "$(reg_value Publisher)" = "Vorlane" ] || fail "Publisher is \"$(reg_value Publisher)\""
[ "$(reg_value DisplayIcon)" = "$location\\tavimo.exe,0" ] || fail "DisplayIcon is \"$(reg_value DisplayIcon)\""
[ "$(reg_value QuietUninstallString)" = "\"$location\\uninstall.exe\" /S" ] ||
    fail "QuietUninstallString is \"$(reg_value QuietUninstallString)\""
signed "$instdir/tavimo.exe"
signed "$instdir/uninstall.exe"
start_menu=$(find "$WINEPREFIX/drive_c/users" -path '*/Start Menu/Programs/Vorlane Plantrix.lnk' | head -n 1)
[ -f "$start_menu" ] || fail "no Start-menu entry \"Vorlane Plantrix\""
target=$(python3 scripts/windows/lnk-target.py "$start_menu") || fail "the Start-menu entry is no shell link"
exe=$(unix_path "$target")
[ "$exe" -ef "$instdir/tavimo.exe" ] || fail "the Start-menu entry leads to $target, not to the installed program"
echo "windows-exe: installed silently over an older version, in $location; its Apps & features entry (HKCU) names it, version $(reg_value DisplayVersion), publisher and icon; the uninstaller is signed"

# start_tavimo <log> <shop base URL> [strace output]: from where the
# Start-menu entry points; with a third argument under strace, which writes
# the socket options the program sets there.
start_tavimo() {
    local trace=()
    [ -n "${3:-}" ] && trace=(strace -f -qq -e trace=setsockopt -o "$3")
    (cd "$(dirname "$exe")" &&
        PLANTRIX_SHOP_BASE_URL=$2 PLANTRIX_CHAT_URL="$origin/chat?siteId=100001" \
            exec "${trace[@]}" wine "$exe" >"$1" 2>&1) &
    pids+=($!)
}
screen() { import -window root "$work/screen.png"; }
# keep <name>: the last screenshot, kept in build-windows/screens/ for a look.
mkdir -p "$out/screens"
keep() { convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$out/screens/$1.png"; }
# ocr <x> <y> <w> <h> [scale]: the text in that part of the window, read at
# 3x (or the given scale in percent),
# once as it is and once in negative for light text on a dark ground (a
# selected line).
ocr() {
    screen
    convert "$work/screen.png" -crop "$3x$4+$(($1 + wx))+$(($2 + wy))" +repage -resize "${5:-300}%" \
        -colorspace Gray "$work/ocr.png"
    convert "$work/ocr.png" -negate "$work/ocr-negative.png"
    # White on the selection's blue is too faint in a plain negative.
    convert "$work/ocr.png" -threshold 60% -negate "$work/ocr-selected.png"
    { tesseract "$work/ocr.png" - -l chi_sim+eng --psm 6
      tesseract "$work/ocr-negative.png" - -l chi_sim+eng --psm 6
      tesseract "$work/ocr-selected.png" - -l chi_sim+eng --psm 6; } 2>/dev/null | tr -d ' '
}
click() { xdotool mousemove $(($1 + wx)) $(($2 + wy)) click 1; }

# --- the shop out of reach, then the window with the catalogue -----------------------
# No bearer plugin ships, so nothing in Qt decides the network is gone: the
# catalogue is asked for again until the shop answers.
start_tavimo "$work/tavimo.log" "$origin/api"
wid=$(timeout 120 xdotool search --sync --onlyvisible --name '^Vorlane Plantrix$' | head -n 1) ||
    fail "no window \"Vorlane Plantrix\" within 120 s"
catalogue_failed_twice() { [ "$(grep -ac 'request failed: /Index/Index' "$work/tavimo.log")" -ge 2 ]; }
waits 60 catalogue_failed_twice || fail "the catalogue was not asked for again while the shop was out of reach"
"$out/sandbox/sandbox/shop-sandbox" --port "$shop_port" --db "$work/shop.sqlite3" \
    >"$work/sandbox.out" 2>"$work/sandbox.log" &
pids+=($!)
waits 120 grep -qs '^http://' "$work/sandbox.out" || fail "shop-sandbox did not start"
echo "windows-exe: with the shop out of reach the catalogue was retried ($(grep -ac 'request failed: /Index/Index' "$work/tavimo.log") failures); the shop is up now"
eval "$(xdotool getwindowgeometry --shell "$wid")"
wx=$X wy=$Y
# Its debug lines (Wine's code page shows the Chinese in them as "?").
grep -aq '^OpenSSL 3\.' "$work/tavimo.log" && grep -aq '^OpenSSL.*: true' "$work/tavimo.log" ||
    fail "the program has no OpenSSL: $(head -n 3 "$work/tavimo.log")"
[ "$WIDTH" -eq 1000 ] && [ "$HEIGHT" -eq 650 ] ||
    fail "window is ${WIDTH}x${HEIGHT}, not 1000x650"
edition_shown() { ocr 110 425 220 40 | grep -qi 'plantrix标准版'; }
waits 60 edition_shown || fail "the edition box never showed \"Plantrix 标准版\""
click 216 441
# The list's lines are small in the "windowsvista" style: read at 4x.
editions=""
editions_listed() {
    editions=$(ocr 110 440 220 60 400)
    local edition
    for edition in 标准版 专业版 旗舰版; do
        grep -qi "plantrix$edition" <<<"$editions" || return 1
    done
}
waits 60 editions_listed || fail "the edition list lacks an edition: $editions"
keep editions
xdotool key Escape
# The next click lands where the list was: only once it has closed.
list_closed() {
    local text
    text=$(ocr 110 440 220 60 400)
    ! grep -qi 'plantrix专业版\|plantrix旗舰版' <<<"$text"
}
waits 60 list_closed || fail "the edition list did not close on Escape"
screen
keep mainwindow
echo "windows-exe: the window opens with the three editions"

# --- an order and its QR code -----------------------------------------------------
mobile=13800138000
click 216 493
xdotool type --delay 50 "$mobile"
click 415 467
qr_shown() {
    screen
    address=$(zbarimg -q --raw "$work/screen.png" 2>/dev/null | head -n 1)
    [ -n "$address" ]
}
address=""
waits 60 qr_shown || fail "no QR code on the screen after 立即激活"
[[ "$address" == "$origin/pay/"* ]] || fail "the QR code reads \"$address\", not a pay address"
order=${address##*/}
keep payment
# The sandbox logs a request once its answer has gone out.
waits 60 grep -q "POST /api/Wxpay/wxPay 200" "$work/sandbox.log" || fail "the sandbox got no order"
echo "windows-exe: the payment panel's QR code reads back as $address"
# The order on screen is kept for the next start from now on, in the
# registry under the names main() gives Qt.
stored='HKCU\Software\Vorlane\tavimo'
wine reg query "$stored\\orders\\$order" 2>/dev/null | tr -d '\r' | grep -q "mobile.*$mobile" ||
    fail "the order on screen is not remembered under $stored\\orders\\$order"
echo "windows-exe: the order on screen is remembered under $stored\\orders\\$order"

# --- the payment is noticed --------------------------------------------------------
[ "$(curl -s -o /dev/null -w '%{http_code}' -X POST "$address")" = 200 ] ||
    fail "the pay page refused the payment"
list=""
order_listed() {
    list=$(xdotool search --onlyvisible --name '^订单详情$' | head -n 1) || return 1
    [ -n "$list" ] || return 1
    eval "$(xdotool getwindowgeometry --shell "$list")"
    local wx=$X wy=$Y
    # After a payment the state cell is the current one, light on dark: the
    # plain and the negative reading each see part of the row.
    local row
    row=$(ocr 0 90 1000 120)
    grep -q "$order.*$mobile" <<<"$row" && grep -q "已支付" <<<"$row"
}
waits 60 order_listed || fail "the paid order $order was never listed as paid"
keep orders
waits 60 grep -q "POST /api/Index/orderList 200" "$work/sandbox.log" || fail "no order list asked for"
wine reg query "$stored\\orders\\$order" >/dev/null 2>&1 && fail "the paid order $order is still remembered"
echo "windows-exe: the payment was noticed; the order list shows $order as 已支付, and it is no longer remembered"

# --- the desktop shortcut ------------------------------------------------------------
desktop=$(find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 2 -name Desktop ! -path '*/Public/*' |
    head -n 1)
shortcut=$desktop/vorlane360.lnk
[ -f "$shortcut" ] && [ ! -L "$shortcut" ] || fail "no shell link file at $shortcut"
target=$(python3 scripts/windows/lnk-target.py "$shortcut") || fail "$shortcut is no shell link"
expected=$(wine winepath -w "$exe" 2>/dev/null | tr -d '\r')
[ "${target,,}" = "${expected,,}" ] || fail "vorlane360.lnk points at \"$target\", not at \"$expected\""
echo "windows-exe: vorlane360.lnk on the Windows desktop is a shell link to $target"

# --- installing or removing while the program runs ---------------------------------
# The program is still running (its order list is open).
status=0
wine "$installer" /S || status=$?
[ "$status" -eq 3 ] || fail "installing while the program runs exited with $status, not 3"
# An NSIS uninstaller run as it is copies itself away and returns at once; a
# copy run with _?= is the uninstaller itself, with its own exit code.
cp "$instdir/uninstall.exe" "$work/uninstall-copy.exe"
status=0
wine cmd /c "$(wine winepath -w "$work/uninstall-copy.exe" 2>/dev/null | tr -d '\r') /S _?=$location" || status=$?
[ "$status" -eq 3 ] || fail "uninstalling while the program runs exited with $status, not 3"
[ -e "$instdir/tavimo.exe" ] && [ -n "$(reg_value DisplayName)" ] ||
    fail "the refused uninstall removed something"
echo "windows-exe: with the program running, the installer and the uninstaller (/S) exit with 3 and change nothing"

# --- what a Windows screen reader gets: a purchase by keyboard through UI Automation ----
# The purchase of the Linux AT-SPI and Orca checks, keys only, in a fresh
# start of the installed program; uia-client.exe (tests/uia/), run under
# Wine beside it, prints the UIA tree of its windows after each key, and
# tests/uia/uia-purchase.py holds each of the Orca check's rows against it:
# held, failed, or not provable under Wine (the call and what it returned).
# The trees read are kept in build-windows*/uia-trees.txt.
wineserver -k 2>/dev/null || true
wineserver -w
# The URL opener Wine's browser launcher calls: records the address.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
STUB
chmod +x "$work/bin/xdg-open"
touch "$work/opened"
# uia_purchase <mode>: the program started afresh, and the purchase read.
uia_purchase() {
    (cd "$(dirname "$exe")" &&
        PATH=$work/bin:$PATH PLANTRIX_SHOP_BASE_URL=$origin/api PLANTRIX_CHAT_URL="$origin/chat?siteId=100001" \
            exec wine "$exe" >"$work/tavimo-uia-$1.log" 2>&1) &
    pids+=($!)
    local window
    window=$(timeout 120 xdotool search --sync --onlyvisible --name '^Vorlane Plantrix$' | head -n 1) ||
        fail "no window \"Vorlane Plantrix\" within 120 s for the UIA purchase"
    python3 tests/uia/uia-purchase.py --mode "$1" --client "wine $(printf %q "$out/uia-client.exe")" \
        --window "$window" --sandbox-log "$work/sandbox.log" --tavimo-log "$work/tavimo-uia-$1.log" \
        --opened "$work/opened" --trees "$out/uia-trees.txt" --carry "$work/uia-rows.json"
}
rm -f "$out/uia-trees.txt"
status=0
uia_purchase tree || status=$?
wineserver -k 2>/dev/null || true
wineserver -w
if [ "$status" -eq 3 ]; then
    # Wine blocked in UiaNavigate, and the program with it: again with a
    # window for every widget, each read from its handle. Wine hands a
    # Windows program no QT_* variable of this machine's (above).
    wine reg add 'HKCU\Environment' /v QT_USE_NATIVE_WINDOWS /t REG_SZ /d 1 /f >>"$work/wineboot.log" 2>&1
    status=0
    uia_purchase windows || status=$?
    wineserver -k 2>/dev/null || true
    wineserver -w
    wine reg delete 'HKCU\Environment' /v QT_USE_NATIVE_WINDOWS /f >>"$work/wineboot.log" 2>&1
    wineserver -w
fi
[ "$status" -eq 0 ] ||
    fail "a row that UI Automation under Wine can show failed (the trees read: $out/uia-trees.txt)"

# --- HTTPS with a certificate from an unknown CA ---------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Plantrix unknown test CA" \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
# shop.plantrix.test: the name the proxy below knows, and this machine does not.
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:shop.plantrix.test\n' >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -days 2 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
# It serves the rest of the check; cleanup ends it.
python3 scripts/windows/tls-server.py "$work/server.pem" "$work/server.key" 7200 >"$work/tls.out" &
pids+=($!)
waits 120 grep -qs '^listening' "$work/tls.out" || fail "the TLS server did not start"
tls_port=$(awk '/^listening/ { print $2 }' "$work/tls.out")
start_tavimo "$work/tavimo-tls.log" "https://127.0.0.1:$tls_port/api"
# The catalogue is asked for again after a failure: two attempts that came
# to an end, refused or sent, show what the program does on every one.
attempts() { grep -c '^refused-by-client\|^request' "$work/tls.out" || true; }
waits 120 test "$(attempts)" -ge 2 ||
    fail "the program did not try the HTTPS server twice: $(cat "$work/tls.out")"
cat "$work/tls.out" >&2
! grep -q '^request' "$work/tls.out" || fail "a request was sent to a server of an unknown CA"
grep -q '^refused-by-client' "$work/tls.out" ||
    fail "the client did not break off the handshake"
echo "windows-exe: HTTPS to a certificate of an unknown CA is refused in the handshake"

# --- the same server once Windows trusts its CA ------------------------------------------
# The refusal above means something only if TLS works at all: with the CA among
# the machine's trusted roots, the same server gets the catalogue request.
wineserver -k 2>/dev/null || true
wineserver -w
$host-gcc -O2 -Wall -o "$work/trust-root.exe" scripts/windows/trust-root.c -lcrypt32 ||
    fail "trust-root.exe did not build"
openssl x509 -in "$work/ca.pem" -outform DER -out "$work/ca.der"
wine "$work/trust-root.exe" "$(wine winepath -w "$work/ca.der" 2>/dev/null | tr -d '\r')" ||
    fail "the test CA could not be made a trusted root"
start_tavimo "$work/tavimo-trusted.log" "https://127.0.0.1:$tls_port/api" "$work/trusted.strace"
waits 120 grep -q '^request' "$work/tls.out" || {
    cat "$work/tls.out" >&2
    fail "no request reached the HTTPS server after its CA was trusted"
}
grep -q '^request POST /api/' "$work/tls.out" ||
    fail "the request to the trusted server was not the catalogue's: $(grep '^request' "$work/tls.out")"
echo "windows-exe: with its CA trusted, the same server gets $(grep -m 1 '^request' "$work/tls.out" | cut -d' ' -f2-3)"
# Our qtbase patch: Qt sets TCP_NODELAY when its HTTP channel connects (Wine
# passes it on to this machine's socket). Debian's qtbase never sets it.
grep -q 'SOL_TCP, TCP_NODELAY, \[1\]' "$work/trusted.strace" ||
    fail "the HTTP socket was never given TCP_NODELAY: is qtbase-http-lowdelay.patch in the Qt that was built?"
echo "windows-exe: Qt's HTTP socket has TCP_NODELAY (scripts/windows/qtbase-http-lowdelay.patch)"

# --- through the proxy of Internet Options ---------------------------------------------
# squid on loopback, with a hosts file of its own where shop.plantrix.test is
# 127.0.0.1; this machine cannot resolve that name, so a request that reaches
# the TLS server under it went through the proxy.
mkdir -p "$work/squid"
chmod 755 "$work"
chmod 777 "$work/squid" # squid started as root works as the "proxy" user
squid_port=$(free_port)
echo "127.0.0.1 shop.plantrix.test" >"$work/squid/hosts"
cat >"$work/squid/squid.conf" <<EOF
http_port 127.0.0.1:$squid_port
pid_filename $work/squid/squid.pid
access_log stdio:$work/squid/access.log
cache_log $work/squid/cache.log
cache_store_log none
cache deny all
coredump_dir $work/squid
hosts_file $work/squid/hosts
netdb_filename none
pinger_enable off
shutdown_lifetime 0 seconds
http_access allow all
EOF
squid -N -f "$work/squid/squid.conf" >"$work/squid/out.log" 2>&1 &
squid_pid=$!
pids+=($squid_pid)
waits 120 grep -qs 'Accepting HTTP Socket connections' "$work/squid/cache.log" || fail "squid did not start"
wineserver -k 2>/dev/null || true
wineserver -w
set_proxy "127.0.0.1:$squid_port"
requests=$(grep -c '^request' "$work/tls.out")
start_tavimo "$work/tavimo-proxy.log" "https://shop.plantrix.test:$tls_port/api"
proxied() { grep -qs "CONNECT shop.plantrix.test:$tls_port" "$work/squid/access.log"; }
waits 120 proxied || fail "no CONNECT through the proxy: $(tail -n 3 "$work/squid/access.log" 2>/dev/null)"
waits 120 test "$(grep -c '^request' "$work/tls.out")" -gt "$requests" ||
    fail "the request through the proxy did not reach the server"
echo "windows-exe: with a proxy in Internet Options the catalogue request goes through it: squid logged $(grep -m 1 CONNECT "$work/squid/access.log" | awk '{ print $4, $6, $7 }')"
# The proxy down: the program says the request failed, and goes nowhere else.
wineserver -k 2>/dev/null || true
wineserver -w
kill "$squid_pid"
wait "$squid_pid" 2>/dev/null || true
requests=$(grep -c '^request' "$work/tls.out")
start_tavimo "$work/tavimo-proxy-down.log" "https://shop.plantrix.test:$tls_port/api"
waits 120 grep -aqs 'request failed: /Index/Index' "$work/tavimo-proxy-down.log" ||
    fail "with the proxy down no failure was reported"
[ "$(grep -c '^request' "$work/tls.out")" -eq "$requests" ] || fail "a request went round the proxy"
echo "windows-exe: with the proxy down: $(grep -a -m 1 'request failed: /Index/Index' "$work/tavimo-proxy-down.log" | tr -d '\r')"

# --- uninstalled silently, as "Apps & features" would ---------------------------------
wineserver -k 2>/dev/null || true
wineserver -w
# An order still remembered, as a program ended with its payment panel on
# screen leaves it; the mobile number in it is the buyer's and must go too.
wine reg add "$stored\\orders\\26121600000001" /v mobile /t REG_SZ /d "$mobile" /f >/dev/null 2>&1
wine reg add "$stored\\orders\\26121600000001" /v placedAt /t REG_SZ /d "$(date -u +%FT%T.000Z)" /f \
    >/dev/null 2>&1
data=$(wine winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null)/Vorlane
[ -d "$data/tavimo" ] || fail "the program kept no folder in $data (its order locks)"
quiet=$(reg_value QuietUninstallString)
uninstaller=$(sed 's/^"\([^"]*\)".*/\1/' <<<"$quiet")
status=0
wine "$uninstaller" /S || status=$?
wineserver -w
[ "$status" -eq 0 ] || fail "$quiet exited with $status"
left=()
[ -e "$instdir" ] && left+=("the program folder $location: $(cd "$instdir" && find . | head -n 5 | tr '\n' ' ')")
wine reg query "$key" >/dev/null 2>&1 && left+=("the entry $key")
[ -e "$start_menu" ] && left+=("the Start-menu entry")
[ -e "$shortcut" ] && left+=("the desktop shortcut vorlane360.lnk")
wine reg query "$stored" >/dev/null 2>&1 && left+=("the remembered orders under $stored")
wine reg query 'HKCU\Software\Vorlane' >/dev/null 2>&1 && left+=("the empty key HKCU\Software\Vorlane")
[ -e "$data" ] && left+=("the folder $data")
[ ${#left[@]} -eq 0 ] || fail "the uninstaller left behind: ${left[*]}"
echo "windows-exe: uninstalled silently; the program folder, its HKCU entry, the Start-menu entry, vorlane360.lnk and the orders it remembered ($stored, %LOCALAPPDATA%\Vorlane) are gone"

# --- the 32-bit build, where it cannot be run -------------------------------------------
if [ "$run_arch" = x86_64 ] && [ "${PLANTRIX_WINDOWS_CHECK_32:-1}" != 0 ]; then
    PLANTRIX_WINDOWS_ARCH=i686 ./scripts/windows/build.sh "$root/build-windows"
    static_check "$root/build-windows/tavimo" i686-w64-mingw32 pei-i386
    signed "$root/build-windows/tavimo/tavimo.exe"
    signed "$(ls "$root"/build-windows/Vorlane-Plantrix-*-win32.exe)"
    echo "windows-exe: the 32-bit folder and installer, not run here: PE files for i386, every import found, signed"
elif [ "$run_arch" = x86_64 ]; then
    echo "windows-exe: the 32-bit build was left out (PLANTRIX_WINDOWS_CHECK_32=0)"
fi
echo "windows-exe: passed ($label under $(wine --version))"
