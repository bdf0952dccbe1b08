"""gdal_translate to GeoTIFF and gdalwarp to EPSG:4326 work on the driver's
datasets and keep their values."""
import numpy as np
import pytest
from osgeo import gdal

from conftest import assert_same_values, fixture_path, reference_grids, run


def test_translate_to_geotiff_keeps_values_and_place(driver, tmp_path):
    out = tmp_path / "latlon.tif"
    run("gdal_translate", "-q", "-of", "GTiff", fixture_path("latlon"), str(out))
    src, tif = gdal.Open(fixture_path("latlon")), gdal.Open(str(out))
    assert tif.RasterCount == src.RasterCount
    assert tif.GetGeoTransform() == pytest.approx(src.GetGeoTransform())
    # GeoTIFF reads its geographic CRS back latitude first; the CRS is the same.
    assert tif.GetSpatialRef().IsSame(src.GetSpatialRef(), [
        "IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", "CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS"])
    ref = reference_grids("latlon")
    assert_same_values(tif.GetRasterBand(5).ReadAsArray(), ref[(1, 0)][0])
    assert tif.GetRasterBand(1).GetNoDataValue() == pytest.approx(1.0e35, rel=1e-6)
    assert tif.GetRasterBand(1).GetDescription() == src.GetRasterBand(1).GetDescription()


def test_warp_of_a_geographic_grid_onto_its_own_points_keeps_every_value(driver, tmp_path):
    # Same extent and spacing in EPSG:4326, nearest neighbour: every point maps onto itself.
    out = tmp_path / "latlon_4326.tif"
    run("gdalwarp", "-q", "-t_srs", "EPSG:4326", "-te", "-10.125", "57.75", "-8.375", "60.25",
        "-tr", "0.25", "0.5", "-r", "near", fixture_path("latlon"), str(out))
    warped = gdal.Open(str(out))
    ref = reference_grids("latlon")
    for band, (t, v, l) in [(1, (0, 0, 0)), (3, (0, 0, 2)), (4, (0, 1, 0)), (8, (1, 1, 0))]:
        assert_same_values(warped.GetRasterBand(band).ReadAsArray(), ref[(t, v)][l])


# The target extents are given: GDAL 3.6 suggests an empty one for grids this
# small near a pole.
WARPS = [("lambert", "-115 84 -83 87"), ("stereo_polar", "-180 85 180 90"),
         ("rotated", "5 38 12 43")]


@pytest.mark.parametrize("name,extent", WARPS, ids=[w[0] for w in WARPS])
def test_warp_of_a_projected_grid_to_epsg_4326_keeps_values(driver, tmp_path, name, extent):
    out = tmp_path / f"{name}_4326.tif"
    run("gdalwarp", "-q", "-t_srs", "EPSG:4326", "-r", "near", "-ts", "40", "40",
        "-te", *extent.split(), fixture_path(name), str(out))
    warped = gdal.Open(str(out))
    assert warped.GetSpatialRef().IsGeographic()
    ref = reference_grids(name)
    for band, (t, v, l) in [(1, (0, 0, 0)), (8, (1, 1, 0))]:
        values = warped.GetRasterBand(band).ReadAsArray()
        nodata = warped.GetRasterBand(band).GetNoDataValue()
        valid = values[values != np.float32(nodata)]
        assert valid.size > 0
        # Nearest neighbour only moves values: each one is a value of the source level.
        assert np.isin(valid, ref[(t, v)][l]).all()
