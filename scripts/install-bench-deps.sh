#!/usr/bin/env bash
# Installs what only the benchmarks and the peer comparison need (Debian 12), on top of install-deps.sh:
# the peer editors, X tools for the headless runs, and the profilers. Only what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

packages=(
    python3 time xvfb xauth xdotool dbus-x11
    featherpad kwrite geany
    linux-perf valgrind heaptrack
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
