#!/usr/bin/env bash
# End-to-end: the embedded UI from tarnel-headless in Debian's headless
# Chromium (playwright-core; no browser is downloaded).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build}"
[[ "$build" = /* ]] || build="$here/$build"
"$here/scripts/build-ui.sh"
cd "$here/ui"
timeout 900 node e2e/run.mjs "$build"
