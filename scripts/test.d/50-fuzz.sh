#!/usr/bin/env bash
# Fuzzes the ZIP reader, the XML tokenizer, the DOCX search (against its
# plain model), the whole DOCX export with its read-back, and the page
# image lift for a bounded time each, in a build of its own (clang,
# sanitizers, libFuzzer).
# Fails on any crash.
# Argument: the main build directory; this one lives beside it with "-fuzz".
# TARNEL_FUZZ_SECONDS sets the time per target (default 30).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build}"
[[ "$build" = /* ]] || build="$here/$build"
fuzz_build="$build-fuzz"
seconds="${TARNEL_FUZZ_SECONDS:-30}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

cmake -S "$here" -B "$fuzz_build" -G Ninja \
  -DTARNEL_FUZZ=ON -DTARNEL_BENCH=OFF -DTARNEL_SANITIZE=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$fuzz_build" -j "$(nproc)" --target fuzz_zip_reader fuzz_xml_tokenizer fuzz_docx_search fuzz_docx_export fuzz_page_image_lift

for target in zip_reader:zip xml_tokenizer:xml docx_search:search docx_export:docx page_image_lift:json; do
  name="${target%%:*}"
  seeds="$here/tests/fuzz/seeds/${target##*:}"
  corpus="$(mktemp -d)"
  echo "fuzz_$name: ${seconds} s"
  # A crash, a leak or a sanitizer report ends the run with a non-zero status.
  (cd "$corpus" && "$fuzz_build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=65536 \
      -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "$corpus" "$seeds" 2>"$corpus/log.txt") || {
    tail -n 60 "$corpus/log.txt"
    echo "fuzz_$name: failed (artifacts in $corpus)"
    exit 1
  }
  grep -E '^stat::number_of_executed_units' "$corpus/log.txt" || true
  rm -rf "$corpus"
done
