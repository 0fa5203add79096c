#!/usr/bin/env bash
# Memory of the window's web process while a long PDF is scrolled, under Xvfb
# (window-memory.mjs). Usage: bench/ui-viewer/window-memory.sh BUILD_DIR [PAGES...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
shift || true
for cmd in xvfb-run xdotool python3 node; do
  command -v "$cmd" >/dev/null || { echo "window memory: $cmd missing"; exit 1; }
done
exec xvfb-run -a -s "-screen 0 1400x900x24" node "$here/window-memory.mjs" "$build" "$@"
