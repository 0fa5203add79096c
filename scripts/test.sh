#!/usr/bin/env bash
# Runs every test suite: the native ones through ctest, then each further
# suite of scripts/test.d/ (UI units, end-to-end, window tests) in name order.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
cd "$here"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
if [[ -d scripts/test.d ]]; then
  for s in scripts/test.d/*.sh; do
    [[ -e "$s" ]] || continue
    echo "== $(basename "$s")"
    bash "$s" "$build"
  done
fi
