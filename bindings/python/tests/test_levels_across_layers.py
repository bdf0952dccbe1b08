"""One numbering: a level number is a level of the file's vertical coordinate
in every layer (the tool's listing, --level of dump, stats and convert, diff,
GDAL's LEVEL, atmora.File.read), counted from 1 in the tool and GDAL and from
0 in Python; a file cut to levels 2-3 keeps its levels' numbers."""
import json
import os
import subprocess

import numpy as np
import pytest
import xarray as xr

import atmora

TOOL = os.environ.get("ATMORA_TOOL", "")
pytestmark = pytest.mark.skipif(not TOOL, reason="needs the atmora tool")

PRESSURES = [1000.0, 850.0, 700.0, 500.0]


def tool(*args, ok=True):
    r = subprocess.run([TOOL, *args], capture_output=True, text=True)
    if ok:
        assert r.returncode == 0, r.stderr
    return r


@pytest.fixture
def cut(tmp_path):
    """A four-level file and its levels 2-3 (850 and 700 hPa)."""
    full = tmp_path / "full.qgd"
    t, lev, r, c = np.meshgrid(np.arange(2), np.arange(4), np.arange(3), np.arange(4),
                               indexing="ij")
    T = (300.0 - 10 * lev + r + 0.5 * c + t).astype(np.float32)
    atmora.write(str(full), {"T": T}, np.array(["2024-05-01T00", "2024-05-01T06"], "datetime64[s]"),
                 units={"T": "K"}, projection=atmora.latlon_grid(50.0, 0.0, 1.0, 1.0),
                 vertical=atmora.pressure_levels(PRESSURES), bytes=4)
    sub = tmp_path / "sub.qgd"
    tool("convert", str(full), str(sub), "--var", "T", "--level", "2-3")
    return full, sub, T


def test_the_tool_numbers_the_cut_file_as_its_source(cut):
    full, sub, T = cut
    info = json.loads(tool("info", "--json", str(sub)).stdout)[0]
    assert [(v["levels"], v["low_level"]) for v in info["variables"]] == [(2, 1)]
    for level, pressure in ((2, "850"), (3, "700")):
        for path in (full, sub):
            rows = tool("dump", str(path), "--level", str(level), "--time", "1",
                        "--format", "csv").stdout.splitlines()[1:]
            assert {row.split(",")[3] for row in rows} == {str(level)}
            assert {row.split(",")[4] for row in rows} == {pressure}, path
        stats = tool("stats", str(sub), "--level", str(level), "--format", "csv").stdout
        assert stats.splitlines()[1].split(",")[3] == str(level)
    # By value, the same numbers.
    rows = tool("dump", str(sub), "--level", "850hPa", "--format", "csv").stdout.splitlines()[1:]
    assert {row.split(",")[3] for row in rows} == {"2"}
    r = tool("dump", str(sub), "--level", "1", ok=False)
    assert "skipping T (levels 2 to 3), which does not have them" in r.stderr
    r = tool("dump", str(sub), "--level", "4", ok=False)
    assert r.returncode == 2 and "the variables chosen have levels 1 to 3" in r.stderr
    # Cut again by the same numbers, the file keeps them.
    again = sub.with_name("again.qgd")
    tool("convert", str(sub), str(again), "--level", "3")
    with atmora.open(str(again)) as f:
        assert (f.variables[0].levels, f.variables[0].low_level) == (1, 2)
        np.testing.assert_array_equal(f.read(0, "T")[0], T[0, 2])


def test_python_reads_levels_by_the_same_numbers(cut):
    _, sub, T = cut
    with atmora.open(str(sub)) as f:
        np.testing.assert_array_equal(f.read(0, "T", levels=[1, 2]), T[0, 1:3])
        np.testing.assert_array_equal(f.read(1, "T", levels=2)[0], T[1, 2])
        np.testing.assert_array_equal(f.read(0, "T", levels=slice(0, 2)), T[0, 1:2])
        with pytest.raises(IndexError, match="level 0 outside 1..2 of T"):
            f.read(0, "T", levels=[0])
        np.testing.assert_allclose(f.levels("T")[0], [850.0, 700.0])


def test_gdal_labels_levels_by_the_same_numbers(cut):
    gdal = pytest.importorskip("osgeo.gdal")
    if not os.environ.get("GDAL_DRIVER_PATH"):
        pytest.skip("the GDAL driver was not built")
    gdal.UseExceptions()
    _, sub, T = cut
    ds = gdal.Open(str(sub))
    band = ds.GetRasterBand(1)
    assert band.GetMetadataItem("LEVEL") == "2"
    assert band.GetMetadataItem("PRESSURE") == "850"
    np.testing.assert_array_equal(band.ReadAsArray(), T[0, 1])
    assert ds.GetRasterBand(2).GetMetadataItem("LEVEL") == "3"


def test_diff_compares_levels_as_pressures(cut, tmp_path):
    """The cut file through netCDF and back holds the same two pressures as
    levels 1 and 2 of its own coordinate: the same data."""
    _, sub, _ = cut
    nc = tmp_path / "sub.nc"
    r = tool("convert", str(sub), str(nc), ok=False)
    if "built without the netCDF exchange" in r.stderr:
        pytest.skip(r.stderr)
    assert r.returncode == 0, r.stderr
    back = tmp_path / "back.qgd"
    tool("convert", str(nc), str(back), "--bytes", "4")
    with xr.open_dataset(nc, engine="netcdf4") as ds:
        assert ds["plev"].values.tolist() == [850.0, 700.0]
    with atmora.open(str(back)) as f:
        assert f.variables[0].low_level == 0
    r = tool("diff", str(sub), str(back), ok=False)
    assert r.returncode == 0, r.stdout
    assert "agree" in r.stdout
    # Other pressures are a difference, said as pressures.
    other = tmp_path / "other.qgd"
    T = np.zeros((2, 2, 3, 4), np.float32)
    atmora.write(str(other), {"T": T}, np.array(["2024-05-01T00", "2024-05-01T06"], "datetime64[s]"),
                 units={"T": "K"}, projection=atmora.latlon_grid(50.0, 0.0, 1.0, 1.0),
                 vertical=atmora.pressure_levels([850.0, 500.0]), bytes=4)
    r = tool("diff", str(sub), str(other), ok=False)
    assert r.returncode == 1
    assert "description: variable 1 levels: 850, 700 hPa | 850, 500 hPa" in r.stdout
