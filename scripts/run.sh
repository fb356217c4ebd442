#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Quillery and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build-run" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DQUILLERY_BENCHMARKS=OFF
cmake --build "$root/build-run" --target quillery
exec "$root/build-run/src/quillery" "$@"
