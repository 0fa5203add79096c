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

source "$here/bench/e2e/host-lib.sh"

for pages in "${sizes[@]}"; do
  "$build/bench/e2e/bench_e2e" --dump-pages "$pages" "$work/pages.json" "${realistic[@]}"
  rm -rf "$work/data"
  start_host "$work/data"
  # A stand-in PDF that opens: its pages, each with about 3 KB of content (the
  # scan reads the page texts of the request, not the file).
  python3 - "$pages" "$work/bench.pdf" <<'PY'
import sys
n, out = int(sys.argv[1]), sys.argv[2]
body = b"BT /F1 10 Tf 54 750 Td (" + b"x" * 2900 + b") Tj ET"
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Count %d /Kids [%s] >>" % (n, b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(n))),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
for i in range(n):
    objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (5 + 2 * i))
    objs.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(body), body))
pdf, offsets = bytearray(b"%PDF-1.5\n"), []
for k, o in enumerate(objs, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n%s\nendobj\n" % (k, o)
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(out, "wb").write(pdf)
PY
  { printf '{"filename":"bench.pdf","data":"'; base64 -w0 "$work/bench.pdf"; printf '"}'; } >"$work/upload.json"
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
  stop_host
done
