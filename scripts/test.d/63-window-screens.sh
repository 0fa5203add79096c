#!/usr/bin/env bash
# History, sensitive-data overview and settings in the real window under
# Xvfb: two scanned documents (stored beforehand through tarnel-headless on
# the same data folder) are listed and summed up, and "Clear All Documents"
# asks through the native dialog, resets the data and starts the page
# afresh. Screenshots and logs stay in BUILD/window-screens/. Prints
# "N passed, N failed".
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build}"
[[ "$build" = /* ]] || build="$here/$build"
out="$build/window-screens"
for tool in "$build/tarnel" "$build/tarnel-headless" "$build/tarnel_screenshot"; do
  [[ -x "$tool" ]] || { echo "window screens: $tool missing"; exit 1; }
done
for cmd in xvfb-run xdotool python3 node; do
  command -v "$cmd" >/dev/null || { echo "window screens: $cmd missing"; exit 1; }
done
rm -rf "$out" && mkdir -p "$out/data/com.tarnel.app"
export GSETTINGS_BACKEND=memory
passed=0 failed=0
check() {  # name, then the command that must succeed
  local name="$1"; shift
  if "$@"; then passed=$((passed + 1)); echo "  ok   $name"
  else failed=$((failed + 1)); echo "  FAIL $name"; fi
}
db="$out/data/com.tarnel.app/tarnel.db"
count() { python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("select count(*) from " + sys.argv[2]).fetchone()[0])' "$db" "$1"; }

(cd "$here/ui" && timeout 60 node --input-type=module -e '
import { spawn } from "node:child_process";
import { textPdf } from "./e2e/pdfdoc.mjs";
const [exe, dir] = process.argv.slice(1);
const host = spawn(exe, ["--data-dir", dir], { stdio: ["ignore", "pipe", "inherit"] });
const line = await new Promise((ok) => host.stdout.on("data", (d) => ok(String(d))));
const [, origin, token] = line.match(/listening (\S+)\/ token=(\w+)/);
const call = async (cmd, body) => (await fetch(`${origin}/invoke/${cmd}`, { method: "POST",
  headers: { "Content-Type": "application/json", "X-Tarnel-Token": token }, body: JSON.stringify(body) })).json();
for (const [name, pages] of [["alpha.pdf", ["Mail jane@example.org, IBAN: DE89370400440532013000"]],
                             ["beta.pdf", ["SSN 123-45-6789, call +1 415 555 0134"]]]) {
  const up = await call("upload_document_bytes", { filename: name, data: textPdf(pages).toString("base64") });
  await call("scan_document_text", { id: up.value, pages });
}
host.kill("SIGTERM");' "$build/tarnel-headless" "$out/data/com.tarnel.app")
check "two documents stored beforehand" test "$(count documents)" = 2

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
eval "$(xdotool getwindowgeometry --shell "$wid")"
# Rail items 40 px apart from the top; settings at the bottom. The pointer
# leaves the rail after each click so no tooltip covers the next item.
nav() {
  xdotool mousemove --window "$wid" 32 "$1" click 1
  xdotool mousemove --window "$wid" 700 500
  sleep 2
}
nav 148; "$shot_tool" "$out/history.png"
nav 204; "$shot_tool" "$out/overview.png"
nav $((HEIGHT - 36))
# To the end of the settings, then the button.
xdotool mousemove --window "$wid" 1100 400 click 1
xdotool key End
sleep 1
"$shot_tool" "$out/settings.png"
before=$(logs | grep -c "\[Tarnel\] upload screen ready")
xdotool mousemove --window "$wid" 516 740 click 1
dialog=$(timeout 20 xdotool search --sync --onlyvisible --name '^Clear all data$' | head -1)
[[ -n "$dialog" ]] || { echo "no confirmation dialog" > "$out/failure"; kill -TERM "$pid"; exit 0; }
sleep 1
"$shot_tool" "$out/confirm.png"
# OK is the right-hand button at the dialog's foot.
eval "$(xdotool getwindowgeometry --shell "$dialog" | sed 's/^/D_/')"
xdotool mousemove $((D_X + D_WIDTH * 3 / 4)) $((D_Y + D_HEIGHT - 16)) click 1
for _ in $(seq 1 40); do
  [[ $(logs | grep -c "\[Tarnel\] upload screen ready") -gt $before ]] && break
  sleep 0.5
done
[[ $(logs | grep -c "\[Tarnel\] upload screen ready") -gt $before ]] && echo yes > "$out/restarted"
sleep 1
kill -0 "$pid" 2>/dev/null && echo alive > "$out/alive"
kill -TERM "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
INNER
XDG_DATA_HOME="$out/data" XDG_CACHE_HOME="$out/cache" timeout 120 \
  xvfb-run -a -s "-screen 0 1400x900x24" bash "$out/session.sh" "$out" "$build/tarnel" "$build/tarnel_screenshot"

check "window stays up through the screens" test -f "$out/alive"
check "Clear All Documents asks through the native dialog" test ! -f "$out/failure"
check "confirmed, the page starts afresh" test -f "$out/restarted"
check "confirmed, no document is left" test "$(count documents)" = 0
check "confirmed, no finding is left" test "$(count entities)" = 0
check "no script errors in the window" \
  bash -c '! grep -qiE "(TypeError|ReferenceError|SyntaxError|RangeError|securitypolicyviolation|Refused to)" "$0" "$1"' "$out/stdout.log" "$out/stderr.log"
for shot in history overview settings confirm; do check "screenshot $shot taken" test -s "$out/$shot.png"; done

echo "window screens: screenshots in $out"
echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
