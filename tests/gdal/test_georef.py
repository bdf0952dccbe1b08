"""gdalinfo shows every grid where its projection puts it: the coordinate
system on the spherical earth, the corners, and reference points that PROJ
(through pyproj, reading gdalinfo's own WKT) carries to the pixels the record
names."""
import json

import pyproj
import pytest

from conftest import MANIFEST, fixture_path, run

EARTH_RADIUS_M = 6371229.0


def gdalinfo(name):
    return json.loads(run("gdalinfo", "-json", "-nomd", fixture_path(name)))


def pixel_of(info, x, y):
    """(column, row) of a point in the CRS, through the geotransform; centres at .5."""
    x0, dx, _, y0, _, dy = info["geoTransform"]
    return (x - x0) / dx, (y - y0) / dy


def crs_of(info):
    return pyproj.CRS.from_wkt(info["coordinateSystem"]["wkt"])


# Longitude and latitude on the grid's sphere. (A rotated grid's own
# geodetic_crs would be taken as the grid itself and give no transformation.)
SPHERE = pyproj.CRS.from_proj4(f"+proj=longlat +R={EARTH_RADIUS_M} +no_defs +type=crs")


def to_crs(crs, lat, lon):
    return pyproj.Transformer.from_crs(SPHERE, crs, always_xy=True).transform(lon, lat)


# (file, geographic point, its (column, row) in the grid, by the record's arguments).
ANCHORS = [
    ("latlon", (60.0, -10.0), (0, 0)),          # north-west point
    ("lambert", (90.0, -100.0), (3, -20)),      # the pole's row and column
    ("lambert_south", (-90.0, 140.0), (3, 24)),
    ("stereo_polar", (90.0, -105.0), (3, 2)),   # the centre
    ("stereo_oblique", (45.0, 10.0), (3, 2)),
    ("rotated", (40.0, 10.0), (6, 4)),  # rotated (0, 0), the centre: -3 + 6 * 0.5, 2 - 4 * 0.5
]


@pytest.mark.parametrize("name,latlon,cell", ANCHORS, ids=[a[0] for a in ANCHORS])
def test_reference_point_lands_on_its_grid_point(driver, name, latlon, cell):
    info = gdalinfo(name)
    crs = crs_of(info)
    assert crs.ellipsoid.semi_major_metre == pytest.approx(EARTH_RADIUS_M)
    assert crs.ellipsoid.inverse_flattening == 0  # a sphere
    col, row = pixel_of(info, *to_crs(crs, *latlon))
    assert (col, row) == pytest.approx((cell[0] + 0.5, cell[1] + 0.5), abs=1e-6)


# Where the map is true to scale: the standard parallels of the conic, the
# centre of the stereographic planes.
TRUE_SCALE = [
    ("lambert", [(30.0, -100.0), (60.0, -80.0)]),
    ("lambert_south", [(-30.0, 140.0), (-60.0, 150.0)]),
    ("stereo_polar", [(90.0, -105.0)]),
    ("stereo_oblique", [(45.0, 10.0)]),
]


@pytest.mark.parametrize("name,points", TRUE_SCALE, ids=[t[0] for t in TRUE_SCALE])
def test_scale_is_true_where_the_record_says(driver, name, points):
    proj = pyproj.Proj(crs_of(gdalinfo(name)))
    for lat, lon in points:
        factors = proj.get_factors(lon, lat)
        assert factors.meridional_scale == pytest.approx(1.0, abs=1e-9)


@pytest.mark.parametrize("name,spacing_m", [("lambert", 50e3), ("stereo_polar", 100e3),
                                            ("stereo_oblique", 50e3)])
def test_projected_grids_are_in_metres_at_their_spacing(driver, name, spacing_m):
    info = gdalinfo(name)
    x0, dx, rx, y0, ry, dy = info["geoTransform"]
    assert (dx, rx, ry, dy) == pytest.approx((spacing_m, 0, 0, -spacing_m))
    assert crs_of(info).axis_info[0].unit_name == "metre"


@pytest.mark.parametrize("name", ["latlon", "lambert", "stereo_polar", "stereo_oblique", "rotated"])
def test_corners_are_those_proj_gives(driver, name):
    """gdalinfo's corners, and their longitude/latitude, from the grid's edges."""
    info = gdalinfo(name)
    m = MANIFEST[name]
    x0, dx, _, y0, _, dy = info["geoTransform"]
    corners = info["cornerCoordinates"]
    edges = {"upperLeft": (0, 0), "upperRight": (m["columns"], 0),
             "lowerLeft": (0, m["rows"]), "lowerRight": (m["columns"], m["rows"])}
    crs = crs_of(info)
    back = pyproj.Transformer.from_crs(crs, SPHERE, always_xy=True)
    polygon = info["wgs84Extent"]["coordinates"][0]
    for key, (c, r) in edges.items():
        assert corners[key] == pytest.approx([x0 + c * dx, y0 + r * dy])
        lon, lat = back.transform(*corners[key])
        assert any(p == pytest.approx([lon, lat], abs=1e-6) for p in polygon), key


def test_latlon_grid_is_geographic_at_its_boundaries(driver):
    info = gdalinfo("latlon")
    assert crs_of(info).is_geographic
    # North 60, west -10, rows 0.5 and columns 0.25 degrees apart; edges half a step out.
    assert info["geoTransform"] == pytest.approx([-10.125, 0.25, 0, 60.25, 0, -0.5])


def test_generic_grid_has_its_transform_and_no_place_on_earth(driver):
    info = gdalinfo("generic")
    assert "coordinateSystem" not in info or not info["coordinateSystem"].get("wkt")
    assert info["geoTransform"] == pytest.approx([-1.5, 3, 0, 101, 0, -2])


def test_legacy_grid_is_geographic(driver):
    # The per-level layout keeps step 1's boundaries: north 50, west -20.
    info = gdalinfo("legacy_82")
    assert crs_of(info).is_geographic
    assert info["geoTransform"] == pytest.approx([-20.375, 0.75, 0, 50.25, 0, -0.5])
