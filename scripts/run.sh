#!/usr/bin/env bash
# Starts the application: the window when there is a display, else the
# loopback host on the default data directory, with the address (and its
# token) to open in a browser.
set -euo pipefail
build="${1:-build}"
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x "$build/tarnel" ]]; then
  exec "$build/tarnel"
fi
if [[ ! -x "$build/tarnel-headless" ]]; then
  echo "run: $build/tarnel-headless is not built" >&2
  exit 1
fi
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/com.tarnel.app"
echo "No display: starting the loopback host on $data_dir (Ctrl-C stops it)."
"$build/tarnel-headless" --data-dir "$data_dir" | while IFS= read -r line; do
  echo "$line"
  if [[ "$line" =~ ^listening\ (http://[^ ]+)\ token=([^ ]+)$ ]]; then
    echo "Open ${BASH_REMATCH[1]}?token=${BASH_REMATCH[2]} in a browser."
  fi
done
