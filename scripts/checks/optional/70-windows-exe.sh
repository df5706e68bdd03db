#!/usr/bin/env bash
# The 32-bit Windows program, run as a buyer would run it: the folder that
# scripts/windows/build.sh makes (Qt and OpenSSL built first when they are not
# cached: half an hour to over an hour on two cores), copied to a fresh place
# and started under Wine on a private X server, against shop-sandbox on
# loopback. The window is driven with xdotool and read back from screenshots
# (zbar for the QR code, tesseract for text). It checks that
#   - the window opens with the sandbox catalogue's three editions, and the
#     program's debug lines say OpenSSL 3 is there,
#   - "立即激活" with a mobile number shows the payment panel, whose QR code
#     reads back as the sandbox's pay address of the new order,
#   - a payment through that pay page is noticed: the order list opens and
#     shows the order as paid,
#   - the desktop shortcut vorlane360.lnk is a Windows shell link that points
#     at the executable,
#   - HTTPS to a server whose certificate comes from an unknown CA is refused:
#     the client starts the handshake (so OpenSSL loads), then breaks it off
#     without sending a request (Qt checks the certificate itself and closes
#     the connection, without an alert),
#   - and that, once that CA is among Windows' trusted roots, the same server
#     gets the catalogue request: TLS itself works.
# Run only when named: ./scripts/test.sh windows-exe
set -euo pipefail
cd "$(dirname "$0")/../../.."
root=$PWD
out=$root/build-windows
jobs=${PLANTRIX_WINDOWS_JOBS:-2}

./scripts/windows/build.sh "$out"
dist=$out/tavimo

# --- tools: Wine for 32-bit programs needs the i386 architecture -----------------
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
packages=(wine wine32:i386 xvfb xauth xdotool x11-utils zbar-tools imagemagick
          tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim openssl python3 curl)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
    $SUDO apt-get -o DPkg::Lock::Timeout=600 update
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
        install -y --no-install-recommends "${missing[@]}"
fi

# --- the sandbox, built for this machine -----------------------------------------
cmake -S . -B "$out/sandbox" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPLANTRIX_BUILD_TESTS=OFF -DPLANTRIX_BUILD_TOOLS=OFF > "$out/sandbox.log"
nice -n 19 cmake --build "$out/sandbox" -j"$jobs" --target shop-sandbox >> "$out/sandbox.log"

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
fail() { echo "windows-exe: $*" >&2; exit 1; }

# waits <seconds> <command...>: runs the command every half second until it
# succeeds, and fails after that many seconds.
waits() {
    local seconds=$1 start=$SECONDS
    shift
    until "$@"; do
        [ $((SECONDS - start)) -lt "$seconds" ] || return 1
        sleep 0.5
    done
}

# The icon, version block and manifest are linked into the executable.
i686-w64-mingw32-objdump -h "$dist/tavimo.exe" | grep -q '\.rsrc' || fail "tavimo.exe has no resources"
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

# The folder as a buyer unzips it, somewhere the build never was.
mkdir -p "$work/buyer" "$work/home/Desktop"
cp -a "$dist" "$work/buyer/Plantrix"
exe=$work/buyer/Plantrix/tavimo.exe

Xvfb -displayfd 3 -screen 0 1280x800x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
waits 20 test -s "$work/display" || fail "Xvfb did not start"
DISPLAY=:$(cat "$work/display")
export DISPLAY

"$out/sandbox/sandbox/shop-sandbox" --port 0 --db "$work/shop.sqlite3" \
    >"$work/sandbox.out" 2>"$work/sandbox.log" &
pids+=($!)
waits 20 grep -qs '^http://' "$work/sandbox.out" || fail "shop-sandbox did not start"
origin=$(head -n 1 "$work/sandbox.out")

# A Wine of its own: no Mono or Gecko installers, no menu entries on this
# machine's desktop, and the buyer's home in the work folder.
export HOME=$work/home WINEPREFIX=$work/wine WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine wineboot --init >"$work/wineboot.log" 2>&1
# Qt is to write its diagnostics to stderr, not to the debugger. Wine hands
# Windows programs no QT_* variable of this machine's; the user's environment
# in the registry is how one gets there.
wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /t REG_SZ /d 1 /f >>"$work/wineboot.log" 2>&1
wineserver -w

