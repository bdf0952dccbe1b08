"""Judges an exported file's grid mapping with pyproj: the CRS read from the
CF attributes alone (and again from crs_wkt) must carry every grid point's
projection coordinates to the 2-D latitude and longitude the file holds.
Prints the largest differences; exits 1 when one exceeds the tolerance."""
import sys

import netCDF4
import numpy as np
import pyproj

TOLERANCE = 1e-7  # degrees


def judge(path):
    with netCDF4.Dataset(path) as ds:
        var = next(v for v in ds.variables.values() if "grid_mapping" in v.ncattrs())
        gm = ds[var.grid_mapping]
        attrs = {k: gm.getncattr(k) for k in gm.ncattrs()}
        y_name, x_name = var.dimensions[-2:]
        y, x = ds[y_name][:].astype(float), ds[x_name][:].astype(float)
        lat, lon = ds["lat"][:], ds["lon"][:]
    if lat.ndim == 1:
        # A latitude-longitude grid: the CRS must be geographic on the file's sphere.
        lat, lon = np.meshgrid(lat, lon, indexing="ij")
        xx, yy = lon, lat
    else:
        xx, yy = np.meshgrid(x, y)
    failures = 0
    cf_only = {k: v for k, v in attrs.items() if k != "crs_wkt"}
    for label, crs in (("cf", pyproj.CRS.from_cf(cf_only)), ("wkt", pyproj.CRS.from_wkt(attrs["crs_wkt"]))):
        # The base of a rotated (derived geographic) CRS is its geographic CRS.
        base = crs.source_crs if crs.source_crs is not None else crs.geodetic_crs
        to_geo = pyproj.Transformer.from_crs(crs, base, always_xy=True)
        glon, glat = to_geo.transform(xx, yy)
        dlat = np.max(np.abs(glat - lat))
        dlon = np.max(np.abs((glon - lon + 180.0) % 360.0 - 180.0))
        print(f"{label}: {crs.coordinate_operation.method_name if crs.coordinate_operation else crs.name}"
              f" dlat={dlat:.3g} dlon={dlon:.3g}")
        if not (dlat <= TOLERANCE and dlon <= TOLERANCE):
            failures += 1
        ellipsoid = crs.ellipsoid
        if ellipsoid.semi_major_metre != 6371229.0 or ellipsoid.inverse_flattening != 0.0:
            print(f"{label}: earth {ellipsoid.semi_major_metre} 1/f {ellipsoid.inverse_flattening}")
            failures += 1
    return failures


if __name__ == "__main__":
    sys.exit(1 if judge(sys.argv[1]) else 0)
