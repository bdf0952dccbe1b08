"""Where the engine takes its files from (paths of every kind, open file
objects, fsspec URLs over byte ranges), what xarray passes it (the keyword
table against the netCDF engine on the tool's export of the same file), the
warning for a cut file, and the backend conventions of the encoding."""
import io
import os
import pathlib
import pickle
import shutil
import subprocess
import threading
import warnings

import numpy as np
import pytest
import xarray as xr

import atmora
from conftest import legacy_bytes, write_sample


def _tool():
    import atmora._config as config
    tool = os.path.join(os.path.dirname(os.path.dirname(config.LIBRARY)), "tools", "atmora")
    return tool if os.access(tool, os.X_OK) else shutil.which("atmora")


def _same(got, want):
    """Same variables, values and attributes (the encodings may differ)."""
    xr.testing.assert_identical(got, want)


@pytest.fixture
def sample(tmp_path):
    path = str(tmp_path / "s.qgd")
    write_sample(path, bytes=2)
    return path


# ---- sources ----------------------------------------------------------------

@pytest.mark.parametrize("how", ["str", "bytes", "PathLike", "file URL", "file object",
                                 "bytes buffer", "fsspec memory", "fsspec OpenFile"])
def test_sources_give_the_same_dataset(sample, how):
    want = xr.open_dataset(sample).load()
    if how == "str":
        source = sample
    elif how == "bytes":
        source = os.fsencode(sample)
    elif how == "PathLike":
        source = pathlib.Path(sample)
    elif how == "file URL":
        source = pathlib.Path(sample).as_uri()
    elif how == "file object":
        source = open(sample, "rb")
    elif how == "bytes buffer":
        source = io.BytesIO(open(sample, "rb").read())
    else:
        fsspec = pytest.importorskip("fsspec")
        fsspec.filesystem("memory").pipe("/sources/s.qgd", open(sample, "rb").read())
        source = "memory://sources/s.qgd"
        if how == "fsspec OpenFile":
            source = fsspec.open(source)
    with xr.open_dataset(source, engine="atmora") as ds:
        _same(ds.load(), want)
        where = ds["T"].encoding.get("source")
    if how.startswith("fsspec"):  # the URL, however the filesystem spells it
        assert where in ("memory://sources/s.qgd", "memory:///sources/s.qgd")
    elif how != "bytes buffer":
        assert where == os.path.abspath(sample)


@pytest.mark.parametrize("word", [0x80808080, 0x80808083], ids=lambda w: f"{w:08x}")
def test_legacy_files_over_byte_ranges(tmp_path, word):
    path = tmp_path / "l.cgrid"
    path.write_bytes(legacy_bytes(word, nr=3, nc=5))  # grids end in filler bytes
    with open(path, "rb") as f, xr.open_dataset(f, engine="atmora") as ds:
        _same(ds.load(), xr.open_dataset(path).load())


def test_http_with_ranges_gives_the_local_dataset(tmp_path, http_server):
    path = str(tmp_path / "s.qgd")
    write_sample(path, bytes=1, nt=3)
    base = http_server(tmp_path)
    with xr.open_dataset(f"{base}/s.qgd", engine="atmora") as ds:
        assert ds["T"].encoding["source"] == f"{base}/s.qgd"
        with xr.open_dataset(path) as local:
            np.testing.assert_array_equal(ds["T"][1, 2].values, local["T"][1, 2].values)
            _same(ds.load(), local.load())
    # A dataset over a URL pickles: the file opens again where it is unpickled.
    with xr.open_dataset(f"{base}/s.qgd", engine="atmora", chunks={}) as ds:
        again = pickle.loads(pickle.dumps(ds))
        _same(again.load(), ds.load())
        again.close()


def test_http_without_ranges_says_the_server_must_honour_them(tmp_path, http_server):
    write_sample(str(tmp_path / "s.qgd"))
    base = http_server(tmp_path, ranges=False)
    # The header of a small file is the whole file; a grid is a range of it.
    with xr.open_dataset(f"{base}/s.qgd", engine="atmora") as ds:
        with pytest.raises(atmora.AtmoraError, match="the server must honour byte ranges"):
            ds["T"][0].load()


def test_missing_url_names_it(tmp_path, http_server):
    base = http_server(tmp_path)
    with pytest.raises(atmora.AtmoraError, match="cannot open .*none.qgd"):
        xr.open_dataset(f"{base}/none.qgd", engine="atmora")


def test_guess_from_a_file_object_keeps_its_position(sample):
    from atmora.backend import AtmoraBackendEntrypoint
    with open(sample, "rb") as f:
        f.seek(3)
        assert not AtmoraBackendEntrypoint().guess_can_open(f)
        assert f.tell() == 3
        f.seek(0)
        assert AtmoraBackendEntrypoint().guess_can_open(f) and f.tell() == 0


# ---- a cut file -------------------------------------------------------------

@pytest.mark.parametrize("opener", ["open_dataset", "atmora.open", "file object"])
def test_cut_file_warns_at_open_with_the_whole_grids(sample, opener):
    os.truncate(sample, os.path.getsize(sample) - 10)  # 6 grids, the last one cut
    with pytest.warns(atmora.AtmoraWarning,
                      match="10 bytes of the grid area missing, 5 of 6 grids whole") as caught:
        if opener == "open_dataset":
            ds = xr.open_dataset(sample)
        elif opener == "atmora.open":
            ds = atmora.open(sample)
        else:
            ds = xr.open_dataset(open(sample, "rb"), engine="atmora")
    # The warning names the caller's line, not one inside the package or xarray.
    assert {w.filename for w in caught} == {__file__}
    with ds:
        if opener == "atmora.open":
            ds.read(2, "T")  # the whole grids still read
        else:
            ds["T"].isel(time=2).load()
            with pytest.raises(atmora.AtmoraError):
                ds["Q"].isel(time=2).load()


