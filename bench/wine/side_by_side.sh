#!/bin/sh
# The plug-in's file functions as the Windows build runs them (win64-test,
# under Wine) and as the native Release build runs them, beside the native
# tools, alternately in one run on the same files:
#   hash_addfile of 64 MiB      vs md5sum
#   MD5 of the same from memory vs md5sum (the digest alone, no file reads)
#   unzip of a 49 MiB package   vs unzip -o -q
#   zip_dir of a physics folder vs zip -7 -r -q -D -X
# Ours is timed inside the program (Wine's own start-up is not in it); a
# tool's time includes its process start, as in the native benchmarks.
#
# From the repository root, once tools/test has built win64-test and
# native-bench (cmake --preset native-bench && cmake --build build/native-bench
# --target bench_file_runs):
#     bench/wine/side_by_side.sh [RUNS]
set -eu
runs=${1:-5}
root=$PWD
exe=$root/build/win64-test/bin/bench_file_runs.exe
native=$root/build/native-bench/bin/bench_file_runs
work=$root/build/bench-wine
for f in "$exe" "$native"; do
  [ -e "$f" ] || { echo "side_by_side: $f is missing (build win64-test and native-bench first)" >&2; exit 1; }
done
mkdir -p "$work"
"$native" make "$work"

elapsed_ms() {  # command...: runs it, prints its wall time in ms
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e6 }'
}
windows() { "$root/cmake/wine-run.sh" "$root/build/wineprefix" "$exe" "$1" "Z:$work" 2>/dev/null | tr -d '\r'; }
tool() {
  case $1 in
    hash | md5) elapsed_ms md5sum "$work/big.bin" ;;
    unzip) elapsed_ms sh -c "cd '$work/unzip/theirs' && unzip -o -q car.zip" ;;
    zip) elapsed_ms sh -c "cd '$work/zip_dir' && rm -f theirs.zip && zip -7 -r -q -D -X theirs.zip Physics" ;;
  esac
}

printf '%-6s %12s %12s %12s %16s %16s\n' run windows_ms native_ms tool_ms tool/windows tool/native
for op in hash md5 unzip zip; do
  w=0; n=0; t=0
  i=0
  while [ $i -lt "$runs" ]; do
    w=$(awk -v s="$w" -v x="$(windows $op)" 'BEGIN { print s + x }')
    n=$(awk -v s="$n" -v x="$("$native" $op "$work" 2>/dev/null)" 'BEGIN { print s + x }')
    t=$(awk -v s="$t" -v x="$(tool $op)" 'BEGIN { print s + x }')
    i=$((i + 1))
  done
  awk -v op=$op -v w="$w" -v n="$n" -v t="$t" -v r="$runs" \
    'BEGIN { printf "%-6s %12.1f %12.1f %12.1f %16.2f %16.2f\n", op, w / r, n / r, t / r, t / w, t / n }'
done
