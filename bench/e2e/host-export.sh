#!/usr/bin/env bash
# The flattened export through tarnel-headless, request reading included: a
# fresh host and data folder, one uploaded PDF, then timed export_clean_flat
# requests of PAGES page images (the time curl reports from sending the body
# to the whole answer). The page image is the e2e letter's first page as a
# JPEG of about 330 KB, so 300 pages make a request of about 130 MB.
# usage: bench/e2e/host-export.sh [BUILD_DIR] [PAGES] [RUNS]
#   defaults: 300 pages, 5 runs; prints each run and the median
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$here/build"
if [[ $# -gt 0 && -d "$1" ]]; then build="$(cd "$1" && pwd)"; shift; fi
pages="${1:-300}"
runs="${2:-5}"

source "$here/bench/e2e/host-lib.sh"

letter="$here/ui/e2e/fixtures/office-letter.pdf"
pdftoppm -r 270 -f 1 -l 1 -singlefile -jpeg -jpegopt quality=92 "$letter" "$work/page"
base64 -w0 "$work/page.jpg" >"$work/page.b64"
{
  printf '{"id":"ID","pages":['
  for ((i = 0; i < pages; i++)); do
    ((i == 0)) || printf ','
    printf '{"jpegBase64":"'
    cat "$work/page.b64"
    printf '","width":2295,"height":2970,"pageWidth":612,"pageHeight":792}'
  done
  printf ']}'
} >"$work/pages.json"

start_host "$work/data"
printf '{"filePath":"%s","pageCount":3}' "$letter" >"$work/upload.json"
call upload_document "$work/upload.json" >/dev/null
id="$(sed -E 's|.*"value":"([^"]+)".*|\1|' "$work/answer")"
sed -i "s/\"ID\"/\"$id\"/" "$work/pages.json"

body_mb="$(du -b "$work/pages.json" | awk '{printf "%.1f", $1 / 1e6}')"
jpeg_kb="$(du -b "$work/page.jpg" | awk '{printf "%.0f", $1 / 1e3}')"
times=()
for ((r = 1; r <= runs; r++)); do
  seconds="$(call export_clean_flat "$work/pages.json")"
  if ! grep -q '"ok":true' "$work/answer"; then echo "export failed: $(head -c 300 "$work/answer")" >&2; exit 1; fi
  echo "run $r: ${seconds}s"
  times+=("$seconds")
done
median="$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')"
echo "host export pages=$pages jpeg=${jpeg_kb}KB body=${body_mb}MB median=${median}s of $runs"