@pytest.mark.parametrize("how", ["path", "file object", "fsspec memory"])
def test_whole_file_opens_without_warning(sample, how):
    if how == "file object":
        source = open(sample, "rb")
    elif how == "fsspec memory":
        fsspec = pytest.importorskip("fsspec")
        fsspec.filesystem("memory").pipe("/whole/s.qgd", open(sample, "rb").read())
        source = "memory://whole/s.qgd"
    else:
        source = sample
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        xr.open_dataset(source, engine="atmora").close()


# ---- what xarray passes, against the netCDF engine ---------------------------

KEYWORDS = [
    {},
    {"mask_and_scale": False},
    {"decode_cf": False},
    {"decode_times": False},
    {"decode_coords": False},
    {"concat_characters": False},
    {"use_cftime": True},
    {"decode_timedelta": False},
    {"drop_variables": ["Q"]},
    {"lock": threading.Lock()},
    {"lock": False},
]


@pytest.fixture(scope="module")
def exported(tmp_path_factory):
    tool = _tool()
    if not tool:
        pytest.skip("the atmora tool is not built")
    pytest.importorskip("netCDF4")
    folder = tmp_path_factory.mktemp("keywords")
    path, nc = str(folder / "k.qgd"), str(folder / "k.nc")
    write_sample(path, bytes=2)
    subprocess.run([tool, "convert", path, nc], capture_output=True, check=True)
    return path, nc


@pytest.mark.parametrize("keywords", KEYWORDS, ids=lambda k: ",".join(k) or "defaults")
def test_keywords_as_the_netcdf_engine(exported, keywords):
    path, nc = exported
    with xr.open_dataset(path, engine="atmora", **keywords) as ours, \
            xr.open_dataset(nc, engine="netcdf4", **keywords) as theirs:
        assert set(ours.data_vars) >= {"T"} and set(ours.data_vars) == set(theirs.data_vars)
        for name in ours.data_vars:
            if ours[name].ndim < 3:
                continue
            a, b = ours[name], theirs[name]
            np.testing.assert_array_equal(a.values, b.values)
            for attr in ("_FillValue", "missing_value", "units"):
                assert a.attrs.get(attr) == b.attrs.get(attr), (name, attr)
        assert ours["time"].dtype == theirs["time"].dtype
        if not keywords.get("mask_and_scale", True) or keywords.get("decode_cf") is False:
            assert ours["T"].max() >= 1.0e30  # the stored missing points, raw


def test_mask_and_scale_off_keeps_the_fill_values_in_the_attributes(sample):
    with xr.open_dataset(sample, mask_and_scale=False) as ds:
        assert ds["T"].attrs["_FillValue"] == np.float32(1.0e35)
        assert ds["T"].attrs["missing_value"] == np.float32(1.0e35)
        assert ds["T"].values[1, 2, 3, 4] >= 1.0e30
    with xr.open_dataset(sample) as ds:
        assert "_FillValue" not in ds["T"].attrs and np.isnan(ds["T"].values[1, 2, 3, 4])


# ---- backend conventions ----------------------------------------------------

def test_encoding_follows_the_backend_conventions(tmp_path, sample):
    os.chdir(tmp_path)
    with xr.open_dataset(os.path.relpath(sample, tmp_path)) as ds:
        assert ds.encoding["source"] == os.path.abspath(sample)
        for name in ("T", "Q"):
            enc = ds[name].encoding
            assert enc["source"] == os.path.abspath(sample)
            assert enc["dtype"] == np.float32
            assert enc["atmora_bytes"] == 2 and enc["atmora_form"] == "tagged"
            assert not {"zlib", "complevel", "shuffle"} & set(enc)
            assert tuple(enc["preferred_chunks"][d] for d in ds[name].dims) == \
                enc["chunksizes"] == ds[name].shape
    with xr.open_dataset(sample, chunks={}) as ds:
        # A small file: one chunk per variable.
        assert ds["T"].chunks == tuple((n,) for n in ds["T"].shape)


def test_chunks_are_whole_steps_up_to_64_MiB(tmp_path):
    # 16 MB of floats a step: four steps make a chunk, the fifth one of its own.
    path = str(tmp_path / "deep.qgd")
    times = np.datetime64("2024-01-01T00", "s") + np.arange(5) * np.timedelta64(6, "h")
    steps = np.arange(5, dtype=np.float32)[:, None, None, None] + np.zeros((100, 200, 200),
                                                                             np.float32)
    atmora.write(path, {"T": steps}, times, projection=atmora.latlon_grid(80, -40, 0.25, 0.25),
                 vertical=(1, [0.0, 0.25]), bytes=1)
    with xr.open_dataset(path, chunks={}) as ds:
        enc = ds["T"].encoding
        assert enc["chunksizes"] == (4, 100, 200, 200) == \
            tuple(enc["preferred_chunks"][d] for d in ds["T"].dims)
        assert ds["T"].chunks == ((4, 1), (100,), (200,), (200,))
        np.testing.assert_array_equal(ds["T"].max(("height", "lat", "lon")).values,
                                      [0, 1, 2, 3, 4])


def test_entry_point_describes_itself():
    from xarray.backends import list_engines
    engine = list_engines()["atmora"]
    assert engine.description and engine.url
    assert "atmora" in repr(engine) and engine.url in repr(engine)
