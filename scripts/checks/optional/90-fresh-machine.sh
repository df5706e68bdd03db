#!/usr/bin/env bash
# The README's commands on a machine that has never seen the project: a fresh
# Debian 12 root (debootstrap, minbase, from Debian's registry) gets a clone of
# this repository's committed HEAD, then
#   1. ./scripts/run.sh, as a newcomer runs it: its set-up is timed and its
#      packages counted; then, with the network cut (a namespace of its own,
#      so the sandbox's port cannot clash with the host's), the same command
#      again finds everything present, builds, starts the sandbox and the
#      window on a private X server of the host's; the window must come up
#      and the sandbox must have answered its catalogue request; the window
#      is then closed. None of the test tools may have come with it.
#   2. ./scripts/setup.sh --checks, then --qt6: what the checks ask for.
# Prints, for each, the packages installed and the time taken. Needs root and
# the network; takes about half an hour on two cores. Runs only when named;
# on a shared machine at a lower priority:
#   nice -n 10 ./scripts/test.sh fresh-machine
# PLANTRIX_FRESH_KEEP=1 keeps the root (its path is printed) instead of
# removing it.
#
# The fresh root fetches from the mirrors this machine's apt is set up with:
# the source of bookworm, and that of bookworm-security, as read from
# /etc/apt/sources.list and /etc/apt/sources.list.d/ (one-line "deb ..." and
# deb822 .sources alike). PLANTRIX_FRESH_MIRROR=URI takes another archive
# for bookworm (and bookworm-updates).
set -euo pipefail
cd "$(dirname "$0")/../../.."
root=$PWD
apt_etc=/etc/apt

