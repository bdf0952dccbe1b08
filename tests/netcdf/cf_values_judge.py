"""Reads one variable of a netCDF file as netCDF4-python decodes it by CF
(_Unsigned, scale_factor/add_offset, _FillValue, missing_value, valid_range)
and prints, as JSON, the latitude and longitude of every point as the file
gives them (1-D axes spread over the grid) and every step's values, null
where the reader masks them. Points run in the file's own order."""
import json
import sys

import netCDF4
import numpy as np


def judge(path, name):
    with netCDF4.Dataset(path) as ds:
        var = ds[name]
        values = var[:]
        lat = np.asarray(ds["lat"][:], dtype=float)
        lon = np.asarray(ds["lon"][:], dtype=float)
        ny, nx = var.shape[-2:]
    if lat.ndim == 1:
        lat, lon = np.meshgrid(lat, lon, indexing="ij")
    values = np.ma.masked_invalid(np.ma.asarray(values, dtype=float))
    steps = values.reshape((-1, ny * nx))
    out = {
        "lat": lat.ravel().tolist(),
        "lon": lon.ravel().tolist(),
        "steps": [[None if m else float(x) for x, m in zip(row.data, np.ma.getmaskarray(row))]
                  for row in steps],
    }
    print(json.dumps(out))


if __name__ == "__main__":
    judge(sys.argv[1], sys.argv[2])
