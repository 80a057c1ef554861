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
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" timeout -k 10 "$limit" "$WINE64" "$@"
fi
exec timeout -k 10 "$limit" "$WINE64" "$@"
