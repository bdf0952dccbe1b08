"""Shared helpers of the GDAL driver tests: the fixture files written by
write_gdal_fixtures, the library's own reading of them, and GDAL opened on
the plugin of the build tree (GDAL_DRIVER_PATH)."""
import json
import os
import pathlib
import subprocess

import numpy as np
import pytest
from osgeo import gdal

gdal.UseExceptions()

FIXTURES = pathlib.Path(os.environ["ATMORA_GDAL_FIXTURES"])
MANIFEST = json.loads((FIXTURES / "manifest.json").read_text())
MISSING = 1.0e30


def fixture_path(name):
    return str(FIXTURES / f"{name}.qgd")


def reference_grids(name):
    """{(step, var): array of levels x rows x columns} as qgdReadGrid reads them."""
    info = MANIFEST[name]
    flat = np.fromfile(FIXTURES / f"{name}.ref", dtype=np.float32)
    grids, at = {}, 0
    for t in range(info["times"]):
        for v, var in enumerate(info["variables"]):
            n = var["levels"] * info["rows"] * info["columns"]
            grids[(t, v)] = flat[at:at + n].reshape(var["levels"], info["rows"], info["columns"])
            at += n
    assert at == flat.size
    return grids


def assert_same_values(band_values, reference):
    """Equal where the library has a value; missing (GDAL's no-data) where it has none."""
    missing = reference >= MISSING
    np.testing.assert_array_equal(band_values[~missing], reference[~missing])
    np.testing.assert_array_equal(band_values[missing], np.float32(1.0e35))


def run(*args):
    """A GDAL program; its output as text, with any failure shown."""
    done = subprocess.run(args, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, f"{args}: {done.stderr}"
    return done.stdout


@pytest.fixture(scope="session")
def driver():
    drv = gdal.GetDriverByName("ATMORA")
    assert drv is not None, "the ATMORA plugin did not load from GDAL_DRIVER_PATH"
    return drv
