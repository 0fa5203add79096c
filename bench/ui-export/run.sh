#!/usr/bin/env bash
# Flattened export of a 300-page PDF through the interface beside pdftoppm + img2pdf.
# Usage: bench/ui-export/run.sh [BUILD_DIR] [PAGES]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build}"
[[ "$build" = /* ]] || build="$here/$build"
"$here/scripts/build-ui.sh"
node "$here/bench/ui-export/run.mjs" "$build" "${2:-300}"
