"""Datasets of the atmora engine travel to Dask's worker processes by pickle."""
import pickle

import numpy as np
import xarray as xr

import atmora


def test_an_unpickled_dataset_reopens_its_file(tmp_path):
    values = np.arange(2 * 3 * 4, dtype=np.float32).reshape(2, 1, 3, 4)
    times = np.array(["2024-01-01T00", "2024-01-01T06"], "datetime64[s]")
    path = tmp_path / "a.qgd"
    atmora.write(path, {"T": values}, times, projection=atmora.latlon_grid(60, 0, 1, 1), bytes=4)
    with xr.open_dataset(path, engine="atmora") as ds:
        copy = pickle.loads(pickle.dumps(ds))
        np.testing.assert_array_equal(copy["T"].values, values)
        lazy = pickle.loads(pickle.dumps(xr.open_dataset(path, engine="atmora", chunks={})))
        np.testing.assert_array_equal(lazy["T"][1].values, values[1])
