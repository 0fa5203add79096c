#!/usr/bin/env bash
# Starts the application: the window when there is a display, else the
# loopback host, whose address (with its token) is printed to open in a browser.
set -euo pipefail
build="${1:-build}"
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x "$build/tarnel" ]]; then
  exec "$build/tarnel"
elif [[ -x "$build/tarnel-headless" ]]; then
  exec "$build/tarnel-headless" --data-dir "${XDG_DATA_HOME:-$HOME/.local/share}/com.tarnel.app"
else
  echo "Built everything in $build; the application itself is not built yet."
fi
