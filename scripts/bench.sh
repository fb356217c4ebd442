#!/usr/bin/env bash
# Builds Quillery's benchmarks in Release and runs them on generated pages of 1, 10 and 100 MB (CR LF lines
# of 60-120 characters) and a 2 MB page on one line, then prints a Markdown table. The pages go to a
# temporary folder that is removed afterwards; then the text buffer alone on the 100 MB and 2 MB pages, in a
# second table, find, replace and Find in Files in a third, the HTML units (and Check Page in a window) in a
# fourth, the text view alone (and two views of one document)
# in a fifth, reading and writing the 100 MB page in each kind of encoding in a sixth, then the recovery
# journal of a 100 MiB text. Usage: scripts/bench.sh [--keep-data]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
"$root/scripts/install-bench-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUILLERY_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_LargeDocuments quillery_open bench_makefiles bench_TextBuffer \
    bench_TextSearch bench_FindWindow bench_Html bench_CheckPage bench_TextView bench_RecoveryJournal \
    bench_Encoding >&2

data=$(mktemp -d "${TMPDIR:-/tmp}/quillery-bench.XXXXXX")
[ "${1:-}" = "--keep-data" ] && echo "pages kept in $data" >&2 || trap 'rm -rf "$data"' EXIT
"$build/bench/bench_makefiles" "$data" >/dev/null

export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
results="$data/results.csv"
QUILLERY_BENCH_DATA="$data" "$build/bench/bench_LargeDocuments" -csv -o "$results,csv" -o -,txt >&2
# Peak memory needs a fresh process per page: the high-water mark never goes down.
for page in page-1MB.html page-10MB.html page-100MB.html oneline-2MB.html; do
    line=$("$build/bench/quillery_open" "$data/$page" --report 2>/dev/null)
    echo "\"memory\",\"$page\",\"$line\",$(stat -c %s "$data/$page")" >>"$results"
done

buffer="$data/buffer.csv"
"$build/bench/bench_TextBuffer" -csv -o "$buffer,csv" -o -,txt >&2
search="$data/search.csv"
"$build/bench/bench_TextSearch" -csv -o "$search,csv" -o -,txt >&2
# Find Next in a window (F3 to the last line of the 100 MB page, painted), and the windows while a pattern
# works the regular-expression engine hard (the longest wait, Cancel's effect): their own lines, not in a table.
"$build/bench/bench_FindWindow" -o -,txt >&2
html="$data/html.csv"
"$build/bench/bench_Html" -csv -o "$html,csv" -o -,txt >&2
# Check Page in a window: its rows go below the HTML units'.
"$build/bench/bench_CheckPage" -csv -o "$data/checkpage.csv,csv" -o -,txt >&2
cat "$data/checkpage.csv" >>"$html"
view="$data/view.csv"
"$build/bench/bench_TextView" -csv -o "$view,csv" -o -,txt >&2

encodings="$data/encodings.csv"
"$build/bench/bench_Encoding" -csv -o "$encodings,csv" -o -,txt >&2

python3 - "$results" "$buffer" "$search" "$html" "$view" "$encodings" <<'PY'
import csv, re, sys

rows = list(csv.reader(open(sys.argv[1])))
ms, mem = {}, {}
for r in rows:
    if r[0] == "memory":
        m = re.search(r"open_ms=([\d.]+) peak_kb=(\d+)", r[2])
        mem[r[1]] = (float(m.group(1)), int(m.group(2)) / 1024, int(r[3]) / 2**20)
    elif len(r) >= 4:
        ms[(r[0], r[1])] = float(r[3])

pages = ["page-1MB.html", "page-10MB.html", "page-100MB.html", "oneline-2MB.html"]
head = "| benchmark | 1 MB | 10 MB | 100 MB | 2 MB, one line | 100 MB / 10 MB |"
print(head)
print("|---|---:|---:|---:|---:|---:|")

def fmt(v):
    return "" if v is None else (f"{v:.2f}" if v < 10 else f"{v:.0f}")

def line(label, values):
    a, b = values[1], values[2]
    ratio = f"{b / a:.1f}x" if a and b else ""
    print(f"| {label} | " + " | ".join(fmt(v) for v in values) + f" | {ratio} |")

line("open to first screen (the rest may still load), ms", [ms.get(("firstScreen", p)) for p in pages])
line("open to first screen, Highlight HTML ticked as it opens, ms", [ms.get(("firstScreen", p + ", coloured")) for p in pages])
line("open to whole text usable and painted, ms", [ms.get(("open", p)) for p in pages])
line("program start + open, ms (own process)", [mem[p][0] if p in mem else None for p in pages])
line("peak resident after open, MB", [mem[p][1] if p in mem else None for p in pages])
print("| peak resident / file size | " + " | ".join(f"{mem[p][1] / mem[p][2]:.1f}x" for p in pages) + " | |")
line("save (Save1Click: backup, write, fsync), ms", [ms.get(("save", p)) for p in pages])
line("plain copy (cp + sync), ms", [ms.get(("save", p + " cp")) for p in pages])
print("| save / plain copy | " + " | ".join(f"{ms[('save', p)] / ms[('save', p + ' cp')]:.1f}x" for p in pages) + " | |")
for suffix, on in (("", ""), (", coloured", ", Highlight HTML on")):
    for kind, label in (("key", "type one character"), ("B", "B over 20 characters")):
        for where in ("start", "middle", "end"):
            line(f"{label} at {where}{on}, ms", [ms.get(("edit", f"{p} {where} {kind}{suffix}")) for p in pages])
line("journal of unsaved text: the window's part of one write, ms", [ms.get(("journal", p)) for p in pages])
print(f"| print 10,000 lines to PDF, ms | {fmt(ms.get(('print', '')))} | | | | |")

