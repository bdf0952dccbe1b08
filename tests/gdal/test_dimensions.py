"""Time, levels and variables reach GIS clients: the netCDF-style dimension
metadata of the classic raster API, GDAL's multidimensional API, and R's
terra through the plugin, each judged against our own netCDF export of the
same file."""
import json
import os
import shutil
import subprocess

import netCDF4
import numpy as np
import pytest
import xarray as xr
from osgeo import gdal

from conftest import MANIFEST, assert_same_values, fixture_path, reference_grids, run

TOOL = os.environ.get("ATMORA_TOOL")
needs_tool = pytest.mark.skipif(not TOOL, reason="the atmora tool is not built")

# (fixture, variable): lat/lon, projected and rotated grids, two level ranges.
SUBDATASETS = [("mode2", "V1"), ("mode2", "V2"), ("lambert", "V1"), ("rotated", "V2"),
               ("generic", "V1")]


@pytest.fixture(scope="module")
def export(tmp_path_factory):
    """Our own netCDF export of a fixture, made once."""
    made = {}

    def get(name):
        if name not in made:
            out = tmp_path_factory.mktemp("export") / f"{name}.nc"
            run(TOOL, "convert", fixture_path(name), str(out))
            made[name] = out
        return made[name]
    return get


def horizontal(ds, var):
    return ds.variables[var].dimensions[-2:]


@needs_tool
@pytest.mark.parametrize("name,var", SUBDATASETS, ids=[f"{n}-{v}" for n, v in SUBDATASETS])
def test_translate_of_a_subdataset_to_netcdf_keeps_time_and_levels(driver, tmp_path, export, name, var):
    out = tmp_path / "sub.nc"
    run("gdal_translate", "-q", "-of", "netCDF", f'ATMORA:"{fixture_path(name)}":{var}', str(out))
    with netCDF4.Dataset(out) as got, netCDF4.Dataset(export(name)) as ours:
        want_dims = ours.variables[var].dimensions
        assert got.variables[var].dimensions[:2] == want_dims[:2]
        for axis in want_dims[:2]:
            np.testing.assert_array_equal(got.variables[axis][:], ours.variables[axis][:])
            assert got.variables[axis].units == ours.variables[axis].units
        # GDAL's writer stores rows bottom-up; the values follow their coordinates.
        rows = got.variables[horizontal(got, var)[0]][:]
        flip = rows.size > 1 and rows[0] != ours.variables[horizontal(ours, var)[0]][0]
        values = got.variables[var][:]
        np.testing.assert_array_equal(values[:, :, ::-1] if flip else values, ours.variables[var][:])


def test_bands_carry_netcdf_dimension_metadata(driver):
    ds = gdal.Open(f'ATMORA:"{fixture_path("mode2")}":V1')
    md = ds.GetMetadata()
    assert md["NETCDF_DIM_EXTRA"] == "{time,plev}"
    levels = MANIFEST["mode2"]["variables"][0]["levels"]
    assert md["NETCDF_DIM_plev_DEF"] == f"{{{levels},6}}"
    assert md["time#units"] == "seconds since 1900-01-01 00:00:00"
    plev = [float(x) for x in md["NETCDF_DIM_plev_VALUES"].strip("{}").split(",")]
    times = [float(x) for x in md["NETCDF_DIM_time_VALUES"].strip("{}").split(",")]
    for i in range(ds.RasterCount):
        band = ds.GetRasterBand(i + 1)
        t, l = divmod(i, levels)
        assert band.GetMetadataItem("NETCDF_VARNAME") == "V1"
        assert float(band.GetMetadataItem("NETCDF_DIM_plev")) == plev[l]
        assert float(band.GetMetadataItem("NETCDF_DIM_time")) == times[t]
        # The keys of before stay.
        assert band.GetMetadataItem("STEP") == str(t + 1)


@needs_tool
@pytest.mark.parametrize("name", ["mode1", "lambert", "rotated", "generic", "legacy_82"])
def test_mdiminfo_describes_what_the_export_writes(driver, export, name):
    info = json.loads(run("gdalmdiminfo", fixture_path(name)))
    with netCDF4.Dataset(export(name)) as ours:
        assert {d["name"]: d["size"] for d in info["dimensions"]} == \
            {n: len(d) for n, d in ours.dimensions.items()}
        for d in info["dimensions"]:
            if n := d.get("indexing_variable"):
                assert n == "/" + d["name"]
        for var in MANIFEST[name]["variables"]:
            got = info["arrays"][var["name"]]
            want = ours.variables[var["name"]]
            assert [d.lstrip("/") for d in got["dimensions"]] == list(want.dimensions)
            assert got.get("unit", "") == getattr(want, "units", "")
            assert got["nodata_value"] == pytest.approx(float(want._FillValue), rel=1e-7)
        for axis in info["dimensions"]:
            values = gdal.OpenEx(fixture_path(name), gdal.OF_MULTIDIM_RASTER).GetRootGroup() \
                .OpenMDArray(axis["name"]).ReadAsArray()
            np.testing.assert_array_equal(values, ours.variables[axis["name"]][:])


