"""atmora.write and to_atmora: round trips through open_dataset within the
quantisation step, and refusals of what the format cannot hold."""
import os
import resource
import signal

import numpy as np
import pytest
import xarray as xr

import atmora
from conftest import PRESSURES, write_sample


def step_of(values, nbytes):
    """The largest error the library's quantisation allows for these values."""
    if nbytes == 4:
        return 0.0
    spread = np.nanmax(values) - np.nanmin(values)
    # One code step, plus the fixed 0.0001 bias of the codec.
    return spread / (254.0 if nbytes == 1 else 65534.0) + 2e-4


@pytest.mark.parametrize("nbytes", [1, 2, 4])
def test_to_atmora_round_trip(sample2, tmp_path, nbytes):
    path, fields = sample2
    out = str(tmp_path / f"copy{nbytes}.qgd")
    with xr.open_dataset(path) as ds:
        atmora.to_atmora(ds, out, bytes=nbytes)
        with xr.open_dataset(out) as back:
            xr.testing.assert_identical(back.drop_vars(["T", "Q"]), ds.drop_vars(["T", "Q"]))
            for name in ("T", "Q"):
                a, b = ds[name].values, back[name].values
                np.testing.assert_array_equal(np.isnan(a), np.isnan(b))
                np.testing.assert_allclose(b, a, rtol=0, atol=step_of(a, nbytes) * 1.01 + 1e-6)
                assert back[name].attrs == ds[name].attrs | {
                    "actual_range": back[name].attrs["actual_range"]}
    with atmora.open(out) as f:
        assert f.bytes == nbytes and [v.low_level for v in f.variables] == [0, 0]


def test_to_atmora_from_a_plain_dataset(tmp_path):
    """A dataset made in Python: latitudes running north, heights in metres,
    one variable without levels."""
    lat = np.arange(40.0, 46.0, 1.5)
    lon = np.arange(0.0, 5.0, 1.0)
    time = np.array(["2030-06-01T00", "2030-06-01T01"], "datetime64[ns]")
    height = np.array([1000.0, 2000.0, 3000.0])
    rng = np.random.default_rng(1)
    ds = xr.Dataset(
        {"W": (("time", "height", "lat", "lon"), rng.normal(size=(2, 2, 4, 5)).astype("f4")),
         "H": (("time", "height_2", "lat", "lon"), rng.normal(size=(2, 2, 4, 5)).astype("f4")),
         "S": (("time", "lat", "lon"), rng.normal(size=(2, 4, 5)).astype("f4"), {"units": "m"})},
        coords={"time": time, "lat": ("lat", lat, {"units": "degrees_north"}),
                "lon": ("lon", lon, {"units": "degrees_east"}),
                "height": ("height", height[:2], {"units": "m"}),
                "height_2": ("height_2", height[1:], {"units": "m"})})
    out = str(tmp_path / "plain.qgd")
    atmora.to_atmora(ds, out, bytes=4)
    with atmora.open(out) as f:
        assert f.projection == 1 and f.projection_args[:4] == (44.5, 0.0, 1.5, 1.0)
        assert [(v.name, v.levels, v.low_level) for v in f.variables] == [
            ("W", 2, 0), ("H", 2, 1), ("S", 1, 0)]
        assert f.levels("H")[0].tolist() == [2.0, 3.0]
        np.testing.assert_array_equal(f.read(1, "W"), ds["W"].values[1, :, ::-1])
        np.testing.assert_array_equal(f.read(0, "S")[0], ds["S"].values[0, ::-1])
        assert f.variable("S").units == "m"


def test_to_atmora_writes_a_cut_grid_on_its_own_axes(sample2, tmp_path):
    """A subset is read from its coordinates, not from the grid it was cut from."""
    path, _ = sample2
    with xr.open_dataset(path) as ds:
        cut = ds.isel(lat=slice(1, None), lon=slice(2, 7))
        atmora.to_atmora(cut, str(tmp_path / "cut.qgd"), bytes=4)
        with xr.open_dataset(tmp_path / "cut.qgd") as back:
            np.testing.assert_array_equal(back["lat"].values, cut["lat"].values)
            np.testing.assert_array_equal(back["lon"].values, cut["lon"].values)
            np.testing.assert_array_equal(back["T"].values, cut["T"].values)


