"""The xarray engine: found by itself, lazy, outer indexing, picklable, with
the CF description's coordinates, and a to_netcdf that the field's tools read."""
import concurrent.futures
import os
import pickle
import shutil
import subprocess
import weakref

import numpy as np
import pytest
import xarray as xr

import atmora
from atmora import _native as nat
from conftest import PRESSURES, TIMES, legacy_bytes, reference_grid


def test_engine_is_guessed_from_the_first_bytes(sample2, tmp_path):
    path, _ = sample2
    odd = tmp_path / "no_extension"
    odd.write_bytes(open(path, "rb").read())
    legacy = tmp_path / "old.dat"
    legacy.write_bytes(legacy_bytes(0x80808082))
    entry = xr.backends.list_engines()["atmora"]
    assert entry.guess_can_open(str(odd)) and entry.guess_can_open(str(legacy))
    assert not entry.guess_can_open(__file__)
    with xr.open_dataset(odd) as ds, xr.open_dataset(path, engine="atmora") as named:
        xr.testing.assert_identical(ds, named)
    with xr.open_dataset(legacy) as ds:
        assert list(ds.data_vars) == ["crs", "T", "P"]


def test_values_coordinates_and_attributes(sample2):
    path, fields = sample2
    with xr.open_dataset(path) as ds:
        assert ds["T"].dims == ("time", "plev", "lat", "lon")
        assert ds["Q"].dims == ("time", "plev_2", "lat", "lon")
        np.testing.assert_array_equal(ds["time"].values, TIMES.astype("datetime64[ns]"))
        assert ds["plev"].values.tolist() == PRESSURES
        assert ds["plev"].attrs["positive"] == "down" and ds["plev"].attrs["units"] == "hPa"
        np.testing.assert_allclose(ds["lat"].values, 60.0 - 0.5 * np.arange(6))
        np.testing.assert_allclose(ds["lon"].values, -10.0 + 0.75 * np.arange(8))
        assert ds["T"].attrs["grid_mapping"] == "crs"
        assert ds["crs"].attrs["grid_mapping_name"] == "latitude_longitude"
        assert "crs_wkt" in ds["crs"].attrs
        assert ds["T"].attrs["units"] == "K"
        assert ds["T"].encoding["_FillValue"] == np.float32(1.0e35)
        for t in range(3):
            want = reference_grid(path, t, 0)
            got = ds["T"].isel(time=t).values
            np.testing.assert_array_equal(np.isnan(got), want >= 1e30)
            np.testing.assert_array_equal(got[want < 1e30], want[want < 1e30])
        point = ds["T"].sel(time="2024-01-01T06", plev=500)
        np.testing.assert_array_equal(point.values, ds["T"].values[1, 3])


class Counter:
    """Counts the library's grid and level reads, by (time, var, first, count)."""

    def __init__(self, monkeypatch):
        self.calls = []
        for name in ("qgdReadGrid", "qgdReadLevels", "qgdReadLevelsFill", "qgdReadLevelsScratch"):
            if hasattr(nat.lib, name):
                monkeypatch.setattr(nat.lib, name, self._wrap(name, getattr(nat.lib, name)))

    def _wrap(self, name, fn):
        def counted(rec, time, var, *rest):
            if name == "qgdReadGrid":
                self.calls.append(("as stored", time, var, 0, rec.contents.Nl[var]))
            else:
                # The scratch reader fills when given a fill value.
                fills = name == "qgdReadLevelsFill" or (name == "qgdReadLevelsScratch" and rest[2])
                self.calls.append(("filled" if fills else "as stored", time, var, rest[0], rest[1]))
            return fn(rec, time, var, *rest)
        return counted