# The text buffer alone; build in ms, the rest in ns per operation; "edited" is after 100,000 scattered edits.
buf = {(r[0], r[1]): float(r[3]) for r in csv.reader(open(sys.argv[2])) if len(r) >= 4}
print()
print("| text buffer | 100 MB page | 100 MB, edited | 2 MB, one line | 2 MB, one line, edited |")
print("|---|---:|---:|---:|---:|")
print(f"| build from the decoded text, ms | {fmt(buf.get(('build', 'whole')))} | | | |")
print(f"| build from 256 KiB decoded chunks, ms | {fmt(buf.get(('build', '256 KiB chunks')))} | | | |")
print(f"| memory / file size | {buf[('memory', '')] / 2**20 / 100:.2f}x | | | |")
cells = lambda key: " | ".join(fmt(buf.get(k)) for k in key)
for fn, suffix, label in (("lines", "", "line start and length at a random line, ns"),
                          ("edit", " insert", "insert one character in the middle, ns"),
                          ("edit", " undo", "undo of that insert, ns")):
    keys = [(fn, p + e + suffix) for p in ("page-100MB.html", "oneline-2MB.html") for e in ("", " after 100000 edits")]
    print(f"| {label} | {cells(keys)} |")

# Find and replace on the 100 MB page (match at the end; 100,000 replacements), Find in Files over 1,000 pages.
found = {(r[0], r[1]): float(r[3]) for r in csv.reader(open(sys.argv[3])) if len(r) >= 4}
print()
print("| find and replace, ms | one piece | 256 KiB chunks | target |")
print("|---|---:|---:|---:|")
for row, label, target in (("literal", "Find Next, literal, 100 MB", "100"),
                           ("literal, match case", "Find Next, literal, match case, 100 MB", "100"),
                           ("regex", "Find Next, regular expression, 100 MB", "1000")):
    cells = " | ".join(fmt(found.get(("findNext", f"{row}, {c}"))) for c in ("one piece", "256 KiB chunks"))
    print(f"| {label} | {cells} | {target} |")
print(f"| Replace All, 100,000 matches in 100 MB | {fmt(found.get(('replaceAll', 'replace')))} | | 1000 |")
print(f"| undo of that Replace All | {fmt(found.get(('replaceAll', 'undo')))} | | 1000 |")
print(f"| Find in Files, 1,000 pages (50 MB), warm | {fmt(found.get(('findInFiles', '')))} | | 2000 |")

# The HTML units, ms.
html = [r for r in csv.reader(open(sys.argv[4])) if len(r) >= 4 and r[0] != "initTestCase"]
print()
print("| HTML units (line states on the 100 MB page, page check; Check Page in a window) | ms |")
print("|---|---:|")
for r in html:
    v = float(r[3])
    print(f"| {r[0]}{': ' + r[1] if r[1] else ''} | {v:.3f} |" if v < 1 else f"| {r[0]}{': ' + r[1] if r[1] else ''} | {fmt(v)} |")

# The text view alone, in ms: one key from its event to the end of the repaint it causes; the first paint
# after the decoded page is handed over; one blink of the caret.
view = {(r[0], r[1]): float(r[3]) for r in csv.reader(open(sys.argv[5])) if len(r) >= 4}
print()
print("| text view, ms | 100 MB, start | 100 MB, middle | 100 MB, end | 2 MB, one line, middle | 2 MB, one line, middle, wrapped |")
print("|---|---:|---:|---:|---:|---:|")
for suffix, label in (("", ""), (", coloured", ", Highlight HTML on")):
    for key in ("type x", "Shift+End", "Ctrl+End", "PageDown"):
        names = [f"{key}, 100 MB, {w}{suffix}" for w in ("start", "middle", "end")]
        names += [f"{key}, 2 MB one line, middle{suffix}", f"{key}, 2 MB one line, middle, wrapped{suffix}"]
        print(f"| {key} with the repaint{label} | " + " | ".join(fmt(view.get(("key", n))) for n in names) + " |")
    paint = [view.get(("firstPaint", n + suffix)) for n in ("100 MB", "2 MB one line", "2 MB one line, wrapped")]
    print(f"| first paint after the text is handed over{label} | {fmt(paint[0])} | | | {fmt(paint[1])} | {fmt(paint[2])} |")
    once = view.get(("key", f"Ctrl+End once, 100 MB, start{suffix}"))
    print(f"| first Ctrl+End from the top{label} | {fmt(once)} | | | | |")
    two = view.get(("key", f"type x, 100 MB, middle, two views{suffix}"))
    print(f"| type x in one of two views, both repainted{label} | | {fmt(two)} | | | |")
blink = [view.get(("caretBlink", n)) for n in ("2 MB one line, middle", "2 MB one line, middle, wrapped")]
print(f"| one caret blink | | | | {blink[0]:.3f} | {blink[1]:.3f} |")

# Open and save of the 100 MB page in each kind of encoding: detection, decoding and line breaks; encoding;
# decoding in the encoding a user chose.
enc = {(r[0], r[1]): float(r[3]) for r in csv.reader(open(sys.argv[6])) if len(r) >= 4}
print()
print("| 100 MB page, ms | UTF-8 | Windows-1252 | UTF-16LE without mark | EUC-KR declared |")
print("|---|---:|---:|---:|---:|")
for fn, label in (("decode", "decode"), ("encode", "encode"), ("decodeAs", "decode in the encoding chosen (Reopen with Encoding)")):
    print(f"| {label} | " + " | ".join(fmt(enc.get((fn, n))) for n in ("UTF-8", "Windows-1252", "UTF-16LE without mark", "EUC-KR declared")) + " |")
PY

echo
"$build/bench/bench_RecoveryJournal"