@pytest.mark.parametrize("keep_projection", [True, False], ids=["recorded", "plain"])
def test_to_atmora_takes_the_grid_axes_by_their_coordinates(sample2, tmp_path, keep_projection):
    """Longitude before latitude, or the level last, is the same grid: the
    axes are known by their coordinates, not by their place."""
    path, _ = sample2
    with xr.open_dataset(path) as ds:
        turned = ds.transpose("time", "lon", "lat", "plev", "plev_2")
        if not keep_projection:
            turned.attrs = {}
        out = tmp_path / "turned.qgd"
        atmora.to_atmora(turned, str(out), bytes=4)
        with xr.open_dataset(out) as back:
            assert back["T"].dims == ds["T"].dims
            np.testing.assert_array_equal(back["lat"].values, ds["lat"].values)
            np.testing.assert_array_equal(back["T"].values, ds["T"].values)
            np.testing.assert_array_equal(back["Q"].values, ds["Q"].values)


def test_to_atmora_takes_levels_listed_from_the_top_down(sample2, tmp_path):
    path, _ = sample2
    with xr.open_dataset(path) as ds:
        upward = ds.isel(plev=slice(None, None, -1), plev_2=slice(None, None, -1))
        out = tmp_path / "upward.qgd"
        atmora.to_atmora(upward, str(out), bytes=4)
        with xr.open_dataset(out) as back:
            np.testing.assert_array_equal(back["plev"].values, ds["plev"].values)
            np.testing.assert_array_equal(back["T"].values, ds["T"].values)
            np.testing.assert_array_equal(back["Q"].values, ds["Q"].values)


def plain(ds):
    """The dataset without the record's own projection."""
    out = ds.copy()
    out.attrs = {}
    return out


@pytest.mark.parametrize("make, message", [
    (lambda ds: plain(ds.drop_vars(["lat"])),
     "grid mapping latitude_longitude on axes lat and lon, which are not latitude and longitude"),
    (lambda ds: plain(ds.assign_coords(lat=ds.lat.values ** 2)), "lat is not equally spaced"),
    (lambda ds: ds.isel(plev_2=[0, 2]), "the levels of plev_2 are not a run"),
    (lambda ds: ds.isel(plev_2=slice(0, 0)), "level axis plev_2 is empty"),
    (lambda ds: ds.assign_coords(time=np.arange(3)), r"no variable on \(time"),
    (lambda ds: ds.assign_coords(time=ds.time.values - np.timedelta64(80 * 365, "D")),
     "lies outside 1950-2049"),
    (lambda ds: xr.concat([ds] * 134, "time").assign_coords(
        time=np.arange(402) * np.timedelta64(1, "h") + np.datetime64("2024-01-01", "ns")),
     r"Too many timesteps: 402  \(Maximum is 400\)"),
])
def test_to_atmora_refusals(sample2, tmp_path, make, message):
    path, _ = sample2
    with xr.open_dataset(path) as ds:
        with pytest.raises(atmora.AtmoraError, match=message):
            atmora.to_atmora(make(ds), str(tmp_path / "no.qgd"))
    assert not (tmp_path / "no.qgd").exists()


@pytest.mark.parametrize("nbytes, kept", [(1, False), (2, False), (4, True)])
def test_write_refuses_minus_infinity_where_it_would_lose_the_grid(tmp_path, nbytes, kept):
    grid = np.array([[[1.0, -np.inf], [2.0, 3.0]]], np.float32)
    out = tmp_path / "v.qgd"
    times = np.array(["2030-06-01T00"], "datetime64[s]")
    write = lambda: atmora.write(str(out), {"V": grid}, times, bytes=nbytes,
                                 projection=atmora.latlon_grid(41.0, 0.0, 1.0, 1.0))
    if kept:
        write()
        with atmora.open(out) as f:
            np.testing.assert_array_equal(f.read(0, "V"), grid)
    else:
        with pytest.raises(atmora.AtmoraError, match=r"V, step 0: -inf cannot be stored"):
            write()
        assert os.listdir(tmp_path) == []


def test_write_keeps_missing_points_and_replaces_atomically(tmp_path):
    path = tmp_path / "w.qgd"
    path.write_bytes(b"old content")
    fields = write_sample(str(path), bytes=1, nt=2)
    with atmora.open(path) as f:
        got = f.read(1, "T")
        assert np.isnan(got[2, 3, 4]) and np.isnan(fields["T"][1, 2, 3, 4])
        assert np.isnan(f.read(0, "Q")[0, 0, 0])
        assert f.levels("T")[0].tolist() == PRESSURES
    assert sorted(p.name for p in tmp_path.iterdir()) == ["w.qgd"]