def test_lazy_slices_read_only_what_they_need(sample2, monkeypatch):
    path, _ = sample2
    # Missing points as NaN: the levels come from the reader that writes them so.
    with xr.open_dataset(path) as ds:
        counter = Counter(monkeypatch)
        ds["T"].isel(time=2, plev=3).values
        assert counter.calls == [("filled", 2, 0, 3, 1)]
        counter.calls.clear()
        ds["T"].isel(time=[0, 2], plev=slice(1, 3), lat=slice(0, 2)).values
        assert counter.calls == [("filled", 0, 0, 1, 2),
                                 ("filled", 2, 0, 1, 2)]
        counter.calls.clear()
        ds["Q"].isel(time=1).values
        assert counter.calls == [("filled", 1, 1, 0, 3)]
        counter.calls.clear()
        ds["T"].sel(time="2024-01-01T12", plev=[850, 300]).values
        assert counter.calls == [("filled", 2, 0, 1, 1),
                                 ("filled", 2, 0, 4, 1)]


def test_outer_indexing_matches_numpy(sample2):
    path, _ = sample2
    with xr.open_dataset(path) as ds:
        whole = ds["T"].values
        lazy = ds["T"].variable._data
        keys = [(np.array([2, 0]), np.array([4, 1, 3]), slice(1, 5, 2), np.array([7, 0, 3])),
                (slice(None), slice(1, 4), slice(None, None, -2), slice(2, 7)),
                (np.array([1]), slice(None), slice(3, 4), slice(None, None, -1)),
                (slice(0, 3, 2), slice(None), slice(None), np.array([6, 6, 1]))]
        for key in keys:
            got = lazy[xr.core.indexing.OuterIndexer(key)]
            want = whole[np.ix_(*[np.arange(n)[k] for k, n in zip(key, whole.shape)])]
            np.testing.assert_array_equal(np.asarray(got), want)
        for key, picks in [((1, slice(None), -1, slice(None)), (1, slice(None), 5)),
                           ((-1, 2, slice(None), 0), (2, 2, slice(None), 0))]:
            np.testing.assert_array_equal(np.asarray(lazy[xr.core.indexing.OuterIndexer(key)]),
                                          whole[picks])
        np.testing.assert_array_equal(ds["T"][1, :, 2, 3].values, whole[1, :, 2, 3])
        np.testing.assert_array_equal(ds["T"][:, 2].values, whole[:, 2])


def in_new_thread(fn):
    """fn() in a thread of its own: one that has handed out no arrays yet."""
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        return pool.submit(fn).result()


def test_a_chunk_array_is_filled_again_only_when_nobody_holds_it(sample2):
    path, _ = sample2
    with xr.open_dataset(path, cache=False) as ds:
        def read():
            return ds["T"].values

        def dropped_then_reused():
            first = read()
            where = first.ctypes.data
            del first
            return read().ctypes.data == where
        assert in_new_thread(dropped_then_reused)

        holders = {"the array": lambda a: a, "a view": lambda a: a[1:, ::2],
                   "a buffer": memoryview}
        for what, hold in holders.items():
            def held_stays():
                first = read()
                want = first.copy()
                kept = hold(first)
                del first
                again = [read() for _ in range(3)]
                return all(not np.shares_memory(np.asarray(kept), a) for a in again) and \
                    np.array_equal(np.asarray(kept), hold(want), equal_nan=True)
            assert in_new_thread(held_stays), what


def test_a_chunk_array_one_thread_let_go_is_filled_again_in_another(sample2):
    path, _ = sample2
    with xr.open_dataset(path, cache=False) as ds, \
            concurrent.futures.ThreadPoolExecutor(1) as one, \
            concurrent.futures.ThreadPoolExecutor(1) as other:
        def read():
            return ds["T"].values
        # Both threads stay alive: the first one's arrays cannot have gone back to the system.
        first = one.submit(read).result()
        where = first.ctypes.data
        held = other.submit(read).result()
        assert held.ctypes.data != where
        del first
        assert other.submit(read).result().ctypes.data == where


def test_kept_chunk_arrays_stay_two_per_reading_thread_and_the_unheld_go_first(sample2):
    from atmora import backend
    pool = backend._ARRAYS

    def engine_array(a):
        while isinstance(a.base, np.ndarray):
            a = a.base
        return a
    path, _ = sample2
    with xr.open_dataset(path, cache=False) as ds:
        def many_shapes():
            kept = engine_array(ds["T"][:, :1].values)
            for rows in range(1, ds.sizes["lat"] + 1):
                ds["T"][:, :, :rows].values  # each let go at once
            return any(a is kept for a in pool.held), \
                len(pool.held) <= backend._Arrays.KEEP * len(pool.readers)
        in_use_kept, bounded = in_new_thread(many_shapes)
        assert in_use_kept, "an array in use was dropped before unheld ones"
        assert bounded, "more than two arrays per reading thread kept"


