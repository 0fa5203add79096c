#!/usr/bin/env bash
# The scan of bench_e2e through tarnel-headless: a fresh host and data folder
# per size, one upload by bytes, then one timed scan_document_text request
# (the time curl reports from sending the request to the whole answer).
# usage: bench/e2e/host.sh [BUILD_DIR] [--realistic] [pages...]
#   default sizes: 100 1000 3000; the data folder is under $TMPDIR (else /tmp)
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$here/build"
if [[ $# -gt 0 && -d "$1" ]]; then build="$(cd "$1" && pwd)"; shift; fi
realistic=()
sizes=()
for a in "$@"; do
  if [[ "$a" == "--realistic" ]]; then realistic=(--realistic); else sizes+=("$a"); fi
done
[[ ${#sizes[@]} -gt 0 ]] || sizes=(100 1000 3000)

work="$(mktemp -d "${TMPDIR:-/tmp}/tarnel-bench-host.XXXXXX")"
host_pid=""
cleanup() {
  if [[ -n "$host_pid" ]]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

for pages in "${sizes[@]}"; do
  "$build/bench/e2e/bench_e2e" --dump-pages "$pages" "$work/pages.json" "${realistic[@]}"
  rm -rf "$work/data"
  "$build/tarnel-headless" --data-dir "$work/data" >"$work/host.out" 2>"$work/host.err" &
  host_pid=$!
  for _ in $(seq 100); do grep -q '^listening' "$work/host.out" 2>/dev/null && break; sleep 0.05; done
  line="$(head -1 "$work/host.out")"
  port="$(sed -E 's|.*127\.0\.0\.1:([0-9]+)/.*|\1|' <<<"$line")"
  token="$(sed -E 's|.*token=([^ ]+).*|\1|' <<<"$line")"
  call() {  # command, body file -> answer on stdout, seconds on fd 3
    curl -s -o "$work/answer" -w '%{time_total}' -H "X-Tarnel-Token: $token" -H 'Content-Type: application/json' \
      --data-binary "@$2" "http://127.0.0.1:$port/invoke/$1"
  }
  # A stand-in PDF: its header and about 3 KB per page.
  { printf '{"filename":"bench.pdf","data":"'; { printf '%%PDF-1.5\n'; head -c $((pages * 3000)) /dev/zero | tr '\0' x; printf '\n%%%%EOF\n'; } | base64 -w0; printf '"}'; } >"$work/upload.json"
  # The first scan of a process also builds the patterns: a one-page
  # document takes that before the timed scan.
  call upload_document_bytes "$work/upload.json" >/dev/null
  id="$(sed -E 's|.*"value":"([^"]+)".*|\1|' "$work/answer")"
  printf '{"id":"%s","pages":["warm up ana@example.com"]}' "$id" >"$work/warm.json"
  call scan_document_text "$work/warm.json" >/dev/null
  call upload_document_bytes "$work/upload.json" >/dev/null
  id="$(sed -E 's|.*"value":"([^"]+)".*|\1|' "$work/answer")"
  { printf '{"id":"%s","pages":' "$id"; cat "$work/pages.json"; printf '}'; } >"$work/scan.json"
  seconds="$(call scan_document_text "$work/scan.json")"
  if ! grep -q '"ok":true' "$work/answer"; then echo "scan failed: $(cat "$work/answer")" >&2; exit 1; fi
  findings="$(sed -E 's|.*"value":([0-9]+).*|\1|' "$work/answer")"
  awk -v p="$pages" -v f="$findings" -v s="$seconds" \
    'BEGIN { printf "host pages=%d findings=%d (%.1f a page) scan=%.3fs (%.0f pages/s)\n", p, f, f / p, s, p / s }'
  kill "$host_pid"; wait "$host_pid" 2>/dev/null || true; host_pid=""
done
