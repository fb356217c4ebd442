#!/usr/bin/env bash
# The built program used as a person uses it: on a virtual X display with a window manager, real key presses
# and mouse clicks (xdotool) create a document, type into it, wrap a word with the tag bar's B, save it
# through the Save As dialog, save again, close it and exit. Then the saved bytes, the .BAK backup and the X11
# clipboard (xclip) are checked, and the controls are read through AT-SPI as a screen reader reads them.
# Every wait is bounded; the whole run gives up after a fixed time. Skips (exit 77) where the display, the
# window manager or the accessibility bus cannot be had.
# Usage: run.sh PROGRAM
set -uo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
limit=150

skip() {
    echo "SKIP: $*"
    exit 77
}

if [ "${QUILLERY_PERSON_SESSION:-}" != 1 ]; then
    for tool in Xvfb xdotool xclip xprop openbox dbus-run-session dbus-send; do
        command -v "$tool" >/dev/null || skip "$tool not found (xvfb, xdotool, xclip, x11-utils, openbox, dbus)"
    done
    [ -x /usr/libexec/at-spi-bus-launcher ] || skip "the accessibility bus is not installed (at-spi2-core)"
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
    # A session bus of its own, for the accessibility bus to announce itself on.
    QUILLERY_PERSON_SESSION=1 timeout --kill-after=10 "$limit" dbus-run-session -- "$0" "$@"
    status=$?
    [ "$status" -eq 124 ] && echo "FAIL: gave up after $limit s"
    exit "$status"
fi

scratch=$(mktemp -d /tmp/quillery-person.XXXXXX)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null
        wait "${pids[i]}" 2>/dev/null
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -s "$scratch/quillery.log" ] && { echo "--- program output"; cat "$scratch/quillery.log"; }
    exit 1
}
started=$EPOCHREALTIME
ok() {
    awk -v now="$EPOCHREALTIME" -v start="$started" -v what="$*" 'BEGIN { printf "ok %5.1fs  %s\n", now - start, what }'
}
# Polls a command until it succeeds, for at most $1 seconds.
within() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.1
    done
}

mkdir -p "$scratch/home" "$scratch/run" "$scratch/work"
chmod 700 "$scratch/run"
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run XDG_CONFIG_HOME=$scratch/home/.config LANG=C.UTF-8

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
within 10 test -s "$scratch/display" || skip "Xvfb did not start: $(cat "$scratch/xvfb.log")"
export DISPLAY=:$(head -n1 "$scratch/display")

openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 10 wm_running || skip "the window manager did not start: $(cat "$scratch/openbox.log")"

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$scratch/atspi.log" 2>&1 &
pids+=($!)
a11y_bus() { dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; }
within 10 a11y_bus || skip "the accessibility bus did not start: $(cat "$scratch/atspi.log")"
ok "display $DISPLAY, window manager and accessibility bus up"

accessible() { /usr/bin/python3 "$here/accessible.py" "$@"; }
clipboard() { xclip -o -selection clipboard 2>/dev/null; }
clipboard_is() { [ "$(clipboard; echo .)" = "$1." ]; }
wait_clipboard() { within 10 clipboard_is "$1" || fail "the clipboard holds '$(clipboard)', not '$1'"; }
file_is() { [ -f "$1" ] && [ "$(od -An -c "$1")" = "$(printf '%s' "$2" | od -An -c)" ]; }

export QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$program" >"$scratch/quillery.log" 2>&1 &
quillery=$!
pids+=($quillery)
frame=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quillery$' | head -n1)
[ -n "$frame" ] || fail "the main window did not come up"
xdotool windowactivate --sync "$frame" || fail "could not activate the main window"
ok "main window up"

# File/New from the keyboard.
xdotool key ctrl+n
accessible wait "Document text" || fail "Ctrl+N opened no document window"
accessible check || fail "the document window's controls are not read out as designed"
ok "new document; its controls read out through AT-SPI"

xdotool key ctrl+a
xdotool type --delay 25 'Hello person'
xdotool key Return
xdotool type --delay 25 'Second line'
xdotool key ctrl+a ctrl+c
wait_clipboard $'Hello person\nSecond line'
ok "typed two lines; Copy put them on the X11 clipboard"

# Select the word "person" and click B with the mouse.
xdotool key ctrl+Home End ctrl+shift+Left ctrl+c
wait_clipboard 'person'
read -r x y < <(accessible centre Bold) || fail "the tag bar's B is not on the screen"
xdotool mousemove --sync "$x" "$y" click 1
# A tag command leaves the clipboard holding an empty text.
wait_clipboard ''
xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx 'UTF8_STRING' \
    || fail "after B the clipboard holds no text: $(xclip -o -selection clipboard -t TARGETS 2>&1)"
ok "clicked B at $x,$y; the clipboard holds an empty text"

# File/Save on a new document asks for a name.
page=$scratch/work/page.htm
xdotool key ctrl+s
dialog=$(timeout 20 xdotool search --sync --onlyvisible --name '^Save As$' | head -n1)
[ -n "$dialog" ] || fail "Ctrl+S brought up no Save As dialog"
xdotool windowactivate --sync "$dialog"
xdotool type --delay 25 "$page"
xdotool key Return
first=$'Hello <b>person</b>\r\nSecond line'
within 10 file_is "$page" "$first" || fail "page.htm holds $(od -An -c "$page" 2>&1)"
within 10 sh -c '! xdotool search --onlyvisible --name "^Save As$" >/dev/null' || fail "the Save As dialog stayed"
[ ! -e "$scratch/work/page.BAK" ] || fail "a first save made a backup"
ok "saved through Save As: page.htm holds the text with <b>person</b>"

# A second save keeps the first as the backup.
xdotool key ctrl+End Return
xdotool type --delay 25 'Third line'
xdotool key ctrl+s
second=$first$'\r\nThird line'
within 10 file_is "$page" "$second" || fail "after the second save page.htm holds $(od -An -c "$page")"
file_is "$scratch/work/page.BAK" "$first" || fail "page.BAK holds $(od -An -c "$scratch/work/page.BAK" 2>&1)"
ok "saved again: page.htm has the third line, page.BAK the first save"

# File/Close, then File/Exit, through the menus from the keyboard; nothing is left to ask about.
# The menu opens while Alt+F is handled, so the letter that follows reaches it.
xdotool key alt+f c
accessible wait "Document text" --gone || fail "File/Close left the document window open"
xdotool key alt+f x
within 15 sh -c "! kill -0 $quillery 2>/dev/null" || fail "File/Exit did not end the program"
wait "$quillery"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
ok "closed the document and exited"
