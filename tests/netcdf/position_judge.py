"""Judges a grid we wrote against the positions another file gives: pyproj
reads the CRS of our export (crs_wkt) and carries the other file's 2-D
latitudes and longitudes into it; they must land on our grid's 1-D axes,
point for point (both files north first). Prints the largest miss in units
of a step; exits 1 when it exceeds the tolerance."""
import sys

import netCDF4
import numpy as np
import pyproj

TOLERANCE = 1e-3  # of a step


def judge(ours, theirs):
    with netCDF4.Dataset(ours) as ds:
        var = next(v for v in ds.variables.values() if "grid_mapping" in v.ncattrs())
        crs = pyproj.CRS.from_wkt(ds[var.grid_mapping].getncattr("crs_wkt"))
        y_name, x_name = var.dimensions[-2:]
        y, x = ds[y_name][:].astype(float), ds[x_name][:].astype(float)
    with netCDF4.Dataset(theirs) as ds:
        lat, lon = ds["lat"][:].astype(float), ds["lon"][:].astype(float)
    geo = crs.geodetic_crs if crs.source_crs is None else crs.source_crs
    px, py = pyproj.Transformer.from_crs(geo, crs, always_xy=True).transform(lon, lat)
    xx, yy = np.meshgrid(x, y)
    dx = np.abs((px - xx + 180.0) % 360.0 - 180.0) if crs.is_geographic else np.abs(px - xx)
    miss = max(np.max(dx) / abs(x[1] - x[0]), np.max(np.abs(py - yy)) / abs(y[1] - y[0]))
    print(f"largest miss {miss:.3g} of a step")
    return miss <= TOLERANCE


if __name__ == "__main__":
    sys.exit(0 if judge(sys.argv[1], sys.argv[2]) else 1)
