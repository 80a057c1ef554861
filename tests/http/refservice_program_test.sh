#!/usr/bin/env bash
# The refservice program as the simulator starts it: --port 0, the port as the
# first line of standard output, the version file and a 404 over plain TCP,
# stopped by SIGTERM.
set -euo pipefail
program=$1
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$program" --port 0 --db "$work/service.db" --version 0.40.1461 >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
port=$(head -n1 "$work/out")
[[ "$port" =~ ^[0-9]+$ ]] || { echo "first line is not a port: '$port'"; cat "$work/err"; exit 1; }

ask() {
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET /%s HTTP/1.0\nHost: 127.0.0.1\n\n' "$1" >&3
  cat <&3
  exec 3<&-
}

reply=$(ask plugin/data/gravelrunner.ver)
expected=$'HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\n0.40.1461'
[ "$reply" = "$expected" ] || { echo "version file reply: $(printf %q "$reply")"; exit 1; }

reply=$(ask no/such/file)
[ "${reply%%$'\r'*}" = "HTTP/1.0 404 Not Found" ] || { echo "404 reply: $(printf %q "$reply")"; exit 1; }

[ -f "$work/service.db" ] || { echo "no database file"; exit 1; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 0 ] || { echo "exit status $status after SIGTERM"; exit 1; }
echo "refservice program: version file, 404, database and SIGTERM as expected"
