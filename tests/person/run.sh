#!/usr/bin/env bash
# The built program used as a person uses it: on a virtual X display with a window manager, real key presses
# and mouse clicks (xdotool) create a document, type into it, wrap a word with the tag bar's B, save it
# through the Save As dialog, save again, close it and exit. Then the saved bytes, the .BAK backup and the X11
# clipboard (xclip) are checked, and the controls are read through AT-SPI as a screen reader reads them.
# On the way: after every dialog the main window is active with the document's text focused (Find, Go to
# Line and Find in Files included), the new page shows its template, Replace All twice replaces only what it
# was told to, the live preview leaves the keys in the document and keeps its place, the windows carry their
# own titles, a completion list closes with the
# Open dialog, a cascaded window fits the document area with its close box in reach, and switching
# documents puts the keys in the new one's text.
# Then unsaved work survives a kill -9: typed into an opened file and a new document, the program killed and
# started again, both are recovered from the dialog (the buttons reached through AT-SPI), their texts and
# files checked, the opened one saved to its file, and after another kill the new one is discarded.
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
    for tool in Xvfb xdotool xclip xprop openbox dbus-run-session dbus-send import convert; do
        command -v "$tool" >/dev/null || skip "$tool not found (xvfb, xdotool, xclip, x11-utils, openbox, dbus, imagemagick)"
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
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run XDG_CONFIG_HOME=$scratch/home/.config \
    XDG_STATE_HOME=$scratch/home/.local/state LANG=C.UTF-8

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

