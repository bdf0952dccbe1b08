"""Every band holds exactly what qgdReadGrid reads for its step, variable and
level, for each compression mode and each legacy variant."""
import numpy as np
import pytest
import rasterio
from osgeo import gdal

from conftest import MANIFEST, assert_same_values, fixture_path, reference_grids

FILES = ["mode1", "mode2", "mode4", "legacy_80", "legacy_81", "legacy_82", "legacy_83"]


def band_order(info):
    """(step, var, level) of bands 1, 2, ...: step-major, then variable, then level."""
    return [(t, v, l) for t in range(info["times"])
            for v, var in enumerate(info["variables"]) for l in range(var["levels"])]


@pytest.mark.parametrize("name", FILES)
def test_bands_equal_the_library_reading(driver, name):
    info = MANIFEST[name]
    ref = reference_grids(name)
    ds = gdal.Open(fixture_path(name))
    assert ds.GetDriver().ShortName == "ATMORA"
    order = band_order(info)
    assert ds.RasterCount == len(order)
    assert (ds.RasterXSize, ds.RasterYSize) == (info["columns"], info["rows"])
    for i, (t, v, l) in enumerate(order, start=1):
        band = ds.GetRasterBand(i)
        assert band.DataType == gdal.GDT_Float32
        assert band.GetBlockSize() == [info["columns"], info["rows"]]
        assert band.GetNoDataValue() == pytest.approx(1.0e35, rel=1e-6)
        md = band.GetMetadata()
        # LEVEL is the level of the file's vertical coordinate, as the tool numbers it.
        assert (md["VARIABLE"], md["STEP"], md["LEVEL"]) == (
            info["variables"][v]["name"], str(t + 1), str(info["variables"][v]["low_level"] + l + 1))
        assert_same_values(band.ReadAsArray(), ref[(t, v)][l])


def test_missing_values_of_every_size_become_the_no_data_value(driver):
    # 4-byte grids keep values as written: 2.0e30 is missing as much as 1.0e35.
    ref = reference_grids("mode4")
    assert any((g >= 1.0e30).any() and (g < 1.0e35).any() for g in ref.values())
    ds = gdal.Open(fixture_path("mode4"))  # a band lives only as long as its dataset
    values = ds.GetRasterBand(1).ReadAsArray()
    assert ((values == np.float32(1.0e35)) == (ref[(0, 0)][0] >= 1.0e30)).all()


def test_band_metadata_names_pressure_units_and_time(driver):
    ds = gdal.Open(fixture_path("mode1"))
    labels = [ds.GetRasterBand(i).GetMetadata() for i in range(1, ds.RasterCount + 1)]
    # Variable 2 has one level, lying at the coordinate's second level (850 hPa).
    assert [(m["VARIABLE"], m["PRESSURE"]) for m in labels[:4]] == [
        ("V1", "1000"), ("V1", "850"), ("V1", "500"), ("V2", "850")]
    assert labels[0]["PRESSURE_UNITS"] == "hPa"
    assert ds.GetRasterBand(1).GetUnitType() == "K"
    assert ds.GetRasterBand(4).GetUnitType() == "m/s"
    # Steps 1 and 2: day 24001 at 00:30:00 and 01:30:00.
    assert labels[0]["VALID_TIME"] == "2024-01-01T00:30:00"
    assert labels[4]["VALID_TIME"] == "2024-01-01T01:30:00"


def test_legacy_heights_are_labelled_in_km(driver):
    ds = gdal.Open(fixture_path("legacy_82"))
    md = [ds.GetRasterBand(i).GetMetadata() for i in (1, 2, 3)]
    assert [(m["HEIGHT"], m["HEIGHT_UNITS"]) for m in md] == [("0", "km"), ("1", "km"), ("2", "km")]


def test_rasterio_reads_the_same_values(driver):
    ref = reference_grids("mode2")
    with rasterio.open(fixture_path("mode2")) as src:
        assert src.driver == "ATMORA"
        assert src.nodata == pytest.approx(1.0e35, rel=1e-6)
        # Band 5 is step 2, variable 1, level 1.
        assert_same_values(src.read(5), ref[(1, 0)][0])


def test_threads_each_with_its_own_dataset_read_the_same_values(driver):
    """GDAL's rule: one dataset per thread; several of them on one file at once."""
    from concurrent.futures import ThreadPoolExecutor
    info = MANIFEST["legacy_83"]
    ref = reference_grids("legacy_83")
    order = band_order(info)

    def read_all(_):
        ds = gdal.Open(fixture_path("legacy_83"))
        for _ in range(20):
            for i, (t, v, l) in enumerate(order, start=1):
                assert_same_values(ds.GetRasterBand(i).ReadAsArray(), ref[(t, v)][l])
                ds.GetRasterBand(i).FlushCache()
        return True

    with ThreadPoolExecutor(max_workers=4) as pool:
        assert all(pool.map(read_all, range(8)))


def test_valid_times_follow_the_calendar(driver):
    ds = gdal.Open(fixture_path("dates"))
    assert [ds.GetRasterBand(i).GetMetadataItem("VALID_TIME") for i in (1, 2, 3)] == [
        "2024-02-29T23:59:59", "1999-12-31T12:00:00", "2049-01-01T00:00:00"]
