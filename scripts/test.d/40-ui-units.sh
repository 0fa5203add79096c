#!/usr/bin/env bash
# Unit tests of the UI's own code (vitest over jsdom).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
"$here/scripts/build-ui.sh"
cd "$here/ui"
CI=1 npx vitest run --reporter=default