# host_sources: "URI SUITE" for each source of binary packages the host's apt
# reads, in apt's order; disabled stanzas and files apt ignores left out.
host_sources() {
    local file
    for file in "$apt_etc/sources.list" "$apt_etc"/sources.list.d/*; do
        [ -f "$file" ] || continue
        case "$file" in
            *.list)
                sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$file" |
                    awk '$1 == "deb" && NF >= 3 { print $2, $3 }' ;;
            *.sources)
                awk '
                    function flush(  u, s) {
                        if (types ~ /(^|[ \t])deb([ \t]|$)/ && tolower(enabled) != "no")
                            for (u = 1; u <= nu; u++)
                                for (s = 1; s <= ns; s++) print uris[u], suites[s]
                        types = ""; enabled = ""; nu = 0; ns = 0; field = ""
                    }
                    function add(value, list, n,  parts, i, k) {
                        k = split(value, parts, " ")
                        for (i = 1; i <= k; i++) list[n + i] = parts[i]
                        return n + k
                    }
                    /^#/ { next }
                    /^[ \t]*$/ { flush(); next }
                    /^[ \t]/ {
                        if (field == "uris") nu = add($0, uris, nu)
                        else if (field == "suites") ns = add($0, suites, ns)
                        next
                    }
                    {
                        at = index($0, ":")
                        field = tolower(substr($0, 1, at - 1))
                        value = substr($0, at + 1)
                        if (field == "types") types = value
                        else if (field == "uris") nu = add(value, uris, 0)
                        else if (field == "suites") ns = add(value, suites, 0)
                        else if (field == "enabled") { enabled = value; gsub(/[ \t]/, "", enabled) }
                    }
                    END { flush() }' "$file" ;;
        esac
    done
}

# source_for SUITE: the URI of the host's first source of SUITE, one that
# debootstrap can fetch from (a mirror list file gives its first mirror).
source_for() {
    local uri path
    uri=$(awk -v suite="$1" '$2 == suite { print $1; exit }' <<<"$sources")
    case "$uri" in
        mirror+file:*)
            path=${uri#mirror+file:}
            grep -m1 -oE '^[a-z]+://[^[:space:]]+' "/${path#"${path%%[!/]*}"}" || true ;;
        http://* | https://* | file:/*) echo "$uri" ;;
    esac
}

sources=$(host_sources)
mirror=${PLANTRIX_FRESH_MIRROR:-$(source_for bookworm)}
security=$(source_for bookworm-security)
if [ -z "$mirror" ]; then
    echo "fresh-machine: no source of bookworm in $apt_etc/sources.list{,.d}; set PLANTRIX_FRESH_MIRROR" >&2
    exit 1
fi
[ -n "$security" ] ||
    echo "fresh-machine: this machine has no source of bookworm-security; nor will the fresh root" >&2

[ "$(id -u)" -eq 0 ] || { echo "fresh-machine: needs root (debootstrap, chroot)" >&2; exit 1; }
if ! command -v debootstrap >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
        --no-install-recommends debootstrap
fi
# The host's X server and xdotool (scripts/setup.sh --checks) look at the
# window; nothing of them goes into the fresh root.
command -v Xvfb >/dev/null && command -v xdotool >/dev/null ||
    { echo "fresh-machine: Xvfb and xdotool are missing (scripts/setup.sh --checks)" >&2; exit 1; }

fresh=$(mktemp -d /var/tmp/plantrix-fresh.XXXXXX)
xvfb_pid=""
run_pid=""
mounted=()
cleanup() {
    [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -R "${mounted[i]}" 2>/dev/null || umount -lR "${mounted[i]}" || true
    done
    if [ "${PLANTRIX_FRESH_KEEP:-0}" = 1 ]; then
        echo "fresh-machine: the root is kept in $fresh"
    elif ! findmnt -rn -o TARGET | grep -q "^$fresh/"; then
        # Never across a mount that is still there: /dev and the X socket
        # folder are the host's own.
        rm -rf --one-file-system "$fresh"
    else
        echo "fresh-machine: $fresh still has mounts; left in place" >&2
    fi
}
trap cleanup EXIT

installed() { chroot "$fresh" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii'; }
in_root() { # <command>: as root in the fresh root, with a clean environment
    chroot "$fresh" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive /bin/bash -c "$1"
}

start=$SECONDS
echo "--- debootstrap bookworm (minbase) from $mirror into $fresh"
debootstrap --variant=minbase bookworm "$fresh" "$mirror" > "$fresh.debootstrap.log" 2>&1 ||
    { tail -n 30 "$fresh.debootstrap.log"; exit 1; }
rm -f "$fresh.debootstrap.log"
{
    echo "deb $mirror bookworm main"
    echo "deb $mirror bookworm-updates main"
    [ -z "$security" ] || echo "deb $security bookworm-security main"
} > "$fresh/etc/apt/sources.list"
# Packages set up inside a root start no services.
printf '#!/bin/sh\nexit 101\n' > "$fresh/usr/sbin/policy-rc.d"
chmod +x "$fresh/usr/sbin/policy-rc.d"
git clone -q "$root" "$fresh/root/plantrix"
for m in proc sys dev tmp/.X11-unix; do
    mkdir -p "$fresh/$m"
    case "$m" in
        proc) mount -t proc proc "$fresh/proc" ;;
        sys) mount -t sysfs sys "$fresh/sys" ;;
        *) mount --rbind "/$m" "$fresh/$m" ;;
    esac
    mounted+=("$fresh/$m")
done
base=$(installed)
echo "fresh-machine: the fresh root has $base packages ($((SECONDS - start)) s)"

# 1. The run command. Its set-up, with the network.
start=$SECONDS
in_root 'cd /root/plantrix && ./scripts/setup.sh' > "$fresh/root/setup-run.log" 2>&1 ||
    { tail -n 30 "$fresh/root/setup-run.log"; exit 1; }
run_setup_s=$((SECONDS - start))
after_run=$(installed)
run_packages=$((after_run - base))
echo "fresh-machine: ./scripts/run.sh's set-up installed $run_packages packages in $run_setup_s s"

# What a newcomer's run must not bring: another compiler, a screen reader, a
# proxy, a fuzzer, a static analyser, a Windows tool, the test tools.
unwanted=$(chroot "$fresh" dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' |
    awk '$1 == "ii" { print $2 }' |
    grep -E '^(clang|clang-[0-9]+|clang-tidy.*|clang-format.*|clazy|libfuzzer.*|libclang-rt.*|orca|speech-dispatcher|espeak.*|squid|stress-ng|xdotool|xvfb|.*mingw.*|wine.*|nsis|osslsigncode)$' || true)
if [ -n "$unwanted" ]; then
    echo "fresh-machine: ./scripts/run.sh installed what only the checks need:" $unwanted >&2
    exit 1
fi

# Then the command itself, cut off from the network, on a private X server.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
xvfb_pid=$!
until [ -e "/tmp/.X11-unix/X$display" ]; do
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "fresh-machine: Xvfb did not start" >&2; exit 1; }
    sleep 0.2
done
start=$SECONDS
unshare --net /bin/sh -c "ip link set lo up && exec chroot '$fresh' /usr/bin/env -i \
    HOME=/root LANG=C.UTF-8 DISPLAY=:$display PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c 'cd /root/plantrix && exec ./scripts/run.sh'" \
    > "$fresh/root/run.log" 2>&1 &
run_pid=$!
sandbox_log=$fresh/root/plantrix/build/shop-sandbox.log
window=""
while kill -0 "$run_pid" 2>/dev/null; do
    window=$(DISPLAY=:$display xdotool search --onlyvisible --class tavimo 2>/dev/null | head -n 1 || true)
    if [ -n "$window" ] && grep -q '^POST /api/Index/Index 200 code=200' "$sandbox_log" 2>/dev/null; then
        break
    fi
    window=""
    sleep 1
done
if [ -z "$window" ]; then
    tail -n 40 "$fresh/root/run.log"
    echo "fresh-machine: ./scripts/run.sh ended before its window showed the catalogue" >&2
    exit 1
fi
run_build_s=$((SECONDS - start))
echo "fresh-machine: ./scripts/run.sh built and showed the sandbox's catalogue in $run_build_s s"
# Closing the window would open the closing offer; the program is ended instead.
tavimo_pid=$(DISPLAY=:$display xdotool getwindowpid "$window")
kill "$tavimo_pid"
wait "$run_pid" || true
run_pid=""
if grep -q 'Get:\|Setting up' "$fresh/root/run.log"; then
    echo "fresh-machine: the second ./scripts/run.sh installed something" >&2
    exit 1
fi
for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/root" 2>/dev/null)" = "$fresh" ]; then
        echo "fresh-machine: $(tr '\0' ' ' < "$proc/cmdline") outlived ./scripts/run.sh" >&2
        exit 1
    fi
done
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""

# 2. What the checks ask for.
start=$SECONDS
in_root 'cd /root/plantrix && ./scripts/setup.sh --checks' > "$fresh/root/setup-checks.log" 2>&1 ||
    { tail -n 30 "$fresh/root/setup-checks.log"; exit 1; }
checks_s=$((SECONDS - start))
after_checks=$(installed)
echo "fresh-machine: ./scripts/setup.sh --checks installed $((after_checks - after_run)) packages more in $checks_s s"
start=$SECONDS
in_root 'cd /root/plantrix && ./scripts/setup.sh --checks --qt6' > "$fresh/root/setup-qt6.log" 2>&1 ||
    { tail -n 30 "$fresh/root/setup-qt6.log"; exit 1; }
qt6_s=$((SECONDS - start))
after_qt6=$(installed)
echo "fresh-machine: ./scripts/setup.sh --checks --qt6 installed $((after_qt6 - after_checks)) packages more in $qt6_s s"
# Quiet when everything is there.
quiet=$(in_root 'cd /root/plantrix && ./scripts/setup.sh --checks --qt6' 2>&1)
[ -z "$quiet" ] || { echo "fresh-machine: a repeated set-up printed: $quiet" >&2; exit 1; }

echo "fresh-machine: run command: $run_packages packages, $(((run_setup_s + run_build_s + 30) / 60)) min" \
    "to the window; the checks' set-up: $((after_qt6 - after_run)) packages more," \
    "$(((checks_s + qt6_s + 30) / 60)) min"
