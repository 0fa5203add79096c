#!/usr/bin/env bash
# PDF writers side by side, whole processes timed by /usr/bin/time:
#   flattened writer vs img2pdf on the same 300 JPEG pages (wall time, peak RSS)
#   overlay export of a 1,000-page PDF vs a plain `qpdf in.pdf out.pdf`
# usage: bench/pdf/run.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
out="$here/bench/out/pdf"
mkdir -p "$out/jpeg"

cmake --build "$build" --target bench_pdf >/dev/null
bin="$build/bench/pdf/bench_pdf"

if [[ ! -f "$out/jpeg/page-299.jpg" ]]; then
  # Letter pages at 144 dpi with text-like strokes, about what a rendered
  # document page encodes to.
  /usr/bin/python3 - "$out/jpeg" <<'PY'
import random, sys
from PIL import Image, ImageDraw
rng = random.Random(3)
for i in range(300):
    im = Image.new("RGB", (1224, 1584), (255, 255, 255))
    d = ImageDraw.Draw(im)
    for y in range(120, 1480, 28):
        x = 110
        while x < 1100:
            w = rng.randint(20, 90)
            d.rectangle([x, y, x + w, y + 14], fill=(rng.randint(0, 60),) * 3)
            x += w + rng.randint(8, 16)
    d.rectangle([300, 400, 520, 420], fill=(0, 0, 0))
    im.save(f"{sys.argv[1]}/page-{i:03d}.jpg", quality=85)
PY
fi
[[ -f "$out/in-1000.pdf" ]] || "$bin" make 1000 "$out/in-1000.pdf"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }

jpeg_mb=$(du -cb "$out"/jpeg/*.jpg | tail -1 | awk '{printf "%.1f", $1/1e6}')
measure() {  # label, command... : the best wall time of 9 runs
  local label="$1"; shift
  local best="" kib=0 secs k t0
  for _ in 1 2 3 4 5 6 7 8 9; do
    t0=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$out/time.txt" "$@" >"$out/stdout.txt"
    secs=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN{print b-a}')
    read -r k <"$out/time.txt"
    if [[ -z "$best" ]] || awk -v a="$secs" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$secs; fi
    (( k > kib )) && kib=$k
  done
  awk -v l="$label" -v s="$best" -v k="$kib" 'BEGIN{printf "  %-34s %7.3f s  %8.1f MB peak\n", l, s, k/1024}'
  sed 's/^/      /' "$out/stdout.txt"
}

echo "Flattened writer, 300 JPEG pages ($jpeg_mb MB of JPEG)"
measure "ours (read JPEGs + write)" "$bin" flat "$out/jpeg" "$out/flat-ours.pdf"
measure "img2pdf" img2pdf --pagesize Letter -o "$out/flat-img2pdf.pdf" "$out"/jpeg/*.jpg
qpdf --check "$out/flat-ours.pdf" >/dev/null && echo "  (ours passes qpdf --check)"

echo "Overlay export, 1,000 pages ($(du -b "$out/in-1000.pdf" | awk '{printf "%.1f", $1/1e6}') MB)"
measure "qpdf in.pdf out.pdf" qpdf "$out/in-1000.pdf" "$out/qpdf-rewrite.pdf"
measure "ours, black boxes" "$bin" overlay "$out/in-1000.pdf" "$out/overlay-black.pdf"
measure "ours, labels" "$bin" overlay "$out/in-1000.pdf" "$out/overlay-label.pdf" label
