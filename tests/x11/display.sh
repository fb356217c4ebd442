#!/bin/sh
# Runs a test on a virtual X display of its own with a window manager (windows become active as on a
# desktop), and with a home and runtime folder of its own: for what the offscreen platform does not draw
# (Qt WebEngine's pages). Usage: display.sh TEST [ARGUMENT...]
for tool in Xvfb openbox xprop; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not found (xvfb, openbox, x11-utils)"; exit 77; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillery-display.XXXXXX")
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
xvfb=$!
wm=
trap 'kill $wm 2>/dev/null; kill $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$scratch"' EXIT
# Polls a command until it succeeds, for at most ten seconds.
within() {
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ $tries -gt 100 ] && return 1
        sleep 0.1
    done
}
within test -s "$scratch/display" || { echo "Xvfb did not start"; exit 1; }
unset WAYLAND_DISPLAY
export DISPLAY=":$(head -n1 "$scratch/display")" HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within wm_running || { echo "the window manager did not start"; exit 1; }
QT_QPA_PLATFORM=xcb "$@"
