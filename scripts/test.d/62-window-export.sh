#!/usr/bin/env bash
# The export road in the real window under Xvfb: upload a generated letter,
# then a six-page report whose pages differ, through the file dialog, scan,
# "Approve All", "Export Clean" (flattened in WebKitGTK), then check the
# exported PDF by its content (no text, one image per page, dark over every
# approved finding, each page its own source page and no two images alike);
# then a 30-page report, drawn in page workers and on the page, each page's
# JPEG sent ahead of the call, checked the same way;
# then two letters whose lines are one text item each (an office suite's
# output, our writer's kerned and justified lines in an embedded TrueType
# font), each approved word dark and the rest of its line readable; then a
# letterhead with spaced characters and lines set close (11 on 12.6, 7 pt
# solid), no other word darkened; then two filled forms with notes (ours,
# and an office suite's), every field and note holding a text approved on
# another page covered, the rest readable.
# Screenshots and the exported files stay in BUILD/window-export/. Prints "N passed, N failed".
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build}"
[[ "$build" = /* ]] || build="$here/$build"
for tool in "$build/tarnel" "$build/tarnel_screenshot"; do
  [[ -x "$tool" ]] || { echo "window export: $tool missing"; exit 1; }
done
for cmd in xvfb-run xdotool python3 pdftoppm pdfimages pdftotext node; do
  command -v "$cmd" >/dev/null || { echo "window export: $cmd missing"; exit 1; }
done
"$here/scripts/build-ui.sh"
cd "$here/ui"
timeout 720 xvfb-run -a -s "-screen 0 1400x900x24" node e2e/window-export.mjs "$build" "$build/window-export"
