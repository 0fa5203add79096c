#!/usr/bin/env bash
# Flattened export in turn through the command line, headless Chromium and
# the window under Xvfb (pairs.mjs). Usage: bench/ui-export/pairs.sh [BUILD_DIR] [--runs N] [PAGES...]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build}"
[[ "$build" = /* ]] || build="$here/$build"
shift || true
for cmd in xvfb-run xdotool pdftoppm img2pdf node; do
  command -v "$cmd" >/dev/null || { echo "export pairs: $cmd missing"; exit 1; }
done
"$here/scripts/build-ui.sh"
exec xvfb-run -a -s "-screen 0 1400x900x24" node "$here/bench/ui-export/pairs.mjs" "$build" "$@"
