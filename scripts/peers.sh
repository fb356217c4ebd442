#!/usr/bin/env bash
# Times whole processes against other editors on the same generated pages under Xvfb and openbox, every
# window maximised: each editor gets an untimed warm-up per page, then the runs go round the editors. A run
# takes the time until the editor's window is shown and the process is idle, the peak resident size, and
# the time from a key press to the repaint of the text (X DAMAGE). Prints Markdown tables.
# Usage: scripts/peers.sh [--repeat N] [--keys N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
"$root/scripts/install-bench-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQUILLERY_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target quillery_open naive_editor bench_makefiles >&2

data=$(mktemp -d "${TMPDIR:-/tmp}/quillery-peers.XXXXXX")
trap 'rm -rf "$data"' EXIT
"$build/bench/bench_makefiles" "$data" >/dev/null
files=("$data/page-1MB.html" "$data/page-10MB.html" "$data/page-100MB.html" "$data/oneline-2MB.html")

dpkg-query -W -f='${Package} ${Version}\n' featherpad kwrite geany >&2
# Debian's Python, which has python3-xlib. The bare QPlainTextEdit is the floor of any editor built on it,
# shown but never compared with. The accessibility bus is left out for every editor alike.
NO_AT_BRIDGE=1 dbus-run-session -- /usr/bin/python3 "$root/scripts/peers.py" "$@" \
    --ours "Quillery=$build/bench/quillery_open" \
    --peer "FeatherPad=featherpad" \
    --peer "KWrite=kwrite" \
    --peer "Geany=geany -i" \
    --floor "bare QPlainTextEdit=$build/bench/naive_editor" \
    "${files[@]}"
