"""A 40-file archive read with 4 Dask workers, through its Zarr references
against the atmora engine on the same files (one Dask chunk per grid both ways).

    PYTHONPATH=build/bindings/python/site /usr/bin/python3 bindings/python/bench/refs_bench.py
"""
import argparse
import tempfile
import time

import numpy as np
import xarray as xr
from dask.distributed import Client, LocalCluster

import atmora
from atmora import refs

TARGET = 1.5  # the references may take at most this many times the engine's time


def archive(folder, files, steps, rows, columns, levels):
    rng = np.random.default_rng(1)
    paths = []
    start = np.datetime64("2023-01-01T00", "s")
    for i in range(files):
        times = start + (i * steps + np.arange(steps)) * np.timedelta64(3, "h")
        t = rng.normal(270, 20, (steps, levels, rows, columns)).astype(np.float32)
        u = rng.normal(0, 10, (steps, levels, rows, columns)).astype(np.float32)
        path = f"{folder}/run{i:03d}.qgd"
        atmora.write(path, {"T": t, "U": u}, times, units={"T": "K", "U": "m/s"},
                     projection=atmora.latlon_grid(70.0, -30.0, 0.25, 0.25),
                     vertical=atmora.pressure_levels(np.linspace(1000, 100, levels)), bytes=2)
        paths.append(path)
    return paths


def best_of(repeats, fn):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--files", type=int, default=40)
    ap.add_argument("--steps", type=int, default=8)
    ap.add_argument("--levels", type=int, default=10)
    ap.add_argument("--size", type=int, default=120, help="rows and columns")
    ap.add_argument("--repeats", type=int, default=3)
    a = ap.parse_args()

    with tempfile.TemporaryDirectory() as folder, \
            LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                         dashboard_address=None) as cluster, Client(cluster):
        paths = archive(folder, a.files, a.steps, a.size, a.size, a.levels)
        t0 = time.perf_counter()
        view = refs.references(paths)
        made = time.perf_counter() - t0

        def through_refs():
            with refs.open_dataset(view) as ds:
                return ds.load()

        def through_engine():
            with xr.open_mfdataset(paths, engine="atmora", chunks={}, combine="nested",
                                   concat_dim="time", data_vars="minimal", coords="minimal",
                                   compat="override") as ds:
                return ds.load()

        # once for the workers' imports and caches, and to see both agree
        r, e = through_refs(), through_engine()
        for name in ("T", "U"):
            np.testing.assert_array_equal(r[name].values, e[name].values)
        grids = r["T"].shape[0] * 2
        mb = sum(r[n].nbytes for n in ("T", "U")) / 1e6
        t_refs = best_of(a.repeats, through_refs)
        t_engine = best_of(a.repeats, through_engine)

    print(f"archive: {a.files} files, {grids} grids of {a.levels}x{a.size}x{a.size}, "
          f"2-byte codes, {mb:.0f} MB as float32; 4 Dask workers")
    print(f"references made in {made:.3f} s")
    print(f"atmora engine   {t_engine:8.3f} s")
    print(f"references      {t_refs:8.3f} s")
    ratio = t_refs / t_engine
    print(f"ratio {ratio:.2f} (target at most {TARGET}): {'met' if ratio <= TARGET else 'MISSED'}")


if __name__ == "__main__":
    main()
