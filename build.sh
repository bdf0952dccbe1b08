#!/usr/bin/env bash
# The quick start from a fresh clone:
#   ./build.sh demo   builds the library and the tool, then runs the demo
#   ./build.sh test   builds everything, then runs every test
# Each job first installs from Debian's archive what it needs and the machine
# lacks (tools/install_missing.sh: as root directly, otherwise through
# `sudo -n`; when neither works it prints the one apt-get line to run and
# stops), then runs the CMake workflow of the same name. With everything installed, `cmake --workflow --preset
# demo|test` does the same.
set -euo pipefail
cd "$(dirname "$0")"

# What each job needs, as Debian packages.
demo_packages=(
  cmake g++ ninja-build
  libcli11-dev nlohmann-json3-dev libfmt-dev libnetcdf-dev libproj-dev
)
test_packages=(
  cmake g++ ninja-build pkg-config
  libgtest-dev libbenchmark-dev gfortran openjdk-17-jdk-headless
  libcli11-dev nlohmann-json3-dev libfmt-dev libnetcdf-dev netcdf-bin libproj-dev proj-bin
  cdo gdal-bin
  python3-numpy python3-xarray python3-dask python3-distributed python3-pytest
  python3-matplotlib python3-cartopy python-cartopy-data python3-pyproj python3-netcdf4
  python3-zarr python3-fsspec python3-numcodecs python3-aiohttp python3-entrypoints
  python3-pip python3-venv python3-setuptools python3-wheel
  libgdal-dev python3-gdal python3-rasterio r-cran-terra
  help2man
  e2fsprogs mount
)

usage() {
  echo "usage: ./build.sh demo|test" >&2
  exit 2
}

[ $# -eq 1 ] || usage
case "$1" in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${test_packages[@]}") ;;
  *) usage ;;
esac
job=$1

tools/install_missing.sh "./build.sh $job" "${packages[@]}"
exec cmake --workflow --preset "$job"
