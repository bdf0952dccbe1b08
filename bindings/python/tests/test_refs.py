"""Zarr reference views of tagged files against the atmora engine on the same files."""
import json
import os
import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("zarr")
pytest.importorskip("fsspec")

import xarray as xr  # noqa: E402

import atmora  # noqa: E402
from atmora import refs  # noqa: E402
from atmora.__main__ import main as atmora_main  # noqa: E402
from atmora.errors import AtmoraError  # noqa: E402

LAMBERT = (2, [30.0, 60.0, -20.0, 2.0, 10.0, 50.0])


def write(path, *, nbytes=1, start="2022-06-01T00", steps=2, rows=4, columns=5, names=("T", "Q"),
          projection=None, vertical=None, seed=0):
    """A small file: T on three levels with a few missing points, Q on one
    level with exact zeros (the 1-byte zero rule)."""
    rng = np.random.default_rng(seed)
    times = np.datetime64(start, "s") + np.arange(steps) * np.timedelta64(6, "h")
    t = rng.normal(280, 15, (steps, 3, rows, columns)).astype(np.float32)
    t[0, 1, 0, :2] = np.nan
    q = rng.gamma(1.0, 1e-3, (steps, rows, columns)).astype(np.float32)
    q[:, -1, -1] = 0
    atmora.write(path, dict(zip(names, (t, q))), times, units={names[0]: "K", names[1]: "kg/kg"},
                 projection=projection or atmora.latlon_grid(60.0, -10.0, 1.0, 1.0),
                 vertical=vertical or atmora.pressure_levels([1000, 850, 500]), bytes=nbytes)
    return path


def engine(path):
    return xr.open_dataset(path, engine="atmora")


@pytest.mark.parametrize("nbytes, projection", [(1, None), (2, LAMBERT), (4, None)])
def test_one_file_is_the_engines_dataset(tmp_path, nbytes, projection):
    path = write(tmp_path / "a.qgd", nbytes=nbytes, projection=projection, steps=3)
    with refs.open_dataset(refs.references([path])) as ds, engine(path) as expected:
        assert ds["T"].chunks == ((1, 1, 1), (3,), (4,), (5,))
        assert ds["Q"].chunks == ((1, 1, 1), (1,), (4,), (5,))
        assert np.isnan(ds["T"][0, 1, 0, :2].values).all()
        xr.testing.assert_identical(ds.load(), expected.load())


def test_fifty_files_combined_along_time(tmp_path):
    paths = [write(tmp_path / f"{i:02d}.qgd", steps=1, rows=3, columns=2, seed=i,
                   start=str(np.datetime64("2022-06-01T00") + np.timedelta64(6 * i, "h")))
             for i in range(50)]
    parts = [engine(p) for p in paths]
    expected = xr.concat(parts, "time", data_vars="minimal", coords="minimal", compat="override")
    for name in ("T", "Q"):
        # the range of the whole archive, not that of the first file
        ranges = np.array([p[name].attrs["actual_range"] for p in parts])
        expected[name].attrs["actual_range"] = [ranges[:, 0].min(), ranges[:, 1].max()]
    # given in any order, the files go by their first steps
    shuffled = [paths[i] for i in np.random.default_rng(5).permutation(len(paths))]
    with refs.open_dataset(refs.references(shuffled)) as ds:
        assert ds.sizes["time"] == 50 and ds["T"].chunks[0] == (1,) * 50
        xr.testing.assert_identical(ds.load(), expected.load())
    for p in parts:
        p.close()


@pytest.mark.parametrize("what, change", [
    ("projection", dict(projection=atmora.latlon_grid(61.0, -10.0, 1.0, 1.0))),
    ("projection", dict(projection=LAMBERT)),
    ("grid", dict(rows=5)),
    ("levels", dict(vertical=atmora.pressure_levels([1000, 700, 500]))),
    ("variables", dict(names=("T", "RH"))),
    ("bytes per point", dict(nbytes=2)),
])
def test_a_differing_file_is_refused_by_name(tmp_path, what, change):
    paths = [write(tmp_path / f"{i}.qgd", seed=i) for i in range(2)]
    odd = write(tmp_path / "odd.qgd", **change)
    paths += [odd, write(tmp_path / "3.qgd")]
    with pytest.raises(AtmoraError) as e:
        refs.references(paths)
    assert str(e.value) == (f"{odd} differs from {paths[0]} in its {what}: "
                            "files combined along time must agree")


