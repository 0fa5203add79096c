#!/usr/bin/env bash
# Builds the web UI into ui/dist, which the core embeds. Installs the UI's
# packages from the lock file first when they are missing or older than it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here/ui"
stamp=node_modules/.package-lock.json
if [[ ! -f "$stamp" || package-lock.json -nt "$stamp" || package.json -nt "$stamp" ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
# Rebuild only when a source is newer than the last build.
if [[ -f dist/index.html ]] && [[ -z "$(find src index.html vite.config.ts package-lock.json -newer dist/index.html -print -quit)" ]]; then
  exit 0
fi
npm run build --silent