# The AT-SPI client library aborts (SIGTRAP) when the bus does not answer its registration in time, as
# happens on a loaded machine; that says nothing about Quillery, so such a run is tried again. A check that
# fails exits 1 and is not.
accessible() {
    local attempt rc=0
    for attempt in 1 2 3; do
        /usr/bin/python3 "$here/accessible.py" "$@" && return 0
        rc=$?
        [ "$rc" -lt 128 ] && return "$rc"
        echo "accessible.py $1 ended by signal $((rc - 128)) (attempt $attempt)" >&2
        sleep 1
    done
    return "$rc"
}
clipboard() { xclip -o -selection clipboard 2>/dev/null; }
clipboard_is() { [ "$(clipboard; echo .)" = "$1." ]; }
wait_clipboard() { within 10 clipboard_is "$1" || fail "the clipboard holds '$(clipboard)', not '$1'"; }
clipboard_has() { case "$(clipboard)" in *"$1"*) return 0 ;; *) return 1 ;; esac; }
clipboard_has_after_copy() { xdotool key ctrl+a ctrl+c ctrl+End; sleep 0.2; clipboard_has "$1"; }
# Opens a menu with its key and waits for its popup on the screen: on a loaded machine a key sent before
# that reaches the menu bar instead. Sets $menu_from, the count of windows without it.
open_menu() {
    menu_from=$(shown)
    xdotool key "$1"
    within 10 shown_is $((menu_from + 1)) || fail "$1 opened no menu"
}
wm_name() { xprop -id "$1" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'; }
shown() { xdotool search --onlyvisible --classname '^quillery$' 2>/dev/null | wc -l; }
shown_is() { [ "$(shown)" -eq "$1" ]; }
# Waits for a window titled $1 (as many as $2) and checks that each is titled exactly that; sets $dialog.
await_dialog() {
    local count=${2:-1}
    within 20 sh -c "[ \$(xdotool search --onlyvisible --name '^$1' 2>/dev/null | wc -l) -ge $count ]" \
        || fail "no window titled '$1' came up"
    for dialog in $(xdotool search --onlyvisible --name "^$1"); do
        [ "$(wm_name "$dialog")" = "$1" ] || fail "a window is titled '$(wm_name "$dialog")', not '$1'"
    done
}
caption_is() { [ "$(wm_name "$frame")" = "$1" ]; }
document_ends_by() { [ "$(accessible document | awk '{ print $1 + $3 }')" -le "$1" ]; }
back_in_text() { accessible focused || fail "after $1 the main window is not active with a document's text focused"; }
# Whether the screen box x y width height holds ink (dark pixels on the text's light background).
ink_in() {
    import -window root "$scratch/screen.png" 2>/dev/null || return 1
    awk -v f="$(convert "$scratch/screen.png" -crop "${3}x${4}+${1}+${2}" +repage -colorspace gray -threshold 50% \
        -format '%[fx:1-mean]' info: 2>/dev/null)" 'BEGIN { exit !(f > 0.02) }'
}
file_is() { [ -f "$1" ] && [ "$(od -An -c "$1")" = "$(printf '%s' "$2" | od -An -c)" ]; }

export QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# Built with AddressSanitizer, the live preview's Chromium frees some of its own objects with a sized delete of
# another size (no frame of ours), as tests/ChromiumSanitizer.h says for the preview's own tests: that one check
# is off for the program; every other stays on. Without the sanitizer the variable is not read.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}new_delete_type_mismatch=0
"$program" >"$scratch/quillery.log" 2>&1 &
quillery=$!
pids+=($quillery)
frame=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quillery$' | head -n1)
[ -n "$frame" ] || fail "the main window did not come up"
xdotool windowactivate --sync "$frame" || fail "could not activate the main window"
[ "$(wm_name "$frame")" = Quillery ] || fail "the main window is titled '$(wm_name "$frame")'"
ok "main window up"

# File/New from the keyboard.
xdotool key ctrl+n
accessible wait "Document text" || fail "Ctrl+N opened no document window"
accessible check || fail "the document window's controls are not read out as designed"
# The new page shows its template from its first line: the top rows of the text hold ink on the screen.
read -r tx ty tw th < <(accessible box "Document text") || fail "the new document's text is not on the screen"
within 10 ink_in $((tx + 4)) $((ty + 2)) $((tw / 3)) 40 || fail "the top of the new page's text shows no template"
ok "new document shows its template; its controls read out through AT-SPI"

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
await_dialog 'Save As'
xdotool windowactivate --sync "$dialog"
xdotool type --delay 25 "$page"
xdotool key Return
first=$'Hello <b>person</b>\r\nSecond line'
within 10 file_is "$page" "$first" || fail "page.htm holds $(od -An -c "$page" 2>&1)"
within 10 sh -c '! xdotool search --onlyvisible --name "^Save As$" >/dev/null' || fail "the Save As dialog stayed"
[ ! -e "$scratch/work/page.BAK" ] || fail "a first save made a backup"
back_in_text "Save As"
ok "saved through Save As: page.htm holds the text with <b>person</b>"

# A second save keeps the first as the backup.
xdotool key ctrl+End Return
xdotool type --delay 25 'Third line'
xdotool key ctrl+s
second=$first$'\r\nThird line'
within 10 file_is "$page" "$second" || fail "after the second save page.htm holds $(od -An -c "$page")"
file_is "$scratch/work/page.BAK" "$first" || fail "page.BAK holds $(od -An -c "$scratch/work/page.BAK" 2>&1)"
ok "saved again: page.htm has the third line, page.BAK the first save"

# Save As onto a read-only file: the refusal is titled as the dialog, and both close back to the text.
# The menus open while Alt+letter is handled, so the letter that follows reaches them.
locked=$scratch/work/locked.htm
printf 'x' >"$locked" && chmod 444 "$locked"
xdotool key alt+f a
await_dialog 'Save As'
xdotool type --delay 10 "$locked"
xdotool key Return
accessible wait $'locked.htm is read only.\nChoose another name.' || fail "Save As onto a read-only file was not refused"
await_dialog 'Save As'
xdotool key Return
# The dialog asks again.
accessible wait $'locked.htm is read only.\nChoose another name.' --gone || fail "the refusal stayed"
await_dialog 'Save As'
xdotool key Escape
within 10 shown_is 1 || fail "the Save As dialog stayed"
file_is "$locked" x || fail "the read-only file was written over"
back_in_text "the read-only refusal"
for item in "alt+f t" "alt+c f"; do
    xdotool key $item
    within 10 shown_is 2 || fail "$item brought up no dialog"
    xdotool key Escape
    within 10 shown_is 1 || fail "the dialog of $item stayed"
    back_in_text "the dialog of $item"
done
ok "Save As refused a read-only file; Print Setup and Font closed back to the text"

# File/Close through the menu from the keyboard; nothing is left to ask about.
xdotool key alt+f c
accessible wait "Document text" --gone || fail "File/Close left the document window open"
ok "closed the document"

# File/Open, accepted with Enter while the name box shows its completion list: the list goes with the
# dialog, and the next key reaches the opened document.
xdotool key ctrl+o
await_dialog Open
xdotool type --delay 10 "$scratch/work/page.h"
for _ in $(seq 30); do
    shown_is 3 && break
    # The folder is listed from a thread; the list comes at the first key after that.
    xdotool key BackSpace && xdotool type h && sleep 0.2
done
shown_is 3 || fail "the Open dialog's name box showed no completion list"
xdotool type --delay 25 tm
xdotool key Return
within 10 shown_is 1 || fail "after Open $(($(shown) - 1)) window(s) stayed on screen besides the main window"
back_in_text "Open"
xdotool type z
xdotool key ctrl+a ctrl+c
wait_clipboard $'zHello <b>person</b>\nSecond line\nThird line'
xdotool key ctrl+z
# The first click on the menu bar opens its menu.
read -r mx my _ < <(accessible box Quillery) || fail "the main window is not on the screen"
xdotool mousemove --sync $((mx + 20)) $((my + 10)) click 1
within 10 shown_is 2 || fail "the first click on the menu bar opened no menu"
xdotool key Escape
ok "opened page.htm with Enter on the completion list; the next key and click reached the program"

# Find from the keyboard selects the match, and Escape gives the keys back to the text; Go to Line puts the
# caret at the start of the line typed; Find in Files closes back to the text too.
xdotool key ctrl+f
await_dialog Find
xdotool type --delay 25 'second'
xdotool key Return Escape
within 10 shown_is 1 || fail "Escape left the Find dialog on the screen"
back_in_text "Find"
xdotool key ctrl+c
wait_clipboard 'Second'
xdotool key ctrl+g
await_dialog 'Go to Line'
xdotool type 3
xdotool key Return
within 10 shown_is 1 || fail "the Go to Line dialog stayed"
back_in_text "Go to Line"
xdotool key shift+End ctrl+c
wait_clipboard 'Third line'
xdotool key ctrl+shift+f
await_dialog 'Find in Files'
xdotool key Escape
within 10 shown_is 1 || fail "Escape left the Find in Files dialog on the screen"
back_in_text "Find in Files"
ok "Find selected 'Second'; Go to Line 3 went to 'Third line'; each dialog closed back to the text"

# Replace All of a word selected by hand, then Replace All again at once: the second looks for what the first
# was told to find (nothing is left of it), not for a piece of the text left selected by the first.
xdotool key ctrl+End ctrl+shift+Left ctrl+h
await_dialog Replace
xdotool type --delay 25 'line'
xdotool key alt+p
xdotool type --delay 25 'row'
xdotool key alt+a
accessible wait 'Replaced 2 matches.' || fail "Replace All did not say it replaced both"
xdotool key Escape
within 10 shown_is 1 || fail "Escape left the Replace dialog on the screen"
back_in_text "Replace All"
xdotool key ctrl+h
await_dialog Replace
xdotool key alt+a
accessible wait 'Not found: line' || fail "the second Replace All did not look for 'line' again"
xdotool key Escape
within 10 shown_is 1 || fail "Escape left the Replace dialog on the screen"
back_in_text "the second Replace All"
xdotool key ctrl+a ctrl+c
wait_clipboard $'Hello <b>person</b>\nSecond row\nThird row'
ok "Replace All twice: 'line' became 'row' once, and the second found nothing more to replace"

# The live preview is a viewer: ticked from the keyboard it comes up beside the main window with the keys
# left in the document, and scrolled down it keeps its place while the page changes far below.
long=$scratch/work/long.htm
{
    printf '<!DOCTYPE html>\r\n<html><body>\r\n'
    for i in $(seq 300); do printf '<p>Paragraph %d of the long page</p>\r\n' "$i"; done
    printf '</body></html>\r\n'
} >"$long"
xdotool key ctrl+o
await_dialog Open
xdotool type --delay 10 "$long"
xdotool key Return
within 10 shown_is 1 || fail "the Open dialog stayed"
back_in_text "opening long.htm"
open_menu alt+t
xdotool key l
preview=$(timeout 30 xdotool search --sync --onlyvisible --name '^Live Preview: long.htm$' | head -n1)
[ -n "$preview" ] || fail "ticking Live Preview showed no preview of long.htm"
back_in_text "ticking Live Preview"
xdotool key ctrl+End
xdotool type --delay 25 'typed at once'
within 10 clipboard_has_after_copy 'typed at once' || fail "the keys typed after ticking Live Preview reached no document"
# The preview's pixels, once two grabs a moment apart agree.
grab_preview() { import -window "$preview" "$scratch/$1.png" 2>/dev/null; }
settled() {
    grab_preview next && [ -f "$scratch/last.png" ] && cmp -s "$scratch/next.png" "$scratch/last.png" && return 0
    mv -f "$scratch/next.png" "$scratch/last.png" 2>/dev/null
    sleep 0.3
    return 1
}
rm -f "$scratch/last.png"
within 20 settled || fail "the preview never settled"
cp "$scratch/next.png" "$scratch/top.png"
eval "$(xdotool getwindowgeometry --shell "$preview")"
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click --repeat 15 --delay 30 5
rm -f "$scratch/last.png"
within 20 settled || fail "the scrolled preview never settled"
cp "$scratch/next.png" "$scratch/place.png"
cmp -s "$scratch/place.png" "$scratch/top.png" && fail "the wheel did not scroll the preview"
back_in_text "scrolling the preview"
xdotool type --delay 25 ' and more'
# Each change reloads the page a moment after typing pauses (2 s at most): it must show the same place all along.
for _ in $(seq 25); do
    grab_preview now
    cmp -s "$scratch/now.png" "$scratch/place.png" || fail "the preview left its place after a change"
    sleep 0.2
done
open_menu alt+t
xdotool key l
within 10 shown_is 1 || fail "unticking Live Preview left the preview on the screen"
back_in_text "unticking Live Preview"
ok "Live Preview left the keys in the document and kept its place while the page changed"

# Three windows cascade inside the document area, the third one no larger than the room its place leaves:
# its close box is in reach without scrolling the area.
xdotool key ctrl+n ctrl+n
read -r ax ay aw ah < <(accessible box Documents) || fail "the document area is not on the screen"
within 10 document_ends_by $((ax + aw)) || fail "the third window reaches past the area's right edge at $((ax + aw))"
read -r dx dy dw dh < <(accessible document)
xdotool mousemove --sync $((dx + dw - 12)) $((dy + 12)) click 1
await_dialog Quillery 2
xdotool key n
within 10 shown_is 1 || fail "the close prompt stayed"
back_in_text "the close prompt"
# The window active before it takes the keys: the second, one title bar up and left of the closed one.
read -r cx cy _ < <(accessible document)
[ "$cx,$cy" != "$dx,$dy" ] || fail "the close box of the third window did not close it"
ok "the third window fits the area; closed it with its close box"

# With the windows maximised, Ctrl+Tab and the Window menu put the keys in the text of the document they
# make active.
xdotool key ctrl+n
read -r dx dy dw dh < <(accessible document)
xdotool mousemove --sync $((dx + dw / 2)) $((dy + 10)) click --repeat 2 --delay 80 1
within 10 caption_is 'Quillery - [ ]' || fail "with a maximised document the main window is titled '$(wm_name "$frame")'"
for i in 1 2 3 4 w; do
    # The menu is open before its item's key, and closed before the typing.
    if [ "$i" = w ]; then
        open_menu alt+w
        xdotool key 1
        within 10 shown_is "$menu_from" || fail "the Window menu stayed after its item"
    else
        xdotool key ctrl+Tab
    fi
    xdotool type "~$i~"
    xdotool key ctrl+a ctrl+c
    within 10 clipboard_has "~$i~" || fail "after switch $i the typed text reached no document"
    xdotool key ctrl+End
done
back_in_text "switching documents"
ok "a maximised document is captioned 'Quillery - [ ]'; every switch put the keys in the text"

# File/Exit asks about each changed document; No to each.
xdotool key alt+f x
deadline=$((SECONDS + 15))
while kill -0 "$quillery" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
    shown_is 2 && xdotool key n
    sleep 0.1
done
kill -0 "$quillery" 2>/dev/null && fail "File/Exit did not end the program"
wait "$quillery"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
ok "exited"

# Unsaved work survives a kill: text typed into an opened file and into a new document is journaled, the
# program is killed, and the next start offers both.
journals=$XDG_STATE_HOME/quillery/recovery
# Whether a journal holds the text $1 (kept there as UTF-16LE).
journal_holds() { LC_ALL=C grep -qaP "$(printf '%s' "$1" | sed 's/./&\\x00/g')" "$journals"/*.journal 2>/dev/null; }
journal_count() { find "$journals" -name '*.journal' 2>/dev/null | wc -l; }
journal_count_is() { [ "$(journal_count)" -eq "$1" ]; }
start_quillery() {
    "$program" "$@" >>"$scratch/quillery.log" 2>&1 &
    quillery=$!
    pids+=($quillery)
    frame=$(timeout 20 xdotool search --sync --onlyvisible --pid "$quillery" --name '^Quillery' | head -n1)
    [ -n "$frame" ] || fail "the main window did not come up again"
}
kill_quillery() {
    kill -9 "$quillery"
    wait "$quillery" 2>/dev/null
}
# Clicks the node named $1 and waits for it to go (a row of the recovery dialog goes with its button).
click_away() {
    local where x y
    where=$(accessible centre "$1") || fail "no '$1' on the screen: $where"
    read -r x y <<<"$where"
    xdotool mousemove --sync "$x" "$y" click 1
    accessible wait "$1" --gone || fail "'$1' stayed after it was clicked"
}
kept=$scratch/work/kept.htm
printf 'Kept line\r\n' >"$kept"
start_quillery "$kept"
back_in_text "opening kept.htm from the command line"
xdotool key ctrl+End
xdotool type --delay 25 'typed here'
xdotool key ctrl+n
accessible wait "Document text" || fail "Ctrl+N opened no document window"
xdotool key ctrl+a
xdotool type --delay 25 'fresh words'
within 20 journal_count_is 2 || fail "$(journal_count) journal(s) after typing into two documents, not 2"
[ "$(stat -c %a "$journals")" = 700 ] || fail "the journal folder has mode $(stat -c %a "$journals")"
for f in "$journals"/*.journal; do
    [ "$(stat -c %a "$f")" = 600 ] || fail "a journal has mode $(stat -c %a "$f")"
done
within 10 journal_holds 'typed here' || fail "no journal holds the text typed into kept.htm"
within 10 journal_holds 'fresh words' || fail "no journal holds the text typed into the new document"
kill_quillery
ok "typed into kept.htm and a new document; both journaled (0700 folder, 0600 files); killed with -9"

start_quillery
await_dialog 'Recover Unsaved Work'
click_away "Recover kept.htm"
click_away "Recover new document"
within 10 sh -c '! xdotool search --onlyvisible --name "^Recover Unsaved Work$" >/dev/null' \
    || fail "the recovery dialog stayed after both were recovered"
back_in_text "the recovery dialog"
xdotool key ctrl+a ctrl+c
wait_clipboard 'fresh words'
# The new document is bound to no file: Save asks for a name.
xdotool key ctrl+s
await_dialog 'Save As'
xdotool key Escape
within 10 shown_is 1 || fail "the Save As dialog stayed"
# The other is kept.htm again: titled so in the Window menu, and saved to it without a question.
xdotool key alt+w 1
xdotool key ctrl+a ctrl+c
wait_clipboard $'Kept line\ntyped here'
accessible wait "kept.htm" || fail "no window is titled kept.htm"
xdotool key ctrl+s
within 10 file_is "$kept" $'Kept line\r\ntyped here' || fail "kept.htm holds $(od -An -c "$kept")"
file_is "$scratch/work/kept.BAK" $'Kept line\r\n' || fail "kept.BAK holds $(od -An -c "$scratch/work/kept.BAK" 2>&1)"
within 10 journal_count_is 1 || fail "$(journal_count) journal(s) after saving the recovered kept.htm, not 1"
ok "recovered both after the kill: the texts as typed, kept.htm bound to its file and saved, the new one unbound"

# Killed again, the new document's journal is left over once more: discarded this time.
kill_quillery
start_quillery
await_dialog 'Recover Unsaved Work'
# Discard asks first; Yes deletes the journal, and the row goes.
where=$(accessible centre "Discard new document") || fail "no 'Discard new document' on the screen: $where"
read -r x y <<<"$where"
xdotool mousemove --sync "$x" "$y" click 1
accessible wait "Yes" || fail "Discard new document asked nothing"
click_away "Yes"
accessible wait "Discard new document" --gone || fail "'Discard new document' stayed after Yes"
within 10 sh -c '! xdotool search --onlyvisible --name "^Recover Unsaved Work$" >/dev/null' \
    || fail "the recovery dialog stayed after the discard"
within 10 journal_count_is 0 || fail "$(journal_count) journal(s) after the discard"
accessible wait "Document text" --gone || fail "the discard opened a document window"
xdotool key alt+f x
within 15 sh -c "! kill -0 $quillery 2>/dev/null" || fail "File/Exit did not end the program"
wait "$quillery"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
[ -z "$(ls -A "$journals")" ] || fail "the journal folder holds $(ls -A "$journals") after a clean exit"
ok "discarded the left-over document; a clean exit leaves the journal folder empty"
