#!/usr/bin/env bash
# The review pane in the real window under Xvfb: a generated letter is opened
# through the upload screen's file dialog, its page is rendered by WebKitGTK,
# its text extracted (lines kept apart) and scanned, and the screenshot shows
# the page with a box over each finding. Screenshot and logs stay in
# BUILD/window-viewer/. Prints "N passed, N failed".
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build}"
[[ "$build" = /* ]] || build="$here/$build"
out="$build/window-viewer"
for tool in "$build/tarnel" "$build/tarnel_screenshot"; do
  [[ -x "$tool" ]] || { echo "window viewer: $tool missing"; exit 1; }
done
for cmd in xvfb-run xdotool python3 node; do
  command -v "$cmd" >/dev/null || { echo "window viewer: $cmd missing"; exit 1; }
done
rm -rf "$out" && mkdir -p "$out/home"
# GTK's settings from a key file of the test's own: the file dialog opens in
# the working directory, where only the letter lies.
export GSETTINGS_BACKEND=keyfile
mkdir -p "$out/config/glib-2.0/settings"
printf '[org/gtk/settings/file-chooser]\nstartup-mode=%s\n' "'cwd'" > "$out/config/glib-2.0/settings/keyfile"
passed=0 failed=0
check() {  # name, then the command that must succeed
  local name="$1"; shift
  if "$@"; then passed=$((passed + 1)); echo "  ok   $name"
  else failed=$((failed + 1)); echo "  FAIL $name"; fi
}

# The same e-mail on two lines; a name at a line end before a word on the next.
(cd "$here/ui" && node --input-type=module -e '
import { writeFileSync } from "node:fs";
import { makePdf } from "./e2e/viewer-fixtures.mjs";
writeFileSync(process.argv[1], makePdf([{ lines: [
  { text: "Mail ann.lee@example.com today", x: 72, y: 700 },
  { text: "or write to ann.lee@example.com again.", x: 72, y: 680 },
  { text: "Invoice for Maria Garcia", x: 72, y: 660 },
  { text: "please pay today", x: 72, y: 640 },
] }]));' "$out/home/letter.pdf")

cat > "$out/session.sh" <<'INNER'
set -u
out="$1" app="$2" shot_tool="$3"
logs() { cat "$out/stdout.log" "$out/stderr.log" 2>/dev/null; }
"$app" > "$out/stdout.log" 2> "$out/stderr.log" &
pid=$!
for _ in $(seq 1 60); do
  logs | grep -q "\[Tarnel\] upload screen ready" && break
  kill -0 "$pid" 2>/dev/null || exit 0
  sleep 0.5
done
wid=$(xdotool search --sync --onlyvisible --name '^Tarnel$' | head -1)
# The drop area fills the middle of the upload screen; a click opens the dialog.
xdotool mousemove --window "$wid" 672 400 click 1
dialog=$(timeout 20 xdotool search --sync --onlyvisible --name '^Open File$' | head -1)
[[ -n "$dialog" ]] || { echo "no file dialog" > "$out/failure"; kill -TERM "$pid"; exit 0; }
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
sleep 0.5
# The location field first, then the path into it, whole.
xdotool key --window "$dialog" ctrl+l
sleep 0.5
xdotool key --window "$dialog" ctrl+a
# Completing the typed name can only give the name itself.
xdotool type --delay 40 "letter.pdf"
sleep 0.5
xdotool key Return
for _ in $(seq 1 120); do
  logs | grep -q "\[Tarnel\] PII scan complete:" && break
  sleep 0.5
done
# The findings and the record are fetched again, then the page is painted
# (which takes seconds on a busy machine).
sleep 10
"$shot_tool" "$out/viewer.png"
kill -0 "$pid" 2>/dev/null && echo alive > "$out/alive"
kill -TERM "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
INNER
(cd "$out/home" && HOME="$out/home" XDG_DATA_HOME="$out/data" XDG_CACHE_HOME="$out/cache" XDG_CONFIG_HOME="$out/config" timeout 120 \
  xvfb-run -a -s "-screen 0 1400x900x24" bash "$out/session.sh" "$out" "$build/tarnel" "$build/tarnel_screenshot")

logs=("$out/stdout.log" "$out/stderr.log")
check "window stays up through the opening" test -f "$out/alive"
check "the letter is opened through the file dialog" test ! -f "$out/failure"
check "text extracted and scanned: 3 findings" grep -q "\[Tarnel\] PII scan complete: 3 entities found" "${logs[@]}"
text="$(cat "$out"/data/com.tarnel.app/text/*_0.txt 2>/dev/null)"
check "the page text keeps its lines apart" test "$text" = $'Mail ann.lee@example.com today\nor write to ann.lee@example.com again.\nInvoice for Maria Garcia\nplease pay today'
check "no script errors in the window" \
  bash -c '! grep -qiE "(TypeError|ReferenceError|SyntaxError|securitypolicyviolation|Refused to|Render failed|Failed to load document)" "$0" "$1"' "${logs[@]}"
# The boxes: the pending fill of a name or e-mail (#3B82F6 at 0x30 over white)
# inside each item's rectangle on the page at scale 1.5, nowhere else below it.
check "the screenshot shows the page with a box over each finding" python3 - "$out/viewer.png" <<'PY'
import struct, sys, zlib
def png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, w = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and ctype in (2, 6)
            bpp = 3 if ctype == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, rows, prev, stride = zlib.decompress(idat), [], bytearray(w * bpp), w * bpp
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
        prev = line
    return rows
img = png(sys.argv[1])
tint = lambda p: abs(p[0] - 218) <= 12 and abs(p[1] - 231) <= 12 and p[2] >= 240
# Rows of tinted pixels, grouped into bands.
tinted = [y for y, row in enumerate(img) if sum(tint(p) for p in row) > 40]
bands = []
for y in tinted:
    if bands and y - bands[-1][1] <= 2: bands[-1][1] = y
    else: bands.append([y, y])
print("tinted bands:", bands)
# Three boxes (two e-mail lines, the name's line), each about 20 px high
# (the font's ascent and descent on the 12-unit line, at 1.5), 30 px apart
# (20 units); the fourth line has none.
assert len(bands) == 3, bands
assert all(16 <= b - a + 1 <= 26 for a, b in bands), bands
assert all(27 <= bands[i + 1][0] - bands[i][0] <= 33 for i in range(2)), bands
PY
echo "window viewer: screenshot in $out/viewer.png"
echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
