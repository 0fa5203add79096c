#!/usr/bin/env bash
# The real window under Xvfb: `tarnel` on a fresh data directory shows the
# interface's upload screen, whose drop subscription reaches the core and
# whose self-hosted fonts load; a screenshot of it is kept in
# BUILD/window-test/. Then a start over a data
# directory whose tarnel.db is not a database must end with code 101 and
# the database message; and the backend runs its own page of checks
# (tarnel_backend_check). Prints "N passed, N failed".
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-build}"
[[ "$build" = /* ]] || build="$here/$build"
app="$build/tarnel"
shot_tool="$build/tarnel_screenshot"
out="$build/window-test"
if [[ ! -x "$app" || ! -x "$shot_tool" || ! -x "$build/tarnel_backend_check" ]] || ! command -v xvfb-run >/dev/null; then
  echo "window: tarnel, tarnel_screenshot, tarnel_backend_check or xvfb-run missing"
  exit 1
fi
rm -rf "$out" && mkdir -p "$out"
# No session bus under Xvfb: GTK's settings stay in memory.
export GSETTINGS_BACKEND=memory
passed=0 failed=0
check() {  # name, then the command that must succeed
  local name="$1"; shift
  if "$@"; then passed=$((passed + 1)); echo "  ok   $name"
  else failed=$((failed + 1)); echo "  FAIL $name"; fi
}

# 1. The interface comes up and reaches the core.
cat > "$out/session.sh" <<'INNER'
set -u
out="$1" app="$2" shot_tool="$3"
"$app" > "$out/stdout.log" 2> "$out/stderr.log" &
pid=$!
for _ in $(seq 1 60); do
  cat "$out/stdout.log" "$out/stderr.log" 2>/dev/null | grep -q "\[Tarnel\] upload screen ready" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
# Give the compositor time to paint the page before the picture.
sleep 2
"$shot_tool" "$out/window.png"
kill -0 "$pid" 2>/dev/null && echo alive > "$out/alive"
kill -TERM "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
INNER
XDG_DATA_HOME="$out/data" XDG_CACHE_HOME="$out/cache" timeout 60 \
  xvfb-run -a -s "-screen 0 1400x900x24" bash "$out/session.sh" "$out" "$app" "$shot_tool"
check "window stays up while the page loads" test -f "$out/alive"
# WebKit writes the page's console to either stream.
check "upload screen shown, its drop subscription answered by the core" \
  grep -q "\[Tarnel\] upload screen ready" "$out/stdout.log" "$out/stderr.log"
# The line names the faces the page has loaded: the self-hosted Inter.
check "self-hosted fonts loaded in the window" \
  grep -qE "\[Tarnel\] upload screen ready; fonts loaded: .*Inter (400|500|700)" "$out/stdout.log" "$out/stderr.log"
check "no script errors in the window" \
  bash -c '! grep -qiE "(TypeError|ReferenceError|SyntaxError|securitypolicyviolation|Refused to)" "$0" "$1"' "$out/stdout.log" "$out/stderr.log"
check "data directory and database created" test -f "$out/data/com.tarnel.app/tarnel.db"
check "local storage kept under the data directory" test -d "$out/data/com.tarnel.app/webview"
check "screenshot taken" test -s "$out/window.png"

# 2. A tarnel.db that is not a database ends the start-up.
mkdir -p "$out/bad/com.tarnel.app"
echo "not a database" > "$out/bad/com.tarnel.app/tarnel.db"
XDG_DATA_HOME="$out/bad" XDG_CACHE_HOME="$out/cache" timeout 60 \
  xvfb-run -a -s "-screen 0 1400x900x24" "$app" > /dev/null 2> "$out/bad.stderr"
code=$?
check "broken database: exit code 101 (got $code)" test "$code" = 101
check "broken database: message" grep -q "^Failed to initialize database: " "$out/bad.stderr"

# 3. The backend driven by a page of its own: event order, refusals,
# content types, the policy in page and worker, navigation.
# Run twice on one data directory: the second run must find what the first
# wrote to local storage.
backend="$build/tarnel_backend_check"
for run in 0 1; do
  XDG_DATA_HOME="$out/backend-data" XDG_CACHE_HOME="$out/cache" timeout 90 \
    xvfb-run -a -s "-screen 0 1400x900x24" "$backend" "$run" > "$out/backend-$run.log" 2> "$out/backend-$run.stderr"
  code=$?
  grep -E "^  FAIL" "$out/backend-$run.log"
  check "backend page checks, run $((run + 1)) (exit $code)" test "$code" = 0
done

echo "window: screenshot in $out/window.png"
echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
