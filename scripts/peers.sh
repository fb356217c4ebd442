#!/usr/bin/env bash
# Times whole processes against other editors on the same generated pages: each starts under Xvfb with the
# file; the time runs until its window is shown and the process is idle; the peak resident size comes
# from /proc. Prints a Markdown table. Usage: scripts/peers.sh [--repeat N]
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
# Quillery first: the last row compares it with the fastest of the others. The accessibility bus is left
# out for every editor alike.
NO_AT_BRIDGE=1 dbus-run-session -- python3 "$root/scripts/peers.py" "$@" \
    --editor "Quillery=$build/bench/quillery_open" \
    --editor "bare QPlainTextEdit=$build/bench/naive_editor" \
    --editor "FeatherPad=featherpad" \
    --editor "KWrite=kwrite" \
    --editor "Geany=geany -i" \
    "${files[@]}"