@pytest.mark.parametrize("write", ["write", "to_atmora"])
def test_a_written_file_reaches_the_disk_before_its_name(sample2, tmp_path, monkeypatch, write):
    """The file's grids are flushed before the rename puts it in place, and
    the directory holding the new name after it."""
    events = []
    real_fsync, real_replace = os.fsync, os.replace

    def fsync(fd):
        events.append(("fsync", os.readlink(f"/proc/self/fd/{fd}")))
        real_fsync(fd)

    def replace(src, dst):
        events.append(("rename", os.fspath(dst)))
        real_replace(src, dst)

    monkeypatch.setattr(os, "fsync", fsync)
    monkeypatch.setattr(os, "replace", replace)
    out = tmp_path / "w.qgd"
    if write == "write":
        write_sample(str(out), bytes=1, nt=2)
    else:
        with xr.open_dataset(sample2[0]) as ds:
            atmora.to_atmora(ds, str(out))
    assert len(events) == 3, events
    (first, temp), (second, renamed), (third, folder) = events
    assert (first, second, third) == ("fsync", "rename", "fsync")
    assert os.path.dirname(temp) == str(tmp_path) and temp.endswith(".part")
    assert renamed == str(out) and folder == str(tmp_path)


def test_a_failed_create_leaves_no_descriptor_open(tmp_path):
    """A header that cannot be written (here: past the file size limit) fails
    the write; the descriptor the library opened for it is closed again."""
    def open_descriptors():
        """What the process has open inside tmp_path."""
        fds = []
        for d in os.listdir("/proc/self/fd"):
            try:
                target = os.readlink(f"/proc/self/fd/{d}")
                if target.startswith(str(tmp_path)):
                    fds.append(target)
            except FileNotFoundError:  # the descriptor of the listing itself
                pass
        return sorted(fds)

    assert open_descriptors() == []
    limits = resource.getrlimit(resource.RLIMIT_FSIZE)
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (16, limits[1]))
    try:
        with pytest.raises(atmora.AtmoraError, match="creating"):
            write_sample(str(tmp_path / "big.qgd"))
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, limits)
        signal.signal(signal.SIGXFSZ, handler)
    assert open_descriptors() == []
    assert list(tmp_path.iterdir()) == []


# ---- to_atmora's defaults, its copy of stored codes, and its refusals -------------

def noisy_file(path, nbytes, steps=3):
    """Values on which quantising the decoded values once more moves codes."""
    rng = np.random.default_rng(7)
    values = rng.normal(280, 20, (steps, 3, 20, 30)).astype(np.float32)
    values[0, 1, :2, :3] = np.nan
    times = np.datetime64("2024-01-01T00", "s") + np.arange(steps) * np.timedelta64(6, "h")
    atmora.write(path, {"T": values}, times, units={"T": "K"},
                 projection=atmora.latlon_grid(60.0, -10.0, 0.5, 0.5),
                 vertical=atmora.pressure_levels([1000, 850, 500]), bytes=nbytes)
    return path


def stored_codes(path):
    with atmora.open(path) as f:
        return [f.read_compressed(t, 0) for t in range(len(f.times))]


@pytest.mark.parametrize("nbytes", [1, 2, 4])
def test_to_atmora_defaults_to_the_sources_bytes_and_copies_its_codes(tmp_path, nbytes):
    src = noisy_file(str(tmp_path / "src.qgd"), nbytes)
    out, again = str(tmp_path / "copy.qgd"), str(tmp_path / "again.qgd")
    with xr.open_dataset(src) as ds:
        assert ds["T"].encoding["atmora_bytes"] == nbytes
        atmora.to_atmora(ds, out)
        atmora.to_atmora(ds.isel(time=slice(1, None)), str(tmp_path / "later.qgd"))
        atmora.to_atmora(ds.load(), again, bytes=nbytes)  # values, no longer the file's
    with atmora.open(out) as f:
        assert f.bytes == nbytes
    want = stored_codes(src)
    for got, expected in ((stored_codes(out), want),
                          (stored_codes(str(tmp_path / "later.qgd")), want[1:])):
        assert len(got) == len(expected)
        for (ga, gb, codes), (ga0, gb0, codes0) in zip(got, expected):
            np.testing.assert_array_equal(codes, codes0)
            np.testing.assert_array_equal(ga, ga0)
            np.testing.assert_array_equal(gb, gb0)
    if nbytes != 4:  # the fixture is one where quantising anew moves codes
        assert any((c != c0).any() for (_, _, c), (_, _, c0) in zip(stored_codes(again), want))
    with xr.open_dataset(src) as a, xr.open_dataset(out) as b:
        np.testing.assert_array_equal(a["T"].values, b["T"].values)
        # the range of the values written
        assert b["T"].attrs["actual_range"].tolist() == [np.nanmin(a["T"].values),
                                                         np.nanmax(a["T"].values)]


