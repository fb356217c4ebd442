#!/usr/bin/env bash
# Installs what only the benchmarks and the peer comparison need (Debian 12), on top of install-deps.sh:
# the peer editors, X tools for the headless runs, and the profilers. Only what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" \
    python3 python3-xlib time xvfb xauth xdotool dbus-x11 \
    featherpad kwrite geany \
    linux-perf valgrind heaptrack
