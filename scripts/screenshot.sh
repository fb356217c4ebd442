#!/usr/bin/env bash
# Takes docs/screenshot.png: the main window with two document windows, and docs/preview.png: the same with
# HTML/Live Preview ticked, the page rendered beside the main window; on a virtual X display with a window
# manager, both started and stopped here.
# Usage: scripts/screenshot.sh [BUILD_DIR]   (default: build; the program is built first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
"$root/scripts/install-deps.sh"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target quillery

scratch=$(mktemp -d /tmp/quillery-screenshot.XXXXXX)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
# Polls a command until it succeeds, for at most $1 seconds.
within() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.1
    done
}

Xvfb -displayfd 3 -screen 0 1400x720x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
pids+=($!)
within 10 test -s "$scratch/display" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$scratch/display")
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 10 wm_running || { echo "the window manager did not start" >&2; exit 1; }

cat >"$scratch/notes.txt" <<'TEXT'
To do for the site:
- a page for each project
- pictures of the garden
TEXT
cat >"$scratch/index.html" <<'HTML'
<HTML>
<HEAD><TITLE>My Web Page</TITLE></HEAD>
<BODY>
<H2>Welcome</H2>
<P>This page was written by hand, <b>tag</b> by tag.</P>
<UL>
<LI>About me</LI>
<LI><A HREF="links.htm">Links</a></LI>
</UL>
<HR>
</BODY>
</HTML>
HTML
mkdir -p "$scratch/home"
HOME=$scratch/home QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= LANG=C.UTF-8 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
    "$build/src/quillery" "$scratch/notes.txt" "$scratch/index.html" >/dev/null 2>&1 &
pids+=($!)
frame=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quillery$' | head -n1)
[ -n "$frame" ] || { echo "the main window did not come up" >&2; exit 1; }
xdotool windowactivate --sync "$frame"

# Taken once two shots in a row agree: both documents loaded and drawn.
shot() { import -frame -window "$frame" "$scratch/$1.png"; }
settled() {
    "${shoot:-shot}" next
    if [ -f "$scratch/last.png" ] && cmp -s "$scratch/last.png" "$scratch/next.png"; then
        return 0
    fi
    mv "$scratch/next.png" "$scratch/last.png"
    return 1
}
within 15 settled || { echo "the window never settled" >&2; exit 1; }
mkdir -p "$root/docs"
cp "$scratch/next.png" "$root/docs/screenshot.png"
echo "wrote docs/screenshot.png"

# HTML/Live Preview from the keyboard, as a user picks it: the preview of the active page (index.html) opens
# beside the main window. The picture spans both windows with their frames.
rm -f "$scratch/last.png"
xdotool key --window "$frame" alt+t
sleep 0.5
xdotool key l
preview=$(timeout 20 xdotool search --sync --onlyvisible --name '^Live Preview: index.html$' | head -n1)
[ -n "$preview" ] || { echo "the preview did not come up" >&2; exit 1; }
# The bottom right corner of a window with its frame, as "X Y".
corner() {
    xwininfo -id "$1" -frame | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /^ *Width/ { w = $NF } /^ *Height/ { h = $NF } END { print x + w + 8, y + h + 8 }'
}
both() {
    read -r fx fy < <(corner "$frame")
    read -r px py < <(corner "$preview")
    import -window root -crop "$((fx > px ? fx : px))x$((fy > py ? fy : py))+0+0" +repage "$scratch/$1.png"
}
shoot=both
within 20 settled || { echo "the preview never settled" >&2; exit 1; }
cp "$scratch/next.png" "$root/docs/preview.png"
echo "wrote docs/preview.png"
