#!/usr/bin/env bash
# keyboard-purchase.sh [--orca] TAVIMO SHOP_SANDBOX
#
# A purchase with the keyboard alone, followed the way a screen reader
# follows it: through the AT-SPI accessibility bus of a private X server.
# The real storefront runs on Qt's xcb platform against the real shop
# sandbox; keyboard-purchase.py presses the keys (XTest, as a keyboard would)
# and reads after each one what has the focus and what it is called.
#
# With --orca the screen reader itself listens: Orca runs on the same bus,
# in Chinese, and orca-purchase.py makes the purchase reading what Orca
# speaks from its debug log. Orca's log goes to a terminal (a pseudo
# terminal that script(1) opens), the only kind of file Orca writes line by
# line; to a plain file it writes in blocks, and the last words of a step
# could wait there until a later step.
#
# What makes a Qt 5 program show up in the AT-SPI registry: an X server that
# keeps its root window's properties when clients leave (-noreset), a session
# bus, and the accessibility bus launched on it, which announces itself in
# the root window's AT_SPI_BUS property. The program must find that property
# when it starts; otherwise it binds to a bus nobody listens to.
set -euo pipefail

orca=0
if [ "${1:-}" = --orca ]; then
    orca=1
    shift
fi
if [ $# -ne 2 ]; then
    echo "usage: keyboard-purchase.sh [--orca] TAVIMO SHOP_SANDBOX" >&2
    exit 2
fi
tavimo=$(realpath "$1")
sandbox=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/wait.sh
. "$here/../support/wait.sh"

# The Debian python, which has the pyatspi bindings whatever else is on PATH.
python=/usr/bin/python3
launcher=/usr/libexec/at-spi-bus-launcher
tools=(xprop xdotool curl dbus-run-session "$launcher" "$python")
[ "$orca" -eq 0 ] || tools+=(orca script)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || {
        echo "keyboard-purchase.sh: $tool is missing (scripts/setup.sh --checks installs it)" >&2
        exit 2
    }
done
"$python" -c 'import pyatspi' 2>/dev/null || {
    echo "keyboard-purchase.sh: python3-pyatspi is missing (scripts/setup.sh --checks installs it)" >&2
    exit 2
}

# A private X server of its own, as the scaled-screen tests get one; it does
# not reset when its first client goes, so the accessibility bus's root
# window property stays.
if [ -z "${XVFB_DPI:-}" ]; then
    args=("$@")
    [ "$orca" -eq 0 ] || args=(--orca "$@")
    XVFB_SCREEN=1280x1024 exec "$(dirname "$0")/../support/with-xvfb.sh" 96 "$0" "${args[@]}"
fi

if [ "${KEYBOARD_PURCHASE_INNER:-}" != 1 ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT

    # A home, runtime folder and data folder of its own: the storefront puts
    # a shortcut on the desktop and keeps the order it waits for in its
    # settings folder, and the buses keep their sockets there.
    mkdir -p -m 700 "$work/home" "$work/runtime"
    export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/home/.config WORK=$work
    unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
    args=("$@")
    [ "$orca" -eq 0 ] || args=(--orca "$@")
    KEYBOARD_PURCHASE_INNER=1 dbus-run-session -- "$0" "${args[@]}"
    exit $?
fi

# Inside the session bus.
work=$WORK
pids=()
stop_all() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_all EXIT

"$launcher" --launch-immediately --a11y=1 >"$work/bus.log" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")
bus_announced() { [[ "$(xprop -root AT_SPI_BUS 2>/dev/null)" == *unix:* ]]; }
announced_or_gone() { bus_announced || ! kill -0 "$launcher_pid" 2>/dev/null; }
wait_until 120 announced_or_gone || true
if ! bus_announced; then
    echo "keyboard-purchase.sh: the accessibility bus did not announce itself" >&2
    cat "$work/bus.log" >&2
    exit 1
fi

if [ "$orca" -eq 1 ]; then
    # Orca's own settings, as they come, but for the position of an item
    # in its group ("2 的 1"), which a buyer who wants it turns on.
    mkdir -p "$work/orca"
    cat >"$work/orca/user-settings.conf" <<'SETTINGS'
{
    "general": {"enablePositionSpeaking": true},
    "profiles": {"default": {"profile": ["Default", "default"], "enablePositionSpeaking": true}},
    "pronunciations": {},
    "keybindings": {}
}
SETTINGS
    # Orca will not start while any other Orca of the same user runs on the
    # machine (another test's, a desktop's), and its --replace kills them
    # all. In a process namespace of its own it sees only itself.
    orca_command="orca --user-prefs $work/orca --debug-file=/dev/tty"
    if [ "$(id -u)" -eq 0 ] && unshare --pid --fork --mount-proc --kill-child true 2>/dev/null; then
        orca_command="unshare --pid --fork --mount-proc --kill-child $orca_command"
    fi
    LANGUAGE=zh_CN script -qfc "$orca_command" "$work/orca.log" </dev/null >/dev/null 2>&1 &
    orca_pid=$!
    pids+=("$orca_pid")
    # Orca listens once it has started its registry.
    orca_listens() { grep -aqs 'ORCA: Starting ATSPI registry' "$work/orca.log"; }
    listens_or_gone() { orca_listens || ! kill -0 "$orca_pid" 2>/dev/null; }
    wait_until 120 listens_or_gone || true
    if ! orca_listens; then
        echo "keyboard-purchase.sh: Orca did not start" >&2
        tail -n 30 "$work/orca.log" >&2
        exit 1
    fi
fi

"$sandbox" --port 0 --db "$work/shop.sqlite3" >"$work/sandbox.out" 2>"$work/sandbox.log" &
sandbox_pid=$!
pids+=("$sandbox_pid")
# Its first line, whole, is its address.
printed_or_gone() { line_written "$work/sandbox.out" || ! kill -0 "$sandbox_pid" 2>/dev/null; }
wait_until 120 printed_or_gone || true
origin=$(grep -m1 '^http://' "$work/sandbox.out" 2>/dev/null || true)
if ! line_written "$work/sandbox.out" || [ -z "$origin" ]; then
    echo "keyboard-purchase.sh: shop-sandbox did not start:" >&2
    cat "$work/sandbox.log" >&2
    exit 1
fi

# The desktop's URL opener: records the address instead of starting a browser.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
STUB
chmod +x "$work/bin/xdg-open"

# How the storefront is started, here and by orca-purchase.py, which starts
# it again after killing it. Each run appends to one log.
cat >"$work/start-tavimo" <<START
#!/bin/sh
PATH=$work/bin:\$PATH PLANTRIX_SHOP_BASE_URL=$origin/api QT_QPA_PLATFORM=xcb \\
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 LC_ALL=C.UTF-8 \\
    exec "$tavimo" >>"$work/tavimo.log" 2>&1
START
chmod +x "$work/start-tavimo"
start_tavimo() {
    "$work/start-tavimo" &
    tavimo_pid=$!
    pids+=("$tavimo_pid")
}

status=0
if [ "$orca" -eq 1 ]; then
    # Orca listens from its start, before the storefront's.
    start_tavimo
    "$python" "$here/orca-purchase.py" --origin "$origin" --sandbox-log "$work/sandbox.log" \
        --opened "$work/opened" --orca-log "$work/orca.log" --start "$work/start-tavimo" ||
        status=$?
else
    # The script listens for focus events before the storefront starts.
    "$python" "$here/keyboard-purchase.py" --origin "$origin" --sandbox-log "$work/sandbox.log" \
        --opened "$work/opened" --ready "$work/listening" --pid-file "$work/tavimo.pid" &
    driver=$!
    pids+=("$driver")
    while [ ! -e "$work/listening" ] && kill -0 "$driver" 2>/dev/null; do sleep 0.05; done
    if [ -e "$work/listening" ]; then
        start_tavimo
        echo "$tavimo_pid" >"$work/tavimo.pid.new"
        mv "$work/tavimo.pid.new" "$work/tavimo.pid"
    fi
    wait "$driver" || status=$?
fi
if [ "$status" -ne 0 ]; then
    echo "--- storefront output (last lines)" >&2
    tail -n 30 "$work/tavimo.log" >&2
fi
exit "$status"
