#!/usr/bin/env bash
# Start-up over a data folder with a large database (default 700 MB of page
# text in documents of 1,000 pages), each start a fresh process: wall time
# and peak resident size from /usr/bin/time -v, three first starts (the
# sweep runs) and a second instance started while another holds the folder
# (no sweep).
# usage: bench/startup/run.sh [BUILD_DIR] [MB] [PAGES_PER_DOCUMENT]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
mb="${2:-700}"
pages="${3:-1000}"
out="$here/bench/out/startup"
dir="$out/data-$mb-$pages"
mkdir -p "$out"

cmake --build "$build" --target bench_startup >/dev/null
bin="$build/bench/startup/bench_startup"
if [[ ! -f "$dir/.built" ]]; then
  rm -rf "$dir"
  "$bin" build "$dir" "$mb" "$pages"
  touch "$dir/.built"
fi
echo "database: $(du -h "$dir/tarnel.db" | cut -f1), page files: $(ls "$dir/text" | wc -l)"

measure() {
  /usr/bin/time -v "$bin" start "$dir" 2>"$out/time.txt" | sed "s/^/$1 /"
  grep -E "Maximum resident set size" "$out/time.txt" | sed "s/^\s*/$1 /"
}
for run in 1 2 3; do measure "sweep[$run]"; done
# Another instance holds the folder open (tarnel.lock shared) meanwhile.
export -f measure
export out bin dir
"$bin" hold "$dir" bash -c 'measure second'