def test_a_weakly_held_chunk_array_is_not_filled_again(sample2):
    path, _ = sample2
    with xr.open_dataset(path, cache=False) as ds:
        def weakly_held_stays():
            first = ds["T"].values
            while isinstance(first.base, np.ndarray):
                first = first.base  # the engine's own array, behind xarray's views
            want = first.copy()
            kept = weakref.ref(first)
            del first
            again = ds["T"].values
            seen = kept()
            return seen is not None and not np.shares_memory(seen, again) and \
                np.array_equal(seen, want, equal_nan=True)
        assert in_new_thread(weakly_held_stays)


def test_pickle_round_trip(sample2):
    path, _ = sample2
    with xr.open_dataset(path, chunks={}) as ds:
        again = pickle.loads(pickle.dumps(ds))
        xr.testing.assert_identical(again.load(), ds.load())
        again.close()


def test_plot_works_as_xarray_users_expect(sample2, tmp_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    path, _ = sample2
    with xr.open_dataset(path) as ds:
        artist = ds["T"].isel(time=0, plev=0).plot()
        assert artist.get_array().size == 6 * 8
        plt.savefig(tmp_path / "plain.png")
        plt.close("all")


def _netcdf(sample2, tmp_path):
    path, _ = sample2
    nc = str(tmp_path / "out.nc")
    with xr.open_dataset(path) as ds:
        ds.to_netcdf(nc)
    return path, nc


def test_to_netcdf_read_back_by_netcdf_c(sample2, tmp_path):
    import netCDF4
    path, nc = _netcdf(sample2, tmp_path)
    with netCDF4.Dataset(nc) as d:
        T = d["T"]
        assert T.dimensions == ("time", "plev", "lat", "lon")
        assert T.grid_mapping == "crs" and T.units == "K"
        assert np.float32(T._FillValue) == np.float32(1e35)
        assert d["crs"].grid_mapping_name == "latitude_longitude"
        assert d["time"].units.startswith("seconds since 1900-01-01")
        assert d["plev"].positive == "down"
        T.set_auto_mask(False)
        raw = T[1]
        want = reference_grid(path, 1, 0)
        np.testing.assert_array_equal(raw[want < 1e30], want[want < 1e30])
        assert (raw[want >= 1e30] == np.float32(1e35)).all()
    ncdump = shutil.which("ncdump")
    if ncdump:
        header = subprocess.run([ncdump, "-h", nc], capture_output=True, text=True, check=True)
        assert 'T:grid_mapping = "crs"' in header.stdout


@pytest.mark.skipif(not shutil.which("cdo"), reason="cdo (Debian package cdo) is not installed")
def test_to_netcdf_read_by_cdo(sample2, tmp_path):
    _, nc = _netcdf(sample2, tmp_path)
    out = subprocess.run(["cdo", "-s", "sinfon", nc], capture_output=True, text=True, check=True)
    text = out.stdout
    assert "lonlat" in text and "points=48 (8x6)" in text
    assert "2024-01-01 06:00:00" in text and "Calendar = standard" in text
    assert "pressure : levels=5 plev : 1000 to 300 hPa" in " ".join(text.split())


@pytest.mark.skipif(not shutil.which("gdalinfo"), reason="gdalinfo (gdal-bin) is not installed")
def test_to_netcdf_read_by_gdal(sample2, tmp_path):
    _, nc = _netcdf(sample2, tmp_path)
    out = subprocess.run(["gdalinfo", f'NETCDF:"{nc}":T'], capture_output=True, text=True,
                         check=True)
    assert "Size is 8, 6" in out.stdout
    assert "Origin = (-10.375" in out.stdout and "60.25" in out.stdout
    assert "Band 15" in out.stdout  # 3 steps x 5 levels


def _tool():
    import atmora._config as config
    tool = os.path.join(os.path.dirname(os.path.dirname(config.LIBRARY)), "tools", "atmora")
    return tool if os.access(tool, os.X_OK) else shutil.which("atmora")


def _described(cmd, *drop):
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    return [ln for ln in out.splitlines() if not any(d in ln for d in drop)]


@pytest.mark.skipif(not (shutil.which("cdo") and shutil.which("gdalinfo")),
                    reason="cdo and gdalinfo (Debian packages cdo, gdal-bin) are not installed")
@pytest.mark.parametrize("projection", [(1, [60.0, -10.0, 0.5, 0.75]),
                                        (2, [30.0, 60.0, 40.0, 3.0, 10.0, 50.0]),
                                        (4, [-2.0, -3.0, 0.5, 0.5, 50.0, 10.0, 0.0])],
                         ids=["latlon", "lambert", "rotated"])
def test_to_netcdf_reads_as_the_tools_export(tmp_path, projection):
    tool = _tool()
    if not tool:
        pytest.skip("the atmora tool is not built")
    path = str(tmp_path / "g.qgd")
    atmora.write(path, {"PSL": np.arange(2 * 2 * 5 * 7, dtype=np.float32).reshape(2, 2, 5, 7)},
                 np.array(["2024-03-01T00", "2024-03-01T03"], "datetime64[s]"),
                 units={"PSL": "mb"}, projection=projection, vertical=(2, [0.0, 1.5]), bytes=2)
    ours, theirs = str(tmp_path / "ours.nc"), str(tmp_path / "tool.nc")
    with xr.open_dataset(path) as ds:
        # The tool deflates; to_netcdf compresses only when asked to.
        fill = {k: ds["PSL"].encoding[k] for k in ("_FillValue", "missing_value")}
        ds.to_netcdf(ours, encoding={"PSL": dict(fill, zlib=True, complevel=1, shuffle=True)})
    subprocess.run([tool, "convert", path, theirs], capture_output=True, check=True)
    assert _described(["cdo", "-s", "sinfon", ours]) == _described(["cdo", "-s", "sinfon", theirs])
    # Apart from the names of the files, the tool's history line, our record
    # attributes, how the time unit spells midnight and the value range, GDAL
    # sees the same. The tool writes the range of the values it stores, which a
    # lazy view knows only after reading every grid; it keeps the header's.
    drop = ("Files:", "_DATASET=", "NC_GLOBAL#history", "NC_GLOBAL#atmora_", "time#units",
            "actual_range")
    assert _described(["gdalinfo", f"NETCDF:{ours}:PSL"], *drop) == \
        _described(["gdalinfo", f"NETCDF:{theirs}:PSL"], *drop)


def test_projected_grid_has_2d_latlon(tmp_path):
    path = str(tmp_path / "lcc.qgd")
    values = np.arange(2 * 1 * 5 * 7, dtype=np.float32).reshape(2, 1, 5, 7)
    atmora.write(path, {"PSL": values}, np.array(["2024-03-01T00", "2024-03-01T03"],
                                                  "datetime64[s]"),
                 projection=(2, [30.0, 60.0, 40.0, 3.0, 10.0, 50.0]), vertical=(1, [0.0, 1.0]),
                 bytes=4)
    with xr.open_dataset(path) as ds:
        assert ds["PSL"].dims == ("time", "height", "y", "x")
        assert ds["lat"].dims == ("y", "x") and ds["lon"].dims == ("y", "x")
        assert ds["crs"].attrs["grid_mapping_name"] == "lambert_conformal_conic"
        assert ds["PSL"].encoding["coordinates"] == "lat lon"
        assert np.all((ds["lat"].values > 0) & (ds["lat"].values < 90))
        np.testing.assert_array_equal(ds["PSL"].values, values)


def test_files_reopen_when_the_cache_closes_them(sample2, tmp_path):
    path, _ = sample2
    other = str(tmp_path / "other.qgd")
    open(other, "wb").write(open(path, "rb").read())
    with xr.set_options(file_cache_maxsize=1):
        with xr.open_dataset(path) as a, xr.open_dataset(other) as b:
            for _ in range(3):  # each read closes the other file's record
                np.testing.assert_array_equal(a["T"][1].values, b["T"][1].values)
