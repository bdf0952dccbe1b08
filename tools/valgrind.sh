#!/usr/bin/env bash
# Runs the CTest suite under valgrind memcheck: any memory error or leak
# fails the run. Usage: tools/valgrind.sh [BUILD_DIR] [extra ctest args...]
#
# BUILD_DIR (default: build) is an ordinary build without sanitizers, such as
# the one `./build.sh test` leaves; it is configured and built here when
# missing. Left out: tests that run other programs rather than the library
# (Java, the consumer and ABI builds, the examples of the README and docs/,
# the set-up script's test, the Fortran driver script, the Python interpreter,
# also for the file the docs test writes from the format page, the GDAL driver
# under GDAL's programs, the crash points' programs under their preloaded
# shim) and death tests, which fork on purpose.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DATMORA_BUILD_BENCH=OFF
fi
cmake --build "$build"

jobs=$(nproc)
options="--error-exitcode=1 --leak-check=full --show-leak-kinds=definite,possible"
options+=" --errors-for-leak-kinds=definite,possible --track-origins=yes --num-callers=30"
ctest --test-dir "$build" -T memcheck -j "$jobs" --output-on-failure \
  --overwrite MemoryCheckCommand="$(command -v valgrind)" \
  --overwrite MemoryCheckCommandOptions="$options" \
  -LE 'java|consumer|abi|fortran|setup|netcdf|python|gdal|crash|docs' -E 'Death' "$@"
