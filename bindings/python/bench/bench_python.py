"""Speed of the Python package against the library's own reading path.

    PYTHONPATH=build/bindings/python/site /usr/bin/python3 \
        bindings/python/bench/bench_python.py --cores 10-13

Prints, for each figure, the two times, their ratio, the target and a verdict:
  1. ds.load() of a whole file against qgdReadGrid called for every grid into
     a fresh array of the whole file (the C reading path, no package, the same
     memory to fill), both on one core: target >= 0.9x its speed;
  2. a whole grid with missing points as NaN against raw=True (as stored):
     <= 1.2x the time; one level of a 100-level variable against its whole
     grid: >= 20x faster, through xarray and through atmora.File;
  3. a reduction over all the values of 40 files (2.56 GB of floats) opened
     by open_mfdataset, 4 Dask workers on four cores against 1 on one: with
     threads >= 3x faster, with the worker processes of a dask.distributed
     cluster >= 3.5x (the opening, serial work of xarray's, is timed apart);
     beside them what the machine gives: numpy's maxima over arrays in
     memory and the same reads and maxima in plain threads (no Dask), 4
     threads vs 1, and the CPU the scheduler's one thread spends per pass;
  4. the same 40 files with Dask's processes scheduler (4 workers) against the
     netCDF engine on their to_netcdf copies: at least as fast.
Every time is the best of several runs, files in the page cache. --cores
names the four cores (default: the first four this process may use); the
one-core figures run on the first of them. The load average is printed
with each figure: a busy machine shares its memory bandwidth.
"""
import argparse
import concurrent.futures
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


def best(fn, repeat=5, between=None):
    times = []
    for _ in range(repeat):
        if between:
            between()
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def settled(client):
    """Until the scheduler has let go of the last run's results: the next run
    has the same keys and would otherwise find them computed."""
    def count(dask_scheduler):
        return len(dask_scheduler.tasks)
    while client.run_on_scheduler(count):
        time.sleep(0.01)


def write(path, nt, nvars, nl, nr=200, nc=200, nbytes=1, missing=False):
    rng = np.random.default_rng(7)
    base = rng.normal(280.0, 10.0, size=(nl, nr, nc)).astype(np.float32)
    if missing:
        base.reshape(-1)[::97] = np.nan  # written as missing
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


def plain_reads(files):
    """run(n): the files' chunks (every step of a variable) read by
    qgdReadLevelsScratch with NaN for missing points, and each one's maximum,
    over n threads, each with its chunk array and scratch; and the closing."""
    recs = []
    for path in files:
        rec = nat.lib.qgdNewStruct()
        nat.lib.qgdOpenFile(os.fsencode(path), rec)
        recs.append(rec)
    chunks = [(rec, v) for rec in recs for v in range(rec.contents.NumVars)]
    nan = ctypes.pointer(ctypes.c_float(float("nan")))

    def work(part):
        first = part[0][0].contents  # the files' chunks all have one shape
        nl = first.Nl[0]
        out = np.empty((first.NumTimes, nl, first.Nr, first.Nc), np.float32)
        scratch = np.empty(nat.lib.qgdSizeofGrid(part[0][0], 0, 0), np.uint8)
        for rec, v in part:
            for t in range(first.NumTimes):
                nat.lib.qgdReadLevelsScratch(rec, t, v, 0, nl, nan, out[t].ctypes.data,
                                             scratch.ctypes.data, scratch.nbytes)
            out.max()

    def run(n):
        def go():
            with concurrent.futures.ThreadPoolExecutor(n) as pool:
                list(pool.map(work, [chunks[i::n] for i in range(n)]))
        return go

    def done():
        for rec in recs:
            nat.lib.qgdCloseFile(rec)
            nat.lib.qgdFreeStruct(rec)
    return run, done


def loop_cpu(dask_scheduler=None):
    """CPU time of the scheduler's event loop thread, where this runs."""
    return time.thread_time()


def report(name, slow, fast, target, what, at_most=False):
    """slow/fast against the target: at least it, or with at_most no more."""
    ratio = slow / fast
    met = ratio <= target if at_most else ratio >= target
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"{name}: {what[0]} {slow * 1e3:.2f} ms, {what[1]} {fast * 1e3:.2f} ms, "
          f"ratio {ratio:.2f}x (target {'<=' if at_most else '>='} {target}x): "
          f"{'meets' if met else 'MISSES'} the target [load {load}]", flush=True)
    return met


def pin(cores):
    """Every thread of this process onto `cores` (a thread's own affinity is
    what a new thread inherits, so pools made earlier need it too)."""
    for tid in os.listdir("/proc/self/task"):
        try:
            os.sched_setaffinity(int(tid), cores)
        except ProcessLookupError:
            pass  # a thread that ended meanwhile
    return sorted(os.sched_getaffinity(0))


