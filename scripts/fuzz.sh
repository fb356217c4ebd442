#!/usr/bin/env bash
# Builds the document file format fuzzer (clang + libFuzzer) and runs it for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS]   (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
"$root/scripts/install-deps.sh"
cmake -S "$root/fuzz" -B "$root/build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++
cmake --build "$root/build-fuzz"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$root/build-fuzz/document_file_fuzz" -max_total_time="$seconds" -print_final_stats=1 "$corpus"
