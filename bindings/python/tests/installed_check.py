"""Run against an installed prefix: the package, its library and the engine
come from there, and xarray picks the engine by the file's first bytes."""
import os
import sys

import numpy as np
import xarray as xr

prefix = os.path.realpath(sys.argv[1])
import atmora  # noqa: E402
from atmora import _config  # noqa: E402

for what, path in (("package", atmora.__file__), ("library", _config.LIBRARY)):
    if not os.path.realpath(path).startswith(prefix + os.sep):
        sys.exit(f"the {what} comes from {path}, not from {prefix}")

values = np.linspace(250.0, 300.0, 2 * 3 * 4 * 5, dtype=np.float32).reshape(2, 3, 4, 5)
times = np.array(["2024-01-01T00", "2024-01-01T06"], "datetime64[s]")
atmora.write("check.qgd", {"T": values}, times, units={"T": "K"},
             projection=atmora.latlon_grid(60.0, -10.0, 1.0, 1.0),
             vertical=atmora.pressure_levels([1000, 850, 500]), bytes=4)
with xr.open_dataset("check.qgd") as ds:  # no engine=
    got = ds["T"].values
    if not np.array_equal(got, values):
        sys.exit(f"values differ: {got.ravel()[:5]} against {values.ravel()[:5]}")
    if ds["plev"].values.tolist() != [1000.0, 850.0, 500.0]:
        sys.exit(f"levels {ds['plev'].values}")
    if str(ds.time.values[1])[:13] != "2024-01-01T06":
        sys.exit(f"times {ds.time.values}")
print("installed package: read back through xarray.open_dataset with no engine")

# The reference views' codec, found by numcodecs through the installed metadata alone.
import numcodecs  # noqa: E402
codec = numcodecs.get_codec({"id": "atmora", "rows": 1, "columns": 2, "levels": 1, "bytes": 1})
where = sys.modules[type(codec).__module__].__file__
if not os.path.realpath(where).startswith(prefix + os.sep):
    sys.exit(f"the codec comes from {where}, not from {prefix}")
got = codec.decode(bytes.fromhex("3f800000" "00000000" "00ff")).ravel().tolist()
if got != [float(np.float32(1e-6)), float(np.float32(1e35))]:
    sys.exit(f"the codec decodes to {got}")
print("installed package: the codec atmora found through its entry point")