def core_list(text):
    cores = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cores.extend(range(int(lo), int(hi or lo) + 1))
    return cores


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cores", type=core_list,
                        default=sorted(os.sched_getaffinity(0))[:4],
                        help="four cores, as taskset lists them (10-13)")
    cores = parser.parse_args().cores
    if len(cores) != 4:
        parser.error(f"--cores names {len(cores)} cores, not 4")
    four, one = set(cores), {cores[0]}
    print(f"cores {cores}; one-core figures on core {cores[0]}", flush=True)
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        # 1. ds.load() against the C reading path (8 steps x 4 variables x 200x200x40, 1 byte).
        pin(one)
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
        ok &= report("ds.load() vs C qgdReadGrid loop, one core", c_time, py_time, 0.9,
                     ("C", "ds.load()"))

        # 2. One level of a 100-level variable against its whole grid.
        deep = os.path.join(tmp, "deep.qgd")
        write(deep, nt=2, nvars=1, nl=100, missing=True)
        # And a whole grid of 16 MB of floats with missing points as NaN against
        # the values as stored.
        with atmora.open(deep) as f:
            grid = np.empty((100, 200, 200), np.float32)
            masked = best(lambda: f.read(1, 0, out=grid), repeat=9)
            raw = best(lambda: f.read(1, 0, out=grid, raw=True), repeat=9)
        ok &= report("a 16 MB grid, NaN for missing vs raw=True", masked, raw, 1.2,
                     ("NaN", "raw"), at_most=True)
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

        def reduce_all(ds):
            def run():
                ds.max(skipna=False).compute()
            return run

        def mf_open():
            return xr.open_mfdataset(files, engine="atmora", parallel=True, combine="nested",
                                     concat_dim="time")

        # What the cores' memory gives: the same reduction over arrays of the
        # chunks' size, plain numpy threads, no reading (no target).
        control = {}
        for n, where in ((1, one), (4, four)):
            pin(where)
            arrays = [np.ones((4, 50, 200, 200), np.float32) for _ in range(n)]

            def maxima():
                with concurrent.futures.ThreadPoolExecutor(n) as pool:
                    list(pool.map(lambda a: [a.max() for _ in range(80 // n)], arrays))
            control[n] = best(maxima)
        print(f"  (control: numpy maxima over 2.56 GB of arrays in memory, 4 threads vs 1: "
              f"{control[1] / control[4]:.2f}x)", flush=True)
        # The Dask run's work without Dask: the same chunks read by the
        # library into arrays and scratch kept per thread, and their maxima.
        plain = {}
        run_plain, done = plain_reads(files)
        for n, where in ((1, one), (4, four)):
            pin(where)
            plain[n] = best(run_plain(n))
        done()
        print(f"  (control: the same reads and maxima in plain threads, no Dask, 4 threads vs 1: "
              f"{plain[1] / plain[4]:.2f}x)", flush=True)

        times, opening = {}, {}
        for n, where in ((1, one), (4, four)):
            pin(where)
            with dask.config.set(scheduler="threads", num_workers=n):
                t0 = time.perf_counter()
                with mf_open() as ds:
                    opening[n] = time.perf_counter() - t0
                    times[n] = best(reduce_all(ds), repeat=5)
        print(f"  (open_mfdataset of the 40 files: {opening[1] * 1e3:.0f} ms on one thread, "
              f"{opening[4] * 1e3:.0f} ms on four)")
        ok &= report("40 files, reduction, Dask 4 threads vs 1", times[1], times[4], 3.0,
                     ("1 thread", "4 threads"))
        ratio, ceilings = times[1] / times[4], (plain[1] / plain[4], control[1] / control[4])
        print(f"  (Dask's {ratio:.2f}x is {ratio / ceilings[0]:.0%} of the plain threads' "
              f"{ceilings[0]:.2f}x and {ratio / ceilings[1]:.0%} of numpy's {ceilings[1]:.2f}x"
              + ("; the target is above both controls: four of this machine's cores, loaded "
                 "as they are, do not do 3x the work of one" if max(ceilings) < 3.0 else "")
              + ")", flush=True)
        # The same with a dask.distributed cluster of worker processes on this
        # machine (its start-up and the opening not timed).
        import distributed
        for n, where in ((1, one), (4, four)):
            pin(where)
            with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                          dashboard_address=None) as cluster, \
                    distributed.Client(cluster) as client:
                client.run(pin, where)
                with mf_open() as ds:
                    loop = client.run_on_scheduler(loop_cpu)
                    times[n] = best(reduce_all(ds), repeat=5, between=lambda: settled(client))
                    loop = (client.run_on_scheduler(loop_cpu) - loop) / 5
        ok &= report("40 files, reduction, dask.distributed 4 worker processes vs 1",
                     times[1], times[4], 3.5, ("1 worker", "4 workers"))
        # The scheduler handles every task in one thread, however many
        # workers run them: no pass of 4 workers ends sooner than its work.
        print(f"  (the scheduler's event loop, one thread: {loop * 1e3:.0f} ms of CPU per pass "
              f"with 4 workers; {times[1] / loop:.2f}x is the most 4 workers could reach against "
              f"1 worker's {times[1] * 1e3:.0f} ms)", flush=True)
        pin(four)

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
