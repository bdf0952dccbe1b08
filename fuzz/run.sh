#!/usr/bin/env bash
# Fuzzes one target for a while: fuzz/run.sh TARGET SECONDS [JOBS]
#                  or builds every target first: fuzz/run.sh build
#
#   TARGET   open | update | decompress | roundtrip | stored_grid | cf_inverse |
#            netcdf | gdal (the last three where their parts are built)
#   SECONDS  wall-clock time to fuzz
#   JOBS     parallel fuzzing processes (default 1; uses -fork)
#
# Builds the clang fuzz tree (build-fuzz, or $ATMORA_FUZZ_BUILD) when needed,
# starts from the seeds that the fixtures generate plus the saved findings in
# fuzz/regressions/TARGET, keeps the growing corpus in
# build-fuzz/fuzz/corpus/TARGET, and exits non-zero on any finding (crash,
# sanitizer report, failed check, slow input or memory hog), whose input lands
# in build-fuzz/fuzz/findings/TARGET/ (emptied when the next run starts).
# Copy a finding into fuzz/regressions/TARGET/ to keep it as a regression test.
set -euo pipefail
if [ $# -lt 2 ] && [ "${1:-}" != build ]; then
  sed -n '2,/^set -euo/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'
  exit 2
fi
target=$1
seconds=${2:-0}
jobs=${3:-1}
extra=()
case $target in
  # Well beyond the header reader's 20 KiB read-ahead window, so that its refills are fuzzed.
  open|update) max_len=65536 ;;
  decompress|roundtrip|stored_grid) max_len=8192 ;;
  cf_inverse) max_len=16384 ;;
  # A whole small file, header and grids.
  gdal) max_len=65536 ;;
  # netCDF-C allocates what a classic header claims (a name's length, a
  # count) before reading it; an allocation that fails is its NC_ENOMEM, a
  # refusal like any other, not a finding.
  netcdf) max_len=65536
          export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:max_allocation_size_mb=64 ;;
  build) ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ATMORA_FUZZ_BUILD:-$root/build-fuzz}
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DATMORA_BUILD_FUZZ=ON -DATMORA_BUILD_TESTS=OFF -DATMORA_BUILD_BENCH=OFF \
    -DATMORA_BUILD_TOOLS=OFF -DATMORA_WITH_JAVA=OFF >/dev/null
fi
# Built once before runs in parallel, which must not drive one tree's build at once.
if [ "$target" = build ]; then
  exec cmake --build "$build"
fi
cmake --build "$build" --target "fuzz_$target" fuzz_seeds

work=$build/fuzz
# Each run's own seeds, so that runs in parallel never read a seed another is writing.
seeds=$(mktemp -d "$work/seeds.XXXXXX")
trap 'rm -rf "$seeds"' EXIT
corpus=$work/corpus/$target
findings=$work/findings/$target
"$work/fuzz_seeds" "$seeds"
# Findings of an earlier run were reported then; each run starts clean.
rm -rf "$findings"
mkdir -p "$corpus" "$findings"

args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len"
      -artifact_prefix="$findings/" -print_final_stats=1 "${extra[@]}")
if [ "$jobs" -gt 1 ]; then
  args+=(-fork="$jobs")
fi
status=0
inputs=("$corpus" "$seeds/$target")
# A target without saved findings has no folder for them yet.
if [ -d "$root/fuzz/regressions/$target" ]; then
  inputs+=("$root/fuzz/regressions/$target")
fi
"$work/fuzz_$target" "${args[@]}" "${inputs[@]}" || status=$?
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
  echo "fuzz $target: finding (exit $status), inputs in $findings" >&2
  exit 1
fi
echo "fuzz $target: no finding in ${seconds}s; corpus $(ls "$corpus" | wc -l) inputs"