@pytest.mark.parametrize("second_start", ["2022-06-01T06", "2022-06-01T00"])
def test_files_overlapping_in_time_are_refused(tmp_path, second_start):
    first = write(tmp_path / "a.qgd", start="2022-06-01T00")  # steps at 00 and 06
    later = write(tmp_path / "b.qgd", start="2022-06-01T12")
    second = write(tmp_path / "c.qgd", start=second_start)
    with pytest.raises(AtmoraError) as e:
        refs.references([later, first, second])
    # equal first steps keep the order given
    assert str(e.value) == (f"{second} overlaps {first} in time: its first step "
                            f"{second_start}:00:00 is not after the other's last "
                            "2022-06-01T06:00:00")


def test_legacy_files_are_the_engines_dataset(legacy):
    path, word = legacy
    view = refs.references([path])
    codec = json.loads(view["refs"]["T/.zarray"])["compressor"]
    assert codec["form"] == ("cgrid-grid" if word in (0x80808080, 0x80808081) else "cgrid-levels")
    with refs.open_dataset(view) as ds, engine(path) as expected:
        xr.testing.assert_identical(ds.load(), expected.load())


def test_a_truncated_file_is_refused(tmp_path):
    cut = write(tmp_path / "cut.qgd")
    size = os.path.getsize(cut)
    os.truncate(cut, size - 3)
    with pytest.raises(AtmoraError) as e:
        refs.references([cut])
    assert str(e.value) == f"{cut} is truncated: its 2 time steps end at byte {size}, " \
                           f"the file has {size - 3}"


def _tool(*args, cwd):
    """The command in a fresh interpreter, as a user runs it."""
    return subprocess.run([sys.executable, "-m", "atmora", "refs", *map(str, args)], cwd=cwd,
                          capture_output=True, text=True)


def _main(*args, capsys):
    """The same command in this process: its exit status and standard error."""
    status = atmora_main(["refs", *map(str, args)])
    out, err = capsys.readouterr()
    assert out == ""
    return status, err


def test_command_writes_the_references(tmp_path, capsys, monkeypatch):
    paths = [write(tmp_path / f"{i}.qgd", seed=i, start=f"2022-06-0{i + 1}T00") for i in range(2)]
    out = _tool(*paths, "-o", "r.json", cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    assert out.stdout == ""
    with open(tmp_path / "r.json") as f:
        assert json.load(f) == json.loads(json.dumps(refs.references(paths)))
    with refs.open_dataset(str(tmp_path / "r.json")) as ds:
        np.testing.assert_array_equal(ds["T"][2:].values, engine(paths[1])["T"].values)

    monkeypatch.chdir(tmp_path)
    odd = write(tmp_path / "odd.qgd", rows=2)
    status, err = _main(paths[0], odd, "-o", "bad.json", capsys=capsys)
    assert status == 1 and f"{odd} differs from {paths[0]} in its grid" in err
    status, err = _main(paths[0], tmp_path / "none.qgd", "-o", "bad.json", capsys=capsys)
    assert status == 1 and f"cannot open {tmp_path / 'none.qgd'}" in err
    assert sorted(os.listdir(tmp_path)) == ["0.qgd", "1.qgd", "odd.qgd", "r.json"]


@pytest.fixture
def served(tmp_path, http_server):
    return tmp_path, http_server(tmp_path)


def test_files_served_over_http(served, capsys):
    folder, base = served
    paths = [write(folder / f"{i}.qgd", seed=i, nbytes=2, start=f"2022-06-0{i + 1}T00")
             for i in range(2)]
    assert _main(*paths, "--base-url", base, "-o", folder / "r.json", capsys=capsys) == (0, "")
    with open(folder / "r.json") as f:
        assert {r[0] for k, r in json.load(f)["refs"].items() if isinstance(r, list)} == \
            {f"{base}/0.qgd", f"{base}/1.qgd"}
    # the references themselves come over HTTP too, opened as docs/python.md shows
    with xr.open_dataset("reference://", engine="zarr", chunks={}, backend_kwargs={
            "consolidated": True, "storage_options": {"fo": f"{base}/r.json"}}) as ds:
        assert ds["T"].chunks[0] == (1,) * 4
        expected = xr.concat([engine(p) for p in paths], "time", data_vars="minimal",
                             coords="minimal", compat="override")
        for name in ("T", "Q"):
            np.testing.assert_array_equal(ds[name].values, expected[name].values)
        xr.testing.assert_identical(ds.coords.to_dataset(), expected.coords.to_dataset())


def test_a_server_ignoring_ranges_is_named(tmp_path, http_server, capsys):
    path = write(tmp_path / "0.qgd", nbytes=2)
    base = http_server(tmp_path, ranges=False)
    assert _main(path, "--base-url", base, "-o", tmp_path / "r.json", capsys=capsys) == (0, "")
    with refs.open_dataset(str(tmp_path / "r.json")) as ds:
        with pytest.raises(ValueError, match="the server must honour byte ranges"):
            ds["T"].values