start_tavimo() { # <log> <shop base URL>
    (cd "$work/buyer/Plantrix" &&
        PLANTRIX_SHOP_BASE_URL=$2 PLANTRIX_CHAT_URL="$origin/chat?siteId=100001" \
            exec wine "$exe" >"$1" 2>&1) &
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

# --- the window with the catalogue ------------------------------------------------
start_tavimo "$work/tavimo.log" "$origin/api"
wid=$(timeout 120 xdotool search --sync --onlyvisible --name '^Vorlane Plantrix$' | head -n 1) ||
    fail "no window \"Vorlane Plantrix\" within 120 s"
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
sleep 1
# The list's lines are small in the "windowsvista" style: read at 4x.
editions=$(ocr 110 440 220 60 400)
for edition in 标准版 专业版 旗舰版; do
    grep -qi "plantrix$edition" <<<"$editions" ||
        fail "the edition list lacks Plantrix $edition: $editions"
done
keep editions
xdotool key Escape
sleep 0.5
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
grep -q "POST /api/Wxpay/wxPay 200" "$work/sandbox.log" || fail "the sandbox got no order"
echo "windows-exe: the payment panel's QR code reads back as $address"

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
grep -q "POST /api/Index/orderList 200" "$work/sandbox.log" || fail "no order list asked for"
echo "windows-exe: the payment was noticed; the order list shows $order as 已支付"

# --- the desktop shortcut ------------------------------------------------------------
desktop=$(find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 2 -name Desktop ! -path '*/Public/*' |
    head -n 1)
shortcut=$desktop/vorlane360.lnk
[ -f "$shortcut" ] && [ ! -L "$shortcut" ] || fail "no shell link file at $shortcut"
target=$(python3 scripts/windows/lnk-target.py "$shortcut") || fail "$shortcut is no shell link"
expected=$(wine winepath -w "$exe" 2>/dev/null | tr -d '\r')
[ "${target,,}" = "${expected,,}" ] || fail "vorlane360.lnk points at \"$target\", not at \"$expected\""
echo "windows-exe: vorlane360.lnk on the Windows desktop is a shell link to $target"

# --- HTTPS with a certificate from an unknown CA ---------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Plantrix unknown test CA" \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -days 2 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
python3 scripts/windows/tls-server.py "$work/server.pem" "$work/server.key" 300 >"$work/tls.out" &
pids+=($!)
waits 20 grep -qs '^listening' "$work/tls.out" || fail "the TLS server did not start"
tls_port=$(awk '/^listening/ { print $2 }' "$work/tls.out")
start_tavimo "$work/tavimo-tls.log" "https://127.0.0.1:$tls_port/api"
waits 120 grep -q '^refused-by-client\|^request\|^broken' "$work/tls.out" ||
    fail "the program never opened a connection to the HTTPS server"
sleep 2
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
i686-w64-mingw32-gcc -O2 -Wall -o "$work/trust-root.exe" scripts/windows/trust-root.c -lcrypt32 ||
    fail "trust-root.exe did not build"
openssl x509 -in "$work/ca.pem" -outform DER -out "$work/ca.der"
wine "$work/trust-root.exe" "$(wine winepath -w "$work/ca.der" 2>/dev/null | tr -d '\r')" ||
    fail "the test CA could not be made a trusted root"
start_tavimo "$work/tavimo-trusted.log" "https://127.0.0.1:$tls_port/api"
waits 120 grep -q '^request' "$work/tls.out" || {
    cat "$work/tls.out" >&2
    fail "no request reached the HTTPS server after its CA was trusted"
}
grep -q '^request POST /api/' "$work/tls.out" ||
    fail "the request to the trusted server was not the catalogue's: $(grep '^request' "$work/tls.out")"
echo "windows-exe: with its CA trusted, the same server gets $(grep -m 1 '^request' "$work/tls.out" | cut -d' ' -f2-3)"
echo "windows-exe: passed"
