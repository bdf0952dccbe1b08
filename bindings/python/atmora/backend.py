"""The xarray engine "atmora": lazy variables over grid files, with the
coordinates, grid mapping, times and levels of the CF description."""
import concurrent.futures
import os

import numpy as np
from xarray.backends.common import AbstractDataStore, BackendArray, BackendEntrypoint
from xarray.backends.file_manager import CachingFileManager
from xarray.backends.store import StoreBackendEntrypoint
from xarray.core import indexing
from xarray.core.utils import close_on_error
from xarray.core.variable import Variable

from .errors import AtmoraError
from .file import File, sniff

_FILL_ATTRS = ("_FillValue", "missing_value")


_POOL = _POOL_PID = None


def _pool():
    global _POOL, _POOL_PID
    if _POOL is None or _POOL_PID != os.getpid():  # a forked child has no threads of its own
        _POOL = concurrent.futures.ThreadPoolExecutor(
            max_workers=min(4, os.cpu_count() or 1), thread_name_prefix="atmora")
        _POOL_PID = os.getpid()
    return _POOL


class AtmoraArray(BackendArray):
    """One variable over all steps, (time, level, row, column), read on demand."""

    def __init__(self, store, var, shape):
        self.datastore = store
        self.var = var
        self.shape = shape
        self.dtype = np.dtype(np.float32)

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.OUTER, self._read)

    def _read(self, key):
        f = self.datastore.acquire()
        try:
            return self._read_from(f, key)
        except AtmoraError:
            # xarray's file cache may have closed the file (it keeps a limited
            # number open) between acquiring it and reading: open it again.
            if not f.closed:
                raise
            return self._read_from(self.datastore.acquire(), key)

    def _read_from(self, f, key):
        picks = []
        for k, n in zip(key, self.shape):
            picks.append(np.atleast_1d(np.arange(n)[k]))
        times, levels, rows, cols = picks
        full_plane = len(rows) == self.shape[2] and len(cols) == self.shape[3] and \
            np.array_equal(rows, np.arange(self.shape[2])) and \
            np.array_equal(cols, np.arange(self.shape[3]))
        out = np.empty((len(times), len(levels), len(rows), len(cols)), np.float32)
        if full_plane:
            # Level reads share the record, so the steps of one request are
            # read side by side (the library runs without the GIL).
            def one(i):
                f.read_levels_into(int(times[i]), self.var, levels, out[i])
            if len(times) == 1:
                one(0)  # no hand-over to another thread for a single grid
            else:
                list(_pool().map(one, range(len(times))))
        else:
            buf = np.empty((len(levels),) + self.shape[2:], np.float32)
            for i, t in enumerate(times):
                f.read_levels_into(int(t), self.var, levels, buf)
                out[i] = buf[:, rows][:, :, cols]
        drop = tuple(i for i, k in enumerate(key) if isinstance(k, (int, np.integer)))
        return out.squeeze(axis=drop) if drop else out


def _open_file(path, mode="r"):
    # The mode is given explicitly: xarray's "no mode" marker does not survive
    # pickling, and an unpickled manager would then pass mode=<unused>.
    if mode != "r":
        raise ValueError(f"grid files open for reading only, not mode {mode!r}")
    return File(path)


class AtmoraDataStore(AbstractDataStore):
    """A grid file behind xarray's caching file manager, so that datasets
    pickle (the file reopens in the process that unpickles them) and many
    files can be open at once. The manager's lock and the file's own read
    lock belong to this one file."""

    def __init__(self, manager):
        self._manager = manager

    @classmethod
    def open(cls, path):
        return cls(CachingFileManager(_open_file, os.fspath(path), mode="r"))

    def acquire(self):
        return self._manager.acquire()

    def _description(self):
        f = self.acquire()
        return f, f.cf_description()

    def get_dimensions(self):
        _, desc = self._description()
        return {d["name"]: d["size"] for d in desc["dimensions"]}

    def get_attrs(self):
        f, desc = self._description()
        attrs = dict(desc["global_attributes"])
        attrs.update(f.record_attributes())
        return attrs

    def get_variables(self):
        f, desc = self._description()
        values = f.cf_coordinates()
        sizes = {d["name"]: d["size"] for d in desc["dimensions"]}
        out = {}
        for c in desc["coordinates"]:
            # Coordinates carry no fill value (xarray would give floats a NaN one).
            out[c["name"]] = Variable(c["dimensions"], values[c["name"]], c["attributes"],
                                      {"_FillValue": None})
        gm = desc.get("grid_mapping")
        if gm:
            out[gm["name"]] = Variable((), np.int32(0), gm["attributes"])
        for v in desc["variables"]:
            dims = tuple(v["dimensions"])
            shape = tuple(sizes[d] for d in dims)
            attrs = dict(v["attributes"])
            # The arrays arrive with missing points as NaN already; the fill
            # value is for writers only.
            encoding = {a: np.float32(attrs.pop(a)) for a in _FILL_ATTRS if a in attrs}
            if "actual_range" in attrs:  # of the data's own type
                attrs["actual_range"] = np.asarray(attrs["actual_range"], np.float32)
            # to_netcdf as the tool exports: one level per chunk, deflate 1 with shuffle.
            grid = (1, 1) + shape[2:]
            encoding.update(dtype=np.dtype(np.float32), chunksizes=grid, original_shape=shape,
                            zlib=True, complevel=1, shuffle=True,
                            preferred_chunks=dict(zip(dims, (1,) + shape[1:])))
            data = indexing.LazilyIndexedArray(AtmoraArray(self, v["record_index"], shape))
            out[v["name"]] = Variable(dims, data, attrs, encoding)
        return out

    def get_encoding(self):
        return {"unlimited_dims": set()}

    def close(self):
        self._manager.close()


class AtmoraBackendEntrypoint(BackendEntrypoint):
    description = "Grid files of libatmora (tagged and legacy) as lazy xarray datasets"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "decode_times",
                               "decode_timedelta", "use_cftime", "decode_coords")

    def guess_can_open(self, filename_or_obj):
        try:
            with open(os.fspath(filename_or_obj), "rb") as f:
                return sniff(f.read(4)) is not None
        except (OSError, TypeError):
            return False

    def open_dataset(self, filename_or_obj, *, drop_variables=None, decode_times=True,
                     decode_timedelta=None, use_cftime=None, decode_coords=True):
        store = AtmoraDataStore.open(filename_or_obj)
        with close_on_error(store):
            ds = StoreBackendEntrypoint().open_dataset(
                store, mask_and_scale=True, decode_times=decode_times,
                concat_characters=True, decode_coords=decode_coords,
                drop_variables=drop_variables, use_cftime=use_cftime,
                decode_timedelta=decode_timedelta)
        ds.encoding["source"] = os.fspath(filename_or_obj)
        return ds

