"""Many files through open_mfdataset: threads, processes and a cluster of
worker processes give the values that serial reads give."""
import threading

import numpy as np
import pytest
import xarray as xr

import atmora
from conftest import sample_fields


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("many")
    paths = []
    for k in range(4):
        fields = sample_fields(nt=2)
        fields = {n: a + k for n, a in fields.items()}
        times = (np.datetime64("2024-01-01T00", "s") +
                 np.arange(2 * k, 2 * k + 2) * np.timedelta64(6, "h"))
        path = str(folder / f"part{k}.qgd")
        atmora.write(path, fields, times, units={"T": "K"},
                     projection=atmora.latlon_grid(60.0, -10.0, 0.5, 0.75),
                     vertical=atmora.pressure_levels([1000, 850, 700, 500, 300]), bytes=2)
        paths.append(path)
    return paths


def serial(paths, var):
    parts = []
    for p in paths:
        with atmora.open(p) as f:
            parts.append(np.stack([f.read(t, var) for t in range(len(f.times))]))
    return np.concatenate(parts)


@pytest.mark.parametrize("scheduler", ["threads", "processes"])
def test_local_schedulers_agree_with_serial_reads(files, scheduler):
    with xr.open_mfdataset(files, parallel=True, combine="by_coords", engine="atmora") as ds:
        # One chunk per variable of each file: a task per file, not per step.
        assert ds["T"].chunks == ((2,) * 4, (5,), (6,), (8,))
        got = ds[["T", "Q"]].compute(scheduler=scheduler)
    np.testing.assert_array_equal(got["T"].values, serial(files, "T"))
    np.testing.assert_array_equal(got["Q"].values, serial(files, "Q"))
    assert got["time"].size == 8


def test_distributed_cluster_agrees_with_serial_reads(files):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        with xr.open_mfdataset(files, parallel=True, combine="by_coords") as ds:
            got = client.compute(ds["T"].isel(plev=[0, 3])).result()
            pids = set(client.run(lambda: __import__("os").getpid()).values())
    np.testing.assert_array_equal(got.values, serial(files, "T")[:, [0, 3]])
    assert len(pids) == 2


def test_reads_run_in_the_calling_thread(files, monkeypatch):
    # A chunk of several steps once went to a pool of the engine's own,
    # whose threads then fought Dask's for the cores.
    from atmora import _native as nat
    readers = []

    def counted(real):
        def read(*args):
            readers.append(threading.get_ident())
            return real(*args)
        return read
    for name in ("qgdReadLevels", "qgdReadLevelsFill", "qgdReadLevelsScratch"):
        if hasattr(nat.lib, name):
            monkeypatch.setattr(nat.lib, name, counted(getattr(nat.lib, name)))
    before = set(threading.enumerate())
    with xr.open_mfdataset(files, parallel=True, combine="by_coords", engine="atmora") as ds:
        assert ds["T"].chunks[0] == (2,) * 4
        got = ds["T"].compute(scheduler="sync")
    # One call per grid, each in this thread, and no thread left behind.
    assert len(readers) == 8 and set(readers) == {threading.get_ident()}
    assert not set(threading.enumerate()) - before
    np.testing.assert_array_equal(got.values, serial(files, "T"))
