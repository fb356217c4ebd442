#!/bin/sh
# Runs functions of a test on a virtual X display with an accessibility bus and a window manager (windows
# become active as on a desktop): what the offscreen platform does not have (the PRIMARY selection,
# accessibility events). Usage: run.sh TEST FUNCTION...
for tool in xvfb-run dbus-run-session openbox xprop; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not found (xvfb, dbus, openbox, x11-utils)"; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "SKIP: the accessibility bus is not installed (at-spi2-core)"; exit 77; }
# A home and runtime folder of its own, so the accessibility bus's socket is not the user's shared one.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillery-x11.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
unset DISPLAY WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS
dbus-run-session -- sh -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    launcher=$!
    tries=0
    # Until the launcher holds its name (asked of the bus, which would otherwise start one of its own).
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"; do
        tries=$((tries + 1))
        [ $tries -gt 100 ] && { echo "the accessibility bus did not start"; kill $launcher; exit 1; }
        sleep 0.1
    done
    QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 xvfb-run -a sh -c "
        openbox --sm-disable >/dev/null 2>&1 &
        wm=\$!
        tries=0
        until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q \"window id\"; do
            tries=\$((tries + 1))
            [ \$tries -gt 100 ] && { echo \"the window manager did not start\"; kill \$wm; exit 1; }
            sleep 0.1
        done
        \"\$@\"
        rc=\$?
        kill \$wm 2>/dev/null
        exit \$rc" sh "$@"
    rc=$?
    kill "$launcher" 2>/dev/null
    exit $rc' sh "$@"
