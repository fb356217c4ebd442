#!/usr/bin/env bash
# Builds the fuzzers (clang + libFuzzer) of the document file format, the encodings' round-trip law (against
# ICU's converters called directly, tests/EncodingOracle.h), the text buffer and the HTML lexer and runs them one
# after the other, sharing a bounded time. Usage: scripts/fuzz.sh [SECONDS]   (default 60, in all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
"$root/scripts/install-deps.sh"
cmake -S "$root/fuzz" -B "$root/build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++
cmake --build "$root/build-fuzz"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
fuzzers=(document_file_fuzz encoding_law_fuzz text_buffer_fuzz html_lexer_fuzz)
each=$(( seconds / ${#fuzzers[@]} > 0 ? seconds / ${#fuzzers[@]} : 1 ))
for fuzzer in "${fuzzers[@]}"; do
    mkdir -p "$corpus/$fuzzer"
    dict=()
    [[ -f "$root/fuzz/${fuzzer%_fuzz}.dict" ]] && dict=(-dict="$root/fuzz/${fuzzer%_fuzz}.dict")
    [[ $fuzzer == encoding_law_fuzz ]] && dict=(-dict="$root/fuzz/document_file.dict")
    "$root/build-fuzz/$fuzzer" "${dict[@]}" -max_total_time="$each" -print_final_stats=1 "$corpus/$fuzzer"
done
