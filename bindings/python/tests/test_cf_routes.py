"""One CF reading both ways: the same netCDF input through the tool's
`convert` and through to_atmora (the file opened with the netcdf4 engine)
gives the same record and the same values, for every projection, regional
subsets, the spellings of pressure units and depths."""
import os
import shutil
import subprocess

import numpy as np
import pytest
import xarray as xr

import atmora

TOOL = os.environ.get("ATMORA_TOOL", "")

pytestmark = pytest.mark.skipif(
    not TOOL or shutil.which("ncgen") is None,
    reason="needs the atmora tool with its netCDF exchange and ncgen (netcdf-bin)")


def tool(*args):
    r = subprocess.run([TOOL, *args], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r


def field_tool(args):
    """netCDF-C's and cdo's own programs, without the sanitizer runtimes that a
    sanitized test run preloads for the interpreter: ncgen -4 hangs under them."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    subprocess.run(args, check=True, env=env, timeout=120)


def ncgen(tmp_path, name, cdl):
    path = tmp_path / f"{name}.nc"
    (tmp_path / f"{name}.cdl").write_text(cdl)
    field_tool(["ncgen", "-4", "-o", str(path), str(tmp_path / f"{name}.cdl")])
    return path


def record(path):
    """What a record says of its data, and every grid, by variable."""
    with atmora.open(str(path)) as f:
        r = f.record
        said = {
            "shape": (r.NumTimes, r.NumVars, r.Nr, r.Nc),
            "vars": [(v.name, v.units, v.levels, v.low_level) for v in f.variables],
            "dates": [(r.DateStamp[t], r.TimeStamp[t]) for t in range(r.NumTimes)],
            "projection": (r.Projection, list(r.ProjArgs[:7])),
            "vertical": (r.VerticalSystem,
                         list(r.VertArgs[:max(v.levels + v.low_level for v in f.variables)])),
        }
        grids = {v.name: np.stack([f.read(t, v.index) for t in range(r.NumTimes)])
                 for v in f.variables}
    return said, grids


def assert_same_record(a, b):
    (said_a, grids_a), (said_b, grids_b) = record(a), record(b)
    assert said_a == said_b
    for name in grids_a:
        np.testing.assert_array_equal(grids_a[name], grids_b[name], err_msg=name)


def both_routes(tmp_path, nc, dataset=None):
    """nc through convert, and (the dataset of) nc through to_atmora."""
    a, b = tmp_path / "convert.qgd", tmp_path / "python.qgd"
    tool("convert", str(nc), str(a), "--bytes", "4")
    if dataset is None:
        with xr.open_dataset(nc, engine="netcdf4") as ds:
            atmora.to_atmora(ds, b, bytes=4)
    else:
        atmora.to_atmora(dataset, b, bytes=4)
    assert_same_record(a, b)
    return a


# ---- projections of our own export, opened with the netcdf4 engine ----------

PROJECTIONS = {
    "latlon": (1, [60.0, -10.0, 0.5, 0.75]),
    "lambert": (2, [30.0, 60.0, -50.0, 2.0, -100.0, 40.0]),
    "polar stereographic": (3, [90.0, -105.0, 50.0, 2.0, 40.0]),
    "oblique stereographic": (3, [45.0, 10.0, 1.5, 2.0, 10.0]),
    "rotated": (4, [1.0, -1.0, 0.5, 0.5, 50.0, 10.0, 0.0]),
    "rotated turned": (4, [0.0, 0.0, 0.25, 0.5, -35.0, 150.0, 20.0]),
}


def grid_file(path, projection, nr=6, nc=8):
    t, lev, r, c = np.meshgrid(np.arange(2), np.arange(3), np.arange(nr), np.arange(nc),
                               indexing="ij")
    T = (280.0 + 3 * t - 9 * lev + r * 0.5 + c * 0.25).astype(np.float32)
    times = np.array(["2031-07-01T00", "2031-07-01T06"], "datetime64[s]")
    atmora.write(path, {"T": T}, times, units={"T": "K"}, projection=projection,
                 vertical=atmora.pressure_levels([1000.0, 850.0, 700.0]), bytes=4)


@pytest.mark.parametrize("name", list(PROJECTIONS))
def test_our_export_comes_back_on_its_own_grid(tmp_path, name):
    original = tmp_path / "original.qgd"
    grid_file(str(original), PROJECTIONS[name])
    nc = tmp_path / "export.nc"
    tool("convert", str(original), str(nc))
    converted = both_routes(tmp_path, nc)
    said_o, grids_o = record(original)
    said_c, grids_c = record(converted)
    assert said_c["projection"][0] == said_o["projection"][0]
    np.testing.assert_allclose(said_c["projection"][1], said_o["projection"][1], atol=2e-4)
    np.testing.assert_array_equal(grids_c["T"], grids_o["T"])


@pytest.mark.parametrize("name", ["lambert", "polar stereographic", "rotated"])
def test_a_regional_subset_moves_the_origin(tmp_path, name):
    """A cut of a projected grid is the same grid with its origin moved: the
    subset written through netCDF and the subset of the dataset agree."""
    original = tmp_path / "original.qgd"
    grid_file(str(original), PROJECTIONS[name], nr=8, nc=10)
    nc = tmp_path / "export.nc"
    tool("convert", str(original), str(nc))
    with xr.open_dataset(nc, engine="netcdf4") as ds:
        ydim, xdim = ds["T"].dims[-2:]
        cut = ds.isel({ydim: slice(2, 7), xdim: slice(3, 9)})
        sub = tmp_path / "sub.nc"
        cut.to_netcdf(sub)
        converted = both_routes(tmp_path, sub, dataset=cut)
    said, grids = record(converted)
    assert said["shape"][2:] == (5, 6)
    with atmora.open(str(original)) as f:
        np.testing.assert_array_equal(grids["T"][0], f.read(0, "T")[:, 2:7, 3:9])


def test_cdo_rotated_output(tmp_path):
    if shutil.which("cdo") is None:
        pytest.skip("cdo is not installed")
    grid = tmp_path / "grid.txt"
    grid.write_text(
        "gridtype = projection\nxsize = 8\nysize = 6\nxname = rlon\nxunits = degrees\n"
        "yname = rlat\nyunits = degrees\nxfirst = -4\nxinc = 0.5\nyfirst = -1.5\n"
        "yinc = 0.5\ngrid_mapping = rotated_pole\n"
        "grid_mapping_name = rotated_latitude_longitude\n"
        "grid_north_pole_latitude = 39.25\ngrid_north_pole_longitude = -162\n")
    nc = tmp_path / "cdo.nc"
    field_tool(["cdo", "-s", "-f", "nc4", "-settaxis,2020-01-01,00:00:00,6hour",
                "-duplicate,2", "-setname,T", f"-random,{grid}", str(nc)])
    converted = both_routes(tmp_path, nc)
    said, _ = record(converted)
    assert said["projection"][0] == 4


# ---- unit spellings and depths, from CDL ----------------------------------------

def level_cdl(axis_attrs, values, var="T"):
    return f"""netcdf levels {{
dimensions: time = 2 ; lev = {len(values)} ; lat = 3 ; lon = 4 ;
variables:
  double time(time) ; time:units = "hours since 2040-02-28 12:00" ;
  double lev(lev) ; {axis_attrs}
  float lat(lat) ; lat:units = "degrees_north" ;
  float lon(lon) ; lon:units = "degrees_east" ;
  float {var}(time, lev, lat, lon) ; {var}:units = "K" ;
data:
  time = 0, 30 ; lev = {", ".join(str(v) for v in values)} ;
  lat = 50, 51, 52 ; lon = 5, 6, 7, 8 ;
  {var} = {", ".join(str(i * 0.5) for i in range(2 * len(values) * 12))} ;
}}
"""


LEVELS = {
    "millibars": ('lev:units = "millibars" ;', [1000, 850, 700]),
    "hectopascal": ('lev:units = "hectopascal" ;', [925, 850, 500]),
    "Pa": ('lev:units = "Pa" ; lev:standard_name = "air_pressure" ;', [100000, 85000, 50000]),
    "hPa from the top": ('lev:units = "hPa" ;', [300, 500, 850]),
    "depth": ('lev:units = "m" ; lev:positive = "down" ;', [0, 10, 30]),
    "height km": ('lev:units = "km" ; lev:positive = "up" ;', [0.5, 1, 1.5]),
    "generic": ('lev:long_name = "model level" ;', [1, 2, 3]),
}


@pytest.mark.parametrize("name", list(LEVELS))
def test_level_units(tmp_path, name):
    nc = ncgen(tmp_path, "levels", level_cdl(*LEVELS[name]))
    converted = both_routes(tmp_path, nc)
    said, _ = record(converted)
    assert said["vars"] == [("T", "K", 3, 0)]


def test_names_are_cut_as_the_import_cuts_them(tmp_path):
    nc = ncgen(tmp_path, "long", level_cdl(*LEVELS["millibars"], var="TEMPERATURE"))
    converted = both_routes(tmp_path, nc)
    assert record(converted)[0]["vars"][0][0] == "TEMPERATU"


def test_the_same_refusal_on_both_routes(tmp_path):
    """What the import refuses, to_atmora refuses with the same reason."""
    nc = ncgen(tmp_path, "uneven", level_cdl('lev:long_name = "model level" ;', [1, 2, 4]))
    r = subprocess.run([TOOL, "convert", str(nc), str(tmp_path / "a.qgd")],
                       capture_output=True, text=True)
    assert r.returncode != 0
    with xr.open_dataset(nc, engine="netcdf4") as ds:
        with pytest.raises(atmora.AtmoraError) as e:
            atmora.to_atmora(ds, tmp_path / "b.qgd")
    reason = str(e.value).removeprefix("to_atmora: ")
    assert reason and reason in r.stderr
    assert not (tmp_path / "b.qgd").exists()


def test_the_comparison_sees_other_levels(tmp_path):
    nc = ncgen(tmp_path, "a", level_cdl(*LEVELS["millibars"]))
    tool("convert", str(nc), str(tmp_path / "a.qgd"), "--bytes", "4")
    nc2 = ncgen(tmp_path, "b", level_cdl('lev:units = "millibars" ;', [1000, 850, 600]))
    tool("convert", str(nc2), str(tmp_path / "b.qgd"), "--bytes", "4")
    with pytest.raises(AssertionError):
        assert_same_record(tmp_path / "a.qgd", tmp_path / "b.qgd")
