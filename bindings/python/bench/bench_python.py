"""Speed of the Python package against the library's own reading path.

    PYTHONPATH=build/bindings/python/site /usr/bin/python3 bindings/python/bench/bench_python.py

Prints, for each figure, the two times, their ratio, the target and a verdict:
  1. ds.load() of a whole file against qgdReadGrid called for every grid into
     a fresh array of the whole file (the C reading path, no package, the same
     memory to fill): target >= 0.8x its speed;
  2. one level of a 100-level variable against its whole grid: >= 20x faster,
     through xarray and through atmora.File;
  3. open_mfdataset over 40 files and a reduction over all their values,
     4 Dask workers against 1 (threads, then worker processes of a
     dask.distributed cluster): >= 3x faster;
  4. the same 40 files with Dask's processes scheduler (4 workers) against the
     netCDF engine on their to_netcdf copies: at least as fast.
Every time is the best of several runs, files in the page cache.
"""
import ctypes
import os
import sys
import tempfile
import time

import dask
import numpy as np
import xarray as xr

import atmora
from atmora import _native as nat


def best(fn, repeat=5):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def write(path, nt, nvars, nl, nr=200, nc=200, nbytes=1):
    rng = np.random.default_rng(7)
    base = rng.normal(280.0, 10.0, size=(nl, nr, nc)).astype(np.float32)
    fields = {f"V{i}": np.broadcast_to(base + i, (nt, nl, nr, nc)) for i in range(nvars)}
    times = np.datetime64("2024-01-01T00", "s") + np.arange(nt) * np.timedelta64(6, "h")
    atmora.write(path, fields, times, projection=atmora.latlon_grid(80, -40, 0.25, 0.25),
                 vertical=(1, [0.0, 0.25]), bytes=nbytes)


def c_path(path):
    rec = nat.lib.qgdNewStruct()
    nat.lib.qgdOpenFile(os.fsencode(path), rec)
    r = rec.contents
    grid = r.Nr * r.Nc * r.Nl[0]

    def run():
        out = np.empty((r.NumVars, r.NumTimes, grid), np.float32)
        for v in range(r.NumVars):
            for t in range(r.NumTimes):
                nat.lib.qgdReadGrid(rec, t, v, out[v, t].ctypes.data_as(ctypes.c_void_p))
    return run, lambda: (nat.lib.qgdCloseFile(rec), nat.lib.qgdFreeStruct(rec))


def report(name, slow, fast, target, what):
    ratio = slow / fast
    verdict = "meets" if ratio >= target else "MISSES"
    print(f"{name}: {what[0]} {slow * 1e3:.2f} ms, {what[1]} {fast * 1e3:.2f} ms, "
          f"ratio {ratio:.2f}x (target >= {target}x): {verdict} the target")
    return ratio >= target


def main():
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        # 1. ds.load() against the C reading path (8 steps x 4 variables x 200x200x40, 1 byte).
        whole = os.path.join(tmp, "whole.qgd")
        write(whole, nt=8, nvars=4, nl=40)
        run, done = c_path(whole)
        c_time = best(run)
        done()

        def load():
            with xr.open_dataset(whole, engine="atmora") as ds:
                t0 = time.perf_counter()
                ds.load()
                return time.perf_counter() - t0
        py_time = min(load() for _ in range(5))
        ok &= report("ds.load() vs C qgdReadGrid loop", c_time, py_time, 0.8,
                     ("C", "ds.load()"))

        # 2. One level of a 100-level variable against its whole grid.
        deep = os.path.join(tmp, "deep.qgd")
        write(deep, nt=2, nvars=1, nl=100)
        with xr.open_dataset(deep, engine="atmora") as ds:
            grid = best(lambda: ds["V0"].isel(time=1).values, repeat=9)
            level = best(lambda: ds["V0"].isel(time=1, height=50).values, repeat=9)
        ok &= report("one level of 100 vs whole grid (xarray)", grid, level, 20.0,
                     ("whole grid", "one level"))
        with atmora.open(deep) as f:
            grid = best(lambda: f.read(1, 0), repeat=9)
            level = best(lambda: f.read(1, 0, levels=50), repeat=9)
        ok &= report("one level of 100 vs whole grid (atmora.File)", grid, level, 20.0,
                     ("whole grid", "one level"))

        # 3. open_mfdataset over 40 files, 4 Dask workers against 1.
        files = []
        for k in range(40):
            p = os.path.join(tmp, f"part{k:02d}.qgd")
            write(p, nt=4, nvars=2, nl=50)
            files.append(p)

        def mf(workers):
            def run():
                with dask.config.set(scheduler="threads", num_workers=workers):
                    with xr.open_mfdataset(files, engine="atmora", parallel=True,
                                           combine="nested", concat_dim="time") as ds:
                        ds.max(skipna=False).compute()
            return run
        one = best(mf(1), repeat=3)
        four = best(mf(4), repeat=3)
        ok &= report("open_mfdataset 40 files, 4 threads vs 1", one, four, 3.0,
                     ("1 thread", "4 threads"))
        # The same with a dask.distributed cluster of worker processes on this
        # machine (its start-up not timed).
        import distributed
        times = {}
        for n in (1, 4):
            with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                          dashboard_address=None) as cluster, \
                    distributed.Client(cluster):
                def run():
                    with xr.open_mfdataset(files, engine="atmora", parallel=True,
                                           combine="nested", concat_dim="time") as ds:
                        ds.max(skipna=False).compute()
                times[n] = best(run, repeat=3)
        ok &= report("open_mfdataset 40 files, 4 worker processes vs 1", times[1], times[4], 3.0,
                     ("1 worker", "4 workers"))

        # 4. The processes scheduler against the netCDF engine on the same files
        # as to_netcdf writes them (uncompressed, one chunk per variable).
        ncs = []
        for p in files:
            nc = p[:-4] + ".nc"
            with xr.open_dataset(p) as ds:
                ds.to_netcdf(nc)
            ncs.append(nc)

        def procs(paths, engine):
            def run():
                with dask.config.set(scheduler="processes", num_workers=4):
                    with xr.open_mfdataset(paths, engine=engine, parallel=True,
                                           combine="nested", concat_dim="time") as ds:
                        ds.max(skipna=False).compute()
            return run
        theirs = best(procs(ncs, "netcdf4"), repeat=3)
        ours = best(procs(files, "atmora"), repeat=3)
        ok &= report("open_mfdataset 40 files, 4 processes, atmora vs netCDF", theirs, ours, 1.0,
                     ("netCDF", "atmora"))
    return 0 if ok else 1


# Worker processes of the cluster may import this script; only the parent measures.
if __name__ == "__main__":
    sys.exit(main())
