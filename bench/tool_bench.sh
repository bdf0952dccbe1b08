#!/usr/bin/env bash
# The tool against cat: `atmora convert` and `atmora verify` of a large 1-byte
# file, each timed as the best of three warm runs beside `cat IN > OUT` (and,
# as the kernel's part of --bytes 2, `cat IN IN > OUT && sync OUT`: the bytes
# it writes, written and synced); and the tool's start-up: `info --brief` of
# a small file against `ncdump -h` of its netCDF export. Ends with each
# figure, its target and a verdict.
# Usage: bench/tool_bench.sh [BUILD_DIR] [STEPS]  (STEPS of 4 MB; default 250, 1 GB)
# The file is made in BUILD_DIR/bench-data and kept for the next run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
steps=${2:-250}
cmake --build "$build" --target atmora_cli make_big_file >/dev/null
tool=$build/tools/atmora
data=$build/bench-data
mkdir -p "$data"
in=$data/big-$steps.qgd
out=$data/out.qgd
[ -f "$in" ] || "$build/bench/make_big_file" "$in" "$steps"
bytes=$(stat -c %s "$in")

best() {  # best wall time in seconds of three runs of "$@"
  local best=""
  for _ in 1 2 3; do
    local start end t
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

cat "$in" >/dev/null  # warm the page cache
t_cat=$(best sh -c "cat '$in' > '$out'")
t_cat_sync=$(best sh -c "cat '$in' > '$out' && sync '$out'")
# The control of --bytes 2: the 2 GB it writes, written and synced by cat.
t_cat2_sync=$(best sh -c "cat '$in' '$in' > '$out' && sync '$out'")
t_convert=$(best "$tool" convert "$in" "$out")
t_convert2=$(best "$tool" convert "$in" "$out" --bytes 2)
t_verify=$(best "$tool" verify "$in")
rm -f "$out"

# Start-up, measured as the best of many runs of a small file.
small=$data/small.qgd
"$tool" demo "$small" >/dev/null
t_info="" t_ncdump=""
if command -v ncdump >/dev/null && "$tool" convert "$small" "$data/small.nc" >/dev/null 2>&1; then
  many() { local b="" t; for _ in 1 2 3 4 5 6 7 8 9 10; do t=$(best "$@"); \
    if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi; done; echo "$b"; }
  t_info=$(many "$tool" info --brief "$small")
  t_ncdump=$(many ncdump -h "$data/small.nc")
fi

printf 'file: %s, %d bytes\n' "$in" "$bytes"
row() { awk -v name="$1" -v t="$2" -v n="$bytes" -v c="$t_cat" \
  'BEGIN { printf "%-34s %8.3f s  %6.0f MB/s  %5.2f x cat\n", name, t, n / t / 1e6, t / c }'; }
row "cat IN > OUT" "$t_cat"
row "cat IN > OUT && sync OUT" "$t_cat_sync"
row "cat IN IN > OUT && sync OUT" "$t_cat2_sync"
row "atmora convert IN OUT (1 byte)" "$t_convert"
row "atmora convert IN OUT --bytes 2" "$t_convert2"
row "atmora verify IN" "$t_verify"

verdict() {  # name measured target-op target
  awk -v name="$1" -v m="$2" -v op="$3" -v t="$4" 'BEGIN {
    met = (op == "<=") ? (m <= t) : (m >= t)
    printf "%-44s %8.2fx  %s %4.1fx  %s\n", name, m, op, t, met ? "met" : "not met" }'
}
echo
printf '%-44s %9s  %8s  %s\n' "figure" "measured" "target" "verdict"
verdict "convert --bytes 2 of a 1-byte file vs cat" "$(awk -v a="$t_convert2" -v c="$t_cat" 'BEGIN { print a / c }')" "<=" 5
awk -v a="$t_convert2" -v k="$t_cat2_sync" -v c="$t_cat" 'BEGIN {
  printf "  control: cat IN IN > OUT && sync OUT, the bytes --bytes 2 writes, written and synced,\n"
  printf "  takes %.2fx cat; convert --bytes 2 takes %.2fx that\n", k / c, a / k }'
if [ -n "$t_info" ]; then
  verdict "info --brief of a small file vs ncdump -h" "$(awk -v a="$t_info" -v n="$t_ncdump" 'BEGIN { print a / n }')" "<=" 0.5
fi
