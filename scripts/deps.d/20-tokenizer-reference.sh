#!/usr/bin/env bash
# Installs the reference tokenizer (the `tokenizers` npm package, a test-only
# dependency) that the tokenizer tests and benchmark compare against.
# Quiet and quick when node_modules already matches the lock file.
set -euo pipefail

here="$(cd "$(dirname "$0")/../.." && pwd)"
dir="$here/tests/tokenizer/reference"

if ! command -v npm >/dev/null 2>&1; then
  echo "tokenizer-reference: npm not found; the reference comparison tests will be skipped" >&2
  exit 0
fi

stamp="$dir/node_modules/.package-lock.json"
if [[ -f "$stamp" && -d "$dir/node_modules/tokenizers" && ! "$dir/package-lock.json" -nt "$stamp" ]]; then
  exit 0
fi

echo "tokenizer-reference: installing the reference tokenizer package"
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