@pytest.mark.parametrize("name", ["mode1", "mode4", "lambert", "legacy_80"])
def test_multidim_reads_any_slice_as_the_library_does(driver, name):
    root = gdal.OpenEx(fixture_path(name), gdal.OF_MULTIDIM_RASTER).GetRootGroup()
    ref = reference_grids(name)
    info = MANIFEST[name]
    for v, var in enumerate(info["variables"]):
        whole = root.OpenMDArray(var["name"]).ReadAsArray()
        stacked = np.stack([ref[(t, v)] for t in range(info["times"])])
        assert_same_values(whole, stacked)
        # A strided, reversed view reads the same points.
        view = root.OpenMDArray(var["name"]).GetView("[::-1,:,1::2,::-2]").ReadAsArray()
        assert_same_values(view, stacked[::-1, :, 1::2, ::-2])


@needs_tool
@pytest.mark.parametrize("name", ["mode2", "lambert", "rotated"])
def test_mdimtranslate_to_netcdf_reads_like_our_export(driver, tmp_path, export, name):
    out = tmp_path / "md.nc"
    run("gdalmdimtranslate", fixture_path(name), str(out))
    got, ours = xr.open_dataset(out), xr.open_dataset(export(name))
    for var in MANIFEST[name]["variables"]:
        a, b = got[var["name"]], ours[var["name"]]
        assert a.dims == b.dims
        for dim in a.dims:
            np.testing.assert_array_equal(a[dim].values, b[dim].values)
        np.testing.assert_array_equal(a.values, b.values)
        assert a.attrs.get("units") == b.attrs.get("units")
    # The grid mapping arrives as a CRS that puts every point where ours does.
    import pyproj
    first = got[MANIFEST[name]["variables"][0]["name"]]
    y, x = np.meshgrid(first[first.dims[-2]].values, first[first.dims[-1]].values, indexing="ij")
    places = []
    for attrs in (got[first.grid_mapping].attrs, ours["crs"].attrs):
        crs = pyproj.CRS.from_cf(attrs)
        to_geo = pyproj.Transformer.from_crs(crs, crs.geodetic_crs, always_xy=True)
        places.append(np.array(to_geo.transform(x, y)))
    np.testing.assert_allclose(places[0], places[1], atol=1e-6)


@pytest.mark.skipif(shutil.which("Rscript") is None, reason="no R (Debian package r-cran-terra)")
@pytest.mark.parametrize("name", ["latlon", "lambert"])
def test_r_terra_reads_values_and_crs_through_the_plugin(driver, tmp_path, name):
    probe = subprocess.run(["Rscript", "-e", "library(terra)"], capture_output=True, text=True)
    if probe.returncode != 0:
        pytest.skip("R's terra is not installed (Debian package r-cran-terra)")
    script = tmp_path / "read.R"
    out = tmp_path / "values.bin"
    script.write_text(
        'suppressMessages(library(terra))\n'
        f'r <- rast("{fixture_path(name)}", lyrs = 1)\n'
        f'writeBin(as.numeric(t(as.matrix(r, wide = TRUE))), "{out}", size = 8)\n'
        'cat(crs(r), "\\n")\n')
    done = subprocess.run(["Rscript", str(script)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    # terra opens the arrays one by one; each must keep its coordinates.
    assert "lacks a indexing variable" not in done.stderr
    ref = reference_grids(name)[(0, 0)][0]
    values = np.fromfile(out, dtype=np.float64).reshape(ref.shape)
    present = ref < 1.0e30
    np.testing.assert_array_equal(values[present], ref[present].astype(np.float64))
    assert np.isnan(values[~present]).all()
    wkt_r = done.stdout.strip()
    wkt_gdal = gdal.Open(fixture_path(name)).GetSpatialRef()
    import osgeo.osr as osr
    theirs = osr.SpatialReference()
    theirs.ImportFromWkt(wkt_r)
    assert theirs.IsSame(wkt_gdal, ["CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS"])
