"""The xarray engine "atmora": lazy variables over grid files, with the
coordinates, grid mapping, times and levels of the CF description."""
import contextlib
import json
import os
import pathlib
import sys
import threading
import weakref

import numpy as np
from xarray.backends.common import AbstractDataStore, BackendArray, BackendEntrypoint
from xarray.backends.file_manager import CachingFileManager
from xarray.backends.store import StoreBackendEntrypoint
from xarray.core import indexing
from xarray.core.utils import close_on_error
from xarray.core.variable import Variable

from . import sources
from .errors import AtmoraError
from .file import sniff

_FILL_ATTRS = ("_FillValue", "missing_value")


# Whole steps of a variable up to this many bytes of floats make one chunk:
# a Dask task then does milliseconds of work against its fraction of a
# millisecond of scheduling, and a handful of chunks per worker fit in memory.
CHUNK_BYTES = 64 << 20


def chunk_shape(shape):
    """The preferred chunk of a (time, level, row, column) variable: as many
    whole steps as fit in CHUNK_BYTES, at least one."""
    step = np.dtype(np.float32).itemsize * int(np.prod(shape[1:], dtype=np.int64))
    return (max(1, min(shape[0], CHUNK_BYTES // max(step, 1))),) + tuple(shape[1:])


class _Arrays:
    """The chunk arrays handed out, kept to be filled again.

    An array that nobody holds any more (its users, every view of it and
    every weak reference to it gone: views keep their base) is reused for
    the next request of its shape: fresh memory costs a page fault and a
    clearing per page, and a Dask worker that returns freed memory to the
    system at once pays that for every chunk. The threads share the arrays:
    under Dask a chunk one thread filled is often let go after that thread
    has asked for its next ones, and another thread's request can take it.
    At most KEEP arrays per living thread that has asked for one, of up to
    KEEP_BYTES each, stay kept; beyond that the oldest that nobody holds
    goes first."""

    KEEP = 2
    KEEP_BYTES = CHUNK_BYTES  # the largest preferred chunk

    def __init__(self):
        self.held = []
        self.readers = weakref.WeakSet()  # the threads that asked, while they live
        self.lock = threading.Lock()

    def take(self, shape):
        with self.lock:
            self.readers.add(threading.current_thread())
            # The lock keeps two threads off one array, and the caller holds
            # the one returned before the lock is let go.
            i = self._unheld(shape)
            if i is not None:
                return self.held[i]
            out = np.empty(shape, np.float32)
            if out.nbytes <= self.KEEP_BYTES:
                self.held.append(out)
                if len(self.held) > self.KEEP * len(self.readers):
                    i = self._unheld()
                    del self.held[0 if i is None else i]  # else the oldest, still in use
            return out

    def _unheld(self, shape=None):
        """The index of the oldest kept array (of that shape) nobody holds, or None."""
        for i in range(len(self.held)):
            # References: the list's and the call's argument; a weak
            # reference would see the array change under it too.
            if (shape is None or self.held[i].shape == shape) and \
                    sys.getrefcount(self.held[i]) == 2 and not weakref.getweakrefcount(self.held[i]):
                return i
        return None


_ARRAYS = _Arrays()


def _picks(k, n):
    """The indices that key k picks of n: a range for a slice or an integer
    (no array to build per request), else an array."""
    if isinstance(k, slice):
        return range(*k.indices(n))
    if isinstance(k, (int, np.integer)):
        i = int(k) + n if k < 0 else int(k)
        if not 0 <= i < n:
            raise IndexError(f"index {k} outside 0..{n - 1}")
        return range(i, i + 1)
    return np.atleast_1d(np.arange(n)[k])


def _all_of(picks, n):
    if isinstance(picks, range):
        return picks == range(n)
    return len(picks) == n and np.array_equal(picks, np.arange(n))


def _plane_index(rows, cols):
    """(level, row, column) index of the rows and columns picked: slices
    where both are steps forward, so that the copy takes no temporary."""
    def forward(p):
        return isinstance(p, range) and p.step > 0
    if forward(rows) and forward(cols):
        return (slice(None), slice(rows.start, rows.stop, rows.step),
                slice(cols.start, cols.stop, cols.step))
    return (slice(None),) + np.ix_(np.asarray(rows, np.intp), np.asarray(cols, np.intp))


class AtmoraArray(BackendArray):
    """One variable over all steps, (time, level, row, column), read on demand."""

    def __init__(self, store, var, shape, dims=None):
        self.datastore = store
        self.var = var
        self.shape = shape
        self.dims = dims
        self.dtype = np.dtype(np.float32)


    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.OUTER, self._read)

    def _read(self, key):
        with self.datastore.lock:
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
        times, levels, rows, cols = (_picks(k, n) for k, n in zip(key, self.shape))
        full_plane = _all_of(rows, self.shape[2]) and _all_of(cols, self.shape[3])
        out = _ARRAYS.take((len(times), len(levels), len(rows), len(cols)))
        mask = self.datastore.mask
        if full_plane:
            # In the calling thread: under Dask the tasks are the parallelism,
            # and a pool of our own would only fight its threads for the cores.
            for i, t in enumerate(times):
                f.read_levels_into(int(t), self.var, levels, out[i], mask=mask)
        else:
            buf = np.empty((len(levels),) + self.shape[2:], np.float32)
            plane = _plane_index(rows, cols)
            for i, t in enumerate(times):
                f.read_levels_into(int(t), self.var, levels, buf, mask=mask)
                out[i] = buf[plane]
        drop = tuple(i for i, k in enumerate(key) if isinstance(k, (int, np.integer)))
        return out.squeeze(axis=drop) if drop else out


def _open_file(source, mode="r", options=None):
    # The mode is given explicitly: xarray's "no mode" marker does not survive
    # pickling, and an unpickled manager would then pass mode=<unused>.
    # options: fsspec's storage options as JSON, which the manager can hash.
    if mode != "r":
        raise ValueError(f"grid files open for reading only, not mode {mode!r}")
    return sources.open_file(source, json.loads(options) if options else None)


class AtmoraDataStore(AbstractDataStore):
    """A grid file behind xarray's caching file manager, so that datasets
    pickle (the file reopens in the process that unpickles them) and many
    files can be open at once. The manager's lock and the file's own read
    lock belong to this one file; `lock`, when given, is held around every
    read as well. mask: missing points as NaN (the fill values then go to
    the encoding) or as stored, 1.0e30 and more (the fill values stay in the
    attributes)."""

    def __init__(self, manager, source=None, mask=True, lock=None):
        self._manager = manager
        self.source = source
        self.mask = mask
        self.lock = lock if lock not in (None, False) else contextlib.nullcontext()

    @classmethod
    def open(cls, source, mask=True, lock=None, storage_options=None):
        if not (sources.is_file_object(source) or sources.is_fsspec_file(source)
                or sources.is_url(source)):
            source = os.fsdecode(os.fspath(source))
        options = json.dumps(storage_options) if storage_options else None
        manager = CachingFileManager(_open_file, source, mode="r",
                                     kwargs={"options": options} if options else None)
        return cls(manager, sources.source_name(source), mask, lock)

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
            encoding = {}
            for a in _FILL_ATTRS:
                if a in attrs:
                    attrs[a] = np.float32(attrs[a])
                    if self.mask:
                        # The arrays arrive with missing points as NaN
                        # already; the fill value is for writers only.
                        encoding[a] = attrs.pop(a)
            if "actual_range" in attrs:  # of the data's own type
                attrs["actual_range"] = np.asarray(attrs["actual_range"], np.float32)
            chunk = chunk_shape(shape)
            encoding.update(dtype=np.dtype(np.float32), chunksizes=chunk, original_shape=shape,
                            preferred_chunks=dict(zip(dims, chunk)),
                            atmora_bytes=int(f.bytes), atmora_form=f.stored_form)
            if self.source:
                encoding["source"] = self.source
            data = indexing.LazilyIndexedArray(AtmoraArray(self, v["record_index"], shape, dims))
            out[v["name"]] = Variable(dims, data, attrs, encoding)
        return out

    def get_encoding(self):
        return {"unlimited_dims": set()}

    def close(self):
        self._manager.close()


class AtmoraBackendEntrypoint(BackendEntrypoint):
    description = "Grid files of libatmora (tagged and legacy) as lazy xarray datasets"
    # The package's page, installed with it.
    url = pathlib.Path(__file__).with_name("python.md").as_uri()
    open_dataset_parameters = ("filename_or_obj", "mask_and_scale", "decode_times",
                               "concat_characters", "decode_coords", "drop_variables",
                               "use_cftime", "decode_timedelta", "lock", "storage_options")

    def guess_can_open(self, filename_or_obj):
        if sources.is_file_object(filename_or_obj):
            try:
                here = filename_or_obj.tell()
                head = filename_or_obj.read(8)
                filename_or_obj.seek(here)
                return sniff(head) is not None
            except (OSError, ValueError):
                return False
        if sources.is_url(filename_or_obj):
            return False  # only when asked for: engine="atmora"
        try:
            with open(os.fspath(filename_or_obj), "rb") as f:
                return sniff(f.read(8)) is not None
        except (OSError, TypeError):
            return False

    def open_dataset(self, filename_or_obj, *, mask_and_scale=True, decode_times=True,
                     concat_characters=True, decode_coords=True, drop_variables=None,
                     use_cftime=None, decode_timedelta=None, lock=None, storage_options=None):
        """filename_or_obj: a path, an open binary file object, or an fsspec
        URL (storage_options for its filesystem). mask_and_scale=False gives
        missing points as stored (1.0e30 or more). lock, when given, is held
        around every read."""
        store = AtmoraDataStore.open(filename_or_obj, mask=bool(mask_and_scale), lock=lock,
                                     storage_options=storage_options)
        with close_on_error(store):
            ds = StoreBackendEntrypoint().open_dataset(
                store, mask_and_scale=mask_and_scale, decode_times=decode_times,
                concat_characters=concat_characters, decode_coords=decode_coords,
                drop_variables=drop_variables, use_cftime=use_cftime,
                decode_timedelta=decode_timedelta)
        if store.source:
            ds.encoding["source"] = store.source
        return ds
