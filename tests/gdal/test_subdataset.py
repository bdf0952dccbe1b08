"""A per-variable subdataset opens that variable alone, as a stack of its
steps and levels; the whole file lists one subdataset per variable."""
import pytest
from osgeo import gdal

from conftest import MANIFEST, assert_same_values, fixture_path, reference_grids


def test_whole_file_lists_one_subdataset_per_variable(driver):
    ds = gdal.Open(fixture_path("mode1"))
    subs = ds.GetSubDatasets()
    path = fixture_path("mode1")
    assert [name for name, _ in subs] == [f'ATMORA:"{path}":V1', f'ATMORA:"{path}":V2']
    assert subs[0][1].startswith("[2x3x5x7] V1 (K)")


@pytest.mark.parametrize("var", [0, 1])
def test_subdataset_opens_only_its_variable(driver, var):
    info = MANIFEST["mode2"]
    name = info["variables"][var]["name"]
    levels = info["variables"][var]["levels"]
    ds = gdal.Open(f'ATMORA:"{fixture_path("mode2")}":{name}')
    assert ds.RasterCount == info["times"] * levels
    assert not ds.GetSubDatasets()
    assert ds.GetGeoTransform() == pytest.approx(gdal.Open(fixture_path("mode2")).GetGeoTransform())
    ref = reference_grids("mode2")
    for i in range(ds.RasterCount):
        band = ds.GetRasterBand(i + 1)
        t, l = divmod(i, levels)
        assert band.GetMetadataItem("VARIABLE") == name
        assert band.GetMetadataItem("STEP") == str(t + 1)
        assert_same_values(band.ReadAsArray(), ref[(t, var)][l])


def test_unquoted_path_names_a_subdataset_too(driver):
    ds = gdal.Open(f'ATMORA:{fixture_path("legacy_81")}:P')
    assert ds.RasterCount == 2 * 3
    assert ds.GetRasterBand(1).GetMetadataItem("VARIABLE") == "P"


@pytest.mark.parametrize("name,message", [
    ('ATMORA:"{}":NOPE', "has no variable NOPE; the file has V1, V2$"),
    ('ATMORA:"{}":v1', r"has no variable v1; the file has V1, V2 \(did you mean V1\?\)"),
    ('ATMORA:"{}"', "bad subdataset name"),
    ('ATMORA:"{}":', "bad subdataset name"),
])
def test_bad_subdataset_names_are_refused(driver, name, message):
    with pytest.raises(RuntimeError, match=message):
        gdal.Open(name.format(fixture_path("mode1")))


def test_update_access_is_refused(driver):
    with pytest.raises(RuntimeError, match="read-only"):
        gdal.OpenEx(fixture_path("mode1"), gdal.OF_RASTER | gdal.OF_UPDATE,
                    allowed_drivers=["ATMORA"])


def test_a_file_of_too_many_grid_levels_offers_only_its_subdatasets(driver):
    # 400 steps x 30 variables x 6 levels = 72,000 bands would cost GDAL about 72 MB.
    said = []
    gdal.PushErrorHandler(lambda level, number, text: said.append((level, text)))
    try:
        ds = gdal.Open(fixture_path("many_levels"))
    finally:
        gdal.PopErrorHandler()
    assert ds.RasterCount == 0
    assert [level for level, text in said if "open its variables as subdatasets" in text] == [
        gdal.CE_Warning]
    subs = ds.GetSubDatasets()
    assert len(subs) == 30
    one = gdal.Open(subs[29][0])
    assert one.RasterCount == 400 * 6
    assert one.GetRasterBand(2400).GetMetadataItem("VARIABLE") == "V30"
    ref = reference_grids("many_levels")
    assert_same_values(one.GetRasterBand(2400).ReadAsArray(), ref[(399, 29)][5])


def test_prefix_of_any_case_names_a_subdataset_of_the_file(driver):
    ds = gdal.Open(f'atmora:"{fixture_path("mode1")}":V2')
    assert ds.RasterCount == 2
    assert ds.GetFileList()[0] == fixture_path("mode1")


def test_variables_of_one_name_are_told_apart_by_their_number(driver):
    path = fixture_path("twins")
    subs = [name for name, _ in gdal.Open(path).GetSubDatasets()]
    assert subs == [f'ATMORA:"{path}":1', f'ATMORA:"{path}":2']
    ref = reference_grids("twins")
    second = gdal.Open(subs[1])
    assert second.RasterCount == 2  # the second variable has one level
    assert_same_values(second.GetRasterBand(2).ReadAsArray(), ref[(1, 1)][0])
    with pytest.raises(RuntimeError, match="has no variable V1"):
        gdal.Open(f'ATMORA:"{path}":V1')
