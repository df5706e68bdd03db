#!/usr/bin/env bash
# with-xvfb.sh DPI COMMAND [ARG...]
#
# Runs COMMAND on a private X server (Xvfb) that looks like a desktop at
# DPI dots per inch: the screen reports that density and Xft.dpi carries it,
# as a scaled Windows or GNOME desktop reports itself. The screen is a
# 1920 x 1080 desktop scaled by DPI/96, so the scaled window fits on it;
# XVFB_SCREEN=WIDTHxHEIGHT sets another size. The server takes the first free
# display number (-displayfd), only accepts clients with its own cookie and
# is stopped when COMMAND ends. COMMAND runs on Qt's xcb platform with
# XVFB_DPI set to DPI.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: with-xvfb.sh DPI COMMAND [ARG...]" >&2
    exit 2
fi
dpi=$1
shift
# shellcheck source=wait.sh
. "$(dirname "$0")/wait.sh"
for tool in Xvfb xauth xrdb mcookie; do
    command -v "$tool" >/dev/null || {
        echo "with-xvfb.sh: $tool is missing (scripts/setup.sh --checks installs it)" >&2
        exit 2
    }
done

# Only the server decides the scale: no override from the caller's session.
unset QT_FONT_DPI QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR \
    QT_ENABLE_HIGHDPI_SCALING QT_SCALE_FACTOR_ROUNDING_POLICY QT_USE_PHYSICAL_DPI

work=$(mktemp -d)
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

cookie=$(mcookie)
export XAUTHORITY=$work/Xauthority
touch "$XAUTHORITY"
# The server accepts every cookie in its -auth file whatever display the
# entry names; the clients' entry is added once the number is known.
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"

screen=${XVFB_SCREEN:-$((1920 * dpi / 96))x$((1080 * dpi / 96))}
Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -noreset \
    -screen 0 "${screen}x24" -dpi "$dpi" \
    3>"$work/display" >"$work/server.log" 2>&1 &
server=$!

# The server writes its display number, a whole line, once it accepts
# connections.
written_or_gone() { line_written "$work/display" || ! kill -0 "$server" 2>/dev/null; }
wait_until 120 written_or_gone || true
if ! line_written "$work/display"; then
    echo "with-xvfb.sh: Xvfb did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
fi
number=$(tr -dc 0-9 <"$work/display")
if [ -z "$number" ]; then
    echo "with-xvfb.sh: Xvfb gave no display number" >&2
    exit 1
fi
export DISPLAY=:$number
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
echo "Xft.dpi: $dpi" | xrdb -nocpp -merge

# The command learns the density it runs at from XVFB_DPI; it gets a runtime
# folder of its own rather than a shared fallback in /tmp.
export XVFB_DPI=$dpi
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
QT_QPA_PLATFORM=xcb "$@"
