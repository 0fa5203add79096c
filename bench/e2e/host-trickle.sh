#!/usr/bin/env bash
# Trickling clients against tarnel-headless: N connections each send a
# chunked request body one byte every 2 s and never end it. Reports how long
# a plain llm_status call (retried every 100 ms while it is refused) takes to
# be answered 200 (giving up after 120 s), and when and how the trickling
# clients are answered (each gives up after 600 s).
# usage: bench/e2e/host-trickle.sh [BUILD_DIR] [N]   (default N: 130)
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$here/build"
if [[ $# -gt 0 && -d "$1" ]]; then build="$(cd "$1" && pwd)"; shift; fi
clients="${1:-130}"

source "$here/bench/e2e/host-lib.sh"
start_host "$work/data"

python3 - "$port" "$token" "$clients" <<'PY'
import socket, sys, threading, time
port, token, n = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
head = (f"POST /invoke/get_document HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Tarnel-Token: {token}\r\n"
        "Transfer-Encoding: chunked\r\n\r\nf9\r\n").encode()
start = time.monotonic()
answers = []
lock = threading.Lock()

def trickle():
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(head)
    s.settimeout(0.05)
    got = b""
    while time.monotonic() - start < 600:
        try:
            data = s.recv(4096)
            if not data:
                break
            got += data
        except socket.timeout:
            pass
        except OSError:
            break
        try:
            s.send(b"x")
        except OSError:
            break
        time.sleep(2)
    with lock:
        answers.append((time.monotonic() - start, got.split(b"\r\n", 1)[0].decode(errors="replace")))

threads = [threading.Thread(target=trickle, daemon=True) for _ in range(n)]
for t in threads:
    t.start()
time.sleep(0.5)

def status_call():
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall((f"POST /invoke/llm_status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Tarnel-Token: {token}\r\n"
               "Content-Length: 2\r\nConnection: close\r\n\r\n{}").encode())
    s.settimeout(60)
    line = s.recv(4096).split(b"\r\n", 1)[0]
    s.close()
    return line

asked = time.monotonic()
tries = 0
while True:
    tries += 1
    try:
        line = status_call()
    except OSError:
        line = b""
    if line.startswith(b"HTTP/1.1 200") or time.monotonic() - asked > 120:
        break
    time.sleep(0.1)
if line.startswith(b"HTTP/1.1 200"):
    print(f"{n} trickling clients: llm_status answered 200 after {time.monotonic() - asked:.2f} s ({tries} tries)", flush=True)
else:
    print(f"{n} trickling clients: llm_status not answered 200 within 120 s ({tries} tries)", flush=True)
for t in threads:
    t.join()
answers.sort()
kinds = {}
for when, line in answers:
    kinds.setdefault(line or "(closed)", []).append(when)
for line, times in kinds.items():
    print(f"  {len(times)} answered {line!r} after {min(times):.1f}-{max(times):.1f} s")
PY