def test_to_atmora_defaults_to_two_bytes_for_other_data(tmp_path):
    ds = xr.Dataset(
        {"T": (("time", "lat", "lon"), np.arange(2 * 4 * 5, dtype="f4").reshape(2, 4, 5))},
        coords={"time": np.array(["2030-06-01T00", "2030-06-01T01"], "datetime64[ns]"),
                "lat": ("lat", [40.0, 41.0, 42.0, 43.0], {"units": "degrees_north"}),
                "lon": ("lon", np.arange(5.0), {"units": "degrees_east"})})
    atmora.to_atmora(ds, str(tmp_path / "p.qgd"))
    with atmora.open(str(tmp_path / "p.qgd")) as f:
        assert f.bytes == 2


def test_to_atmora_takes_a_named_data_array(sample2, tmp_path):
    path, _ = sample2
    with xr.open_dataset(path) as ds:
        atmora.to_atmora(ds["T"], str(tmp_path / "t.qgd"))
        with xr.open_dataset(str(tmp_path / "t.qgd")) as back:
            assert list(back.data_vars) == ["crs", "T"]
            np.testing.assert_array_equal(back["T"].values, ds["T"].values)


def test_to_atmora_on_dask_computes_quietly(sample2, tmp_path):
    import warnings
    import dask  # noqa: F401 - its own import warnings are not ours
    path, _ = sample2
    with xr.open_dataset(path, chunks={"time": 1}) as ds, warnings.catch_warnings():
        warnings.simplefilter("error")
        atmora.to_atmora(ds, str(tmp_path / "d.qgd"))
        with xr.open_dataset(str(tmp_path / "d.qgd")) as back:
            a = ds["T"].values  # quantised anew: Dask's arrays are no longer the file's
            np.testing.assert_allclose(back["T"].values, a, rtol=0, atol=step_of(a, 2))


@pytest.mark.parametrize("call, message", [
    (lambda ds, d: atmora.to_atmora(ds, d / "x.qgd", variables=["nope"]),
     r"no variable nope in the dataset \(it has crs, T, Q\)"),
    (lambda ds, d: atmora.to_atmora(ds["T"].rename(None), d / "x.qgd"),
     "the DataArray has no name"),
    (lambda ds, d: atmora.to_atmora(ds.to_array(), d / "x.qgd"), "the DataArray has no name"),
    (lambda ds, d: atmora.to_atmora({"T": ds["T"]}, d / "x.qgd"),
     "expected an xarray Dataset or DataArray, not dict"),
    (lambda ds, d: atmora.to_atmora(ds, d / "none" / "x.qgd"),
     "cannot write .*x.qgd: no directory .*none"),
    (lambda ds, d: atmora.to_atmora(ds, "."), r"cannot write \.: it is a directory"),
    (lambda ds, d: atmora.to_atmora(ds, d), "it is a directory"),
    (lambda ds, d: atmora.to_atmora(ds, d / "x.qgd", bytes=3), "bytes must be 1, 2 or 4, not 3"),
], ids=["unknown-variable", "unnamed-array", "stacked-array", "dict", "missing-directory",
        "dot", "directory", "bytes"])
def test_to_atmora_says_why(sample2, tmp_path, call, message):
    path, _ = sample2
    out = tmp_path / "out"
    out.mkdir()
    with xr.open_dataset(path) as ds:
        with pytest.raises(atmora.AtmoraError, match=message):
            call(ds, out)
    assert os.listdir(out) == []


# The helpers name the record's codes and slots as the library's listing shows them.
@pytest.mark.parametrize("projection, vertical, lines", [
    (atmora.latlon_grid(50.0, 120.0, 1.0, 2.0), atmora.pressure_levels([1000.0, 850.0]),
     ["Unequally spaced levels in mb:", "Cylindrical Equidistant projection:",
      "\tNorth Boundary: 50.000000 degrees", "\tWest Boundary: 120.000000 degrees",
      "\tRow Increment: 1.000000 degrees", "\tColumn Increment: 2.000000 degrees"]),
    (atmora.latlon_grid(-10.0, 0.5, 0.25, 0.75), atmora.height_levels([0.5, 2.0]),
     ["Unequally spaced levels in km:", "\tNorth Boundary: -10.000000 degrees",
      "\tWest Boundary: 0.500000 degrees", "\tRow Increment: 0.250000 degrees",
      "\tColumn Increment: 0.750000 degrees"]),
])
def test_grid_and_level_helpers_write_what_the_listing_names(tmp_path, projection, vertical,
                                                             lines):
    from atmora import _native as nat
    path = tmp_path / "h.qgd"
    atmora.write(path, {"T": np.zeros((1, 2, 3, 4), np.float32)},
                 [np.datetime64("2024-01-01T00:00")], projection=projection, vertical=vertical)
    with atmora.open(path) as f:
        _, listing = nat.call("qgdPrintStruct", f._record().ptr)
        assert f.record_attributes()["atmora_projection_args"][:4].tolist() == list(projection[1])
    for line in lines:
        assert line.strip() in [ln.strip() for ln in listing]
