#!/bin/sh
# ctest's emulator for the win64-test flavour: wine-run.sh PREFIX PROGRAM ARGS...
# Runs the program under wine64 in a private prefix, made once (wineboot, then
# wait for wineserver) and guarded by a lock when tests start in parallel; crash
# dialogs off; a time-out so a hung Wine fails the test instead of the CI run.
# Without a display (CI) the program gets its own Xvfb: message boxes and
# windows need one under Wine.
set -eu
prefix=$1; shift
WINE64=/usr/lib/wine/wine64
[ -x "$WINE64" ] || WINE64=$(command -v wine64 || true)
if [ -z "$WINE64" ] || ! command -v wineserver >/dev/null 2>&1; then
  echo "wine-run: wine64 is not installed; run tools/bootstrap as root" >&2
  exit 1
fi
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.grn-ready" ]; then
    timeout -k 10 300 "$WINE64" wineboot --init >/dev/null 2>&1 || { echo "wine-run: wineboot failed or hung" >&2; exit 1; }
    timeout -k 10 120 wineserver -w || true
    timeout -k 10 120 "$WINE64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
    timeout -k 10 120 wineserver -w || true
    touch "$prefix/.grn-ready"
  fi
) 9>"$prefix.lock"
# --warm-up: start a persistent wineserver and Wine's own services once, so
# that the tests that follow do not all start them at the same moment.
if [ "${1:-}" = "--warm-up" ]; then
  shift
  timeout -k 10 60 wineserver -p || true
  timeout -k 10 300 "$WINE64" wineboot >/dev/null 2>&1 || { echo "wine-run: Wine does not start" >&2; exit 1; }
  # Then a program that opens a socket and a window, when one is given.
  if [ $# -gt 0 ]; then
    if [ -z "${DISPLAY:-}" ]; then set -- xvfb-run -a "$WINE64" "$@"; else set -- "$WINE64" "$@"; fi
    timeout -k 10 300 "$@" >/dev/null 2>&1 || { echo "wine-run: the warm-up program failed or hung" >&2; exit 1; }
  fi
  exit 0
fi
limit=${GRN_WINE_TIMEOUT:-240}

# Every process below $1, one a line.
descendants() {
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# A program still running at its limit is shown before it is killed: each
# process below this script with each of its threads (name, state, where it
# waits in the kernel, its kernel stack when readable), then Wine's own list
# of processes and threads. A hang that happens once in many runs can then be
# read from the test's output.
show_threads() {
  echo "wine-run: $1 has not exited after $limit s; its processes and threads:" >&2
  for p in "$2" $(descendants "$2"); do
    [ -d /proc/"$p" ] || continue
    echo "process $p: $(tr '\0' ' ' </proc/"$p"/cmdline 2>/dev/null)" >&2
    for t in /proc/"$p"/task/*; do
      tid=${t##*/}
      state=$(sed -n 's/^State:[[:space:]]*//p' "$t/status" 2>/dev/null)
      echo "  thread $tid $(cat "$t/comm" 2>/dev/null) [$state] waits in $(cat "$t/wchan" 2>/dev/null)" >&2
      sed 's/^/      /' "$t/stack" 2>/dev/null | head -n 12 >&2 || true
    done
  done
  echo "wine-run: Wine's processes and threads (winedbg info thread):" >&2
  timeout -k 5 30 "$WINE64" winedbg --command "info thread" 2>&1 | head -n 200 >&2 || true
}

if [ -z "${DISPLAY:-}" ]; then
  set -- xvfb-run -a -s "-screen 0 1024x768x24" "$WINE64" "$@"
else
  set -- "$WINE64" "$@"
fi
"$@" &
program=$!
trap 'kill -TERM $(descendants "$program") "$program" 2>/dev/null; exit 143' INT TERM
(
  # Its sleep ends with it, and holds none of the test's output open.
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  sleep "$limit" </dev/null >/dev/null 2>&1 &
  nap=$!
  wait "$nap"
  if kill -0 "$program" 2>/dev/null; then
    show_threads "$*" "$program"
    kill -TERM $(descendants "$program") "$program" 2>/dev/null
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      kill -0 "$program" 2>/dev/null || exit 0
      sleep 1
    done
    kill -KILL $(descendants "$program") "$program" 2>/dev/null
  fi
) &
watchdog=$!
status=0
wait "$program" || status=$?
kill "$watchdog" 2>/dev/null || true
exit "$status"
