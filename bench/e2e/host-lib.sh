# Shared by the loopback-host benchmarks (sourced): a work folder removed on
# exit with the host it started, `start_host` to start tarnel-headless on a
# data folder and read its port and token, and `call` to time one request.
# Needs `build` set; sets `work`, `host_pid`, `port` and `token`.

work="$(mktemp -d "${TMPDIR:-/tmp}/tarnel-bench-host.XXXXXX")"
host_pid=""
cleanup() {
  if [[ -n "$host_pid" ]]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

start_host() {  # data folder
  "$build/tarnel-headless" --data-dir "$1" >"$work/host.out" 2>"$work/host.err" &
  host_pid=$!
  for _ in $(seq 100); do grep -q '^listening' "$work/host.out" 2>/dev/null && break; sleep 0.05; done
  local line
  line="$(head -1 "$work/host.out")"
  port="$(sed -E 's|.*127\.0\.0\.1:([0-9]+)/.*|\1|' <<<"$line")"
  token="$(sed -E 's|.*token=([^ ]+).*|\1|' <<<"$line")"
}

stop_host() {
  kill "$host_pid"; wait "$host_pid" 2>/dev/null || true; host_pid=""
}

call() {  # command, body file -> answer in $work/answer, seconds on stdout
  curl -s -o "$work/answer" -w '%{time_total}' -H "X-Tarnel-Token: $token" -H 'Content-Type: application/json' \
    -H 'Expect:' --data-binary "@$2" "http://127.0.0.1:$port/invoke/$1"
}
