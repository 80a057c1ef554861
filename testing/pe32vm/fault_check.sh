#!/usr/bin/env bash
# The runner's own faults, seen from outside: a program that hangs and one that
# crashes must fail the run with a message naming each, and a good program
# beside them must still pass. fault_check.sh PROBE_EXE
set -euo pipefail
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A missing emulator is named, not skipped.
if GRN_PE32VM_QEMU=no-such-qemu "$here/pe32vm" image >"$work/log" 2>&1 ||
   ! grep -q 'no-such-qemu is missing' "$work/log"; then
  cat "$work/log"; echo "fault_check: a missing emulator was not reported" >&2; exit 1
fi
mkdir "$work/bin"
cp "$probe" "$work/bin/probe.exe"
printf 'hangs\t20\tprobe.exe\thang\ncrashes\t120\tprobe.exe\tcrash\nfine\t120\tprobe.exe\tfine\n' >"$work/list.tsv"
if "$here/pe32vm" run "$work/list.tsv" "$work/bin" "$work/out" >"$work/log" 2>&1; then
  sed "s/^/  | /" "$work/log"; echo "fault_check: the run passed although programs hung and crashed" >&2; exit 1
fi
sed "s/^/  | /" "$work/log"
fail=0
expect() { grep -qE "$1" "$2" || { echo "fault_check: no '$1' in $2" >&2; fail=1; }; }
expect '^hangs [1-9][0-9]* ' "$work/out/results.txt"
expect 'hangs did not finish within 20 s' "$work/out/hangs.log"
expect '^crashes [1-9][0-9]* ' "$work/out/results.txt"
expect '^fine 0 ' "$work/out/results.txt"
expect '2 failed of 3 programs' "$work/log"
exit $fail
