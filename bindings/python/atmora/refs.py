"""Zarr (v2) reference views of grid files, tagged or legacy: one chunk per
grid (time step x variable) pointing at the grid's byte range in the original
file, with coordinates and attributes inline from the CF description that the
atmora engine uses, so that fsspec's reference filesystem lets Zarr and xarray
read the files where they lie.

    refs = atmora.refs.references(glob.glob("run/*.qgd"))
    ds = atmora.refs.open_dataset(refs)        # or xarray "reference://" itself
"""
import base64
import json
import os

import numpy as np

from .backend import AtmoraDataStore
from .codec import AtmoraCodec
from .errors import AtmoraError

_ZARR_ARRAY = {"zarr_format": 2, "order": "C", "filters": None}
_NO_RANGE = "actual_range"


def _jsonable(value):
    if isinstance(value, np.ndarray):
        return [_jsonable(x) for x in value.tolist()]
    if isinstance(value, (list, tuple)):
        return [_jsonable(x) for x in value]
    if isinstance(value, np.generic):
        return value.item()
    return value


def _attrs(attrs, dims):
    out = {k: _jsonable(v) for k, v in attrs.items()}
    out["_ARRAY_DIMENSIONS"] = list(dims)
    return out


class _Source:
    """What one file contributes: its description, the variables as the
    engine builds them, and where each grid lies."""

    def __init__(self, path, url):
        self.path, self.url = path, url
        store = AtmoraDataStore.open(path)
        try:
            f = store.acquire()
            self.desc = f.cf_description()
            self.variables = store.get_variables()
            self.attrs = store.get_attrs()
            r = f.record
            self.bytes_per_point, self.rows, self.columns = r.CompressMode, r.Nr, r.Nc
            self.steps = r.NumTimes
            self.levels = list(r.Nl[:r.NumVars])
            self.form = f.stored_form
            self.extents = [[f.grid_extent(t, v) for v in range(r.NumVars)]
                            for t in range(r.NumTimes)]
        finally:
            store.close()
        self._check_size()

    def codec(self, var):
        return AtmoraCodec(self.rows, self.columns, self.levels[var], self.bytes_per_point,
                           missing="nan", form=self.form)

    def chunk(self, time, var):
        """[url, offset, length] of grid (time, var): its pairs and codes."""
        start, length = self.extents[time][var]
        return [self.url, start, length]

    def _check_size(self):
        size = os.path.getsize(self.path)
        if not self.steps or not self.levels:
            return
        _, start, length = self.chunk(self.steps - 1, len(self.levels) - 1)
        end = start + length
        if end > size:
            raise AtmoraError(f"{self.path} is truncated: its {self.steps} time steps end at "
                              f"byte {end}, the file has {size}")

    def signature(self):
        """The parts that files combined along time must share, in the order
        in which a difference is reported."""
        dvars = self.desc["variables"]
        vertical = {v["vertical_axis"] for v in dvars}
        coords = [c["name"] for c in self.desc["coordinates"] if c["name"] != "time"]

        def coord(name):
            v = self.variables[name]
            return (name, v.dims, np.asarray(v.values), v.attrs)

        def record(*keys):
            return [self.attrs.get(k) for k in keys]

        return [
            ("projection", [self.desc.get("grid_mapping")]
             + record("atmora_projection", "atmora_projection_args")),
            ("grid", [(self.rows, self.columns)] + [coord(n) for n in coords if n not in vertical]),
            ("levels", [coord(n) for n in coords if n in vertical]
             + record("atmora_vertical_system", "atmora_vertical_args")),
            ("variables", [(v["name"], v["record_name"], v["dimensions"],
                            {k: a for k, a in v["attributes"].items() if k != _NO_RANGE})
                           for v in dvars]),
            ("format", [self.form]),
            ("bytes per point", [self.bytes_per_point]),
            ("global attributes", [self.desc["global_attributes"]]),
        ]


def _same(a, b):
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return np.shape(a) == np.shape(b) and np.array_equal(a, b, equal_nan=True)
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(_same(a[k], b[k]) for k in a)
    return a == b


def _first_difference(first, other):
    """The first part of `other`'s signature that differs from `first`'s, or None."""
    for (what, mine), (_, theirs) in zip(first, other.signature()):
        if not _same(mine, theirs):
            return what
    return None


def _inline(name, values, attrs, dims):
    a = np.array(values, order="C")  # keeps 0-d arrays 0-d
    a = a.astype(a.dtype.newbyteorder("<"))
    meta = dict(_ZARR_ARRAY, shape=list(a.shape), chunks=list(a.shape) or [],
                dtype=a.dtype.str, compressor=None, fill_value=None)
    key = ".".join("0" * max(a.ndim, 1))
    return {f"{name}/.zarray": meta, f"{name}/.zattrs": _attrs(attrs, dims),
            f"{name}/{key}": "base64:" + base64.b64encode(a.tobytes()).decode("ascii")}


def references(paths, urls=None):
    """The reference description (a dict, version 1) of one or more grid
    files, combined along time in the order of their first steps.

    urls, when given, are what the chunks point at instead of the local paths
    (one per file, e.g. where the same files are served over HTTP).
    Raises AtmoraError for a truncated file, for the first file
    that differs from the first one in projection, grid, levels, variables or
    bytes per point, and for a file whose steps overlap another's.
    """
    paths = [os.fspath(p) for p in paths]
    if not paths:
        raise AtmoraError("no files to describe")
    urls = [os.path.abspath(p) for p in paths] if urls is None else list(urls)
    if len(urls) != len(paths):
        raise AtmoraError(f"{len(urls)} urls for {len(paths)} files")
    sources = []
    for path, url in zip(paths, urls):
        s = _Source(path, url)
        if not sources:
            first = s.signature()
        else:
            what = _first_difference(first, s)
            if what:
                raise AtmoraError(f"{path} differs from {paths[0]} in its {what}: "
                                  "files combined along time must agree")
        sources.append(s)
    return {"version": 1, "refs": _encode(_metadata(_in_time_order(sources)))}


def _in_time_order(sources):
    """The files by their first step (a shell's name order need not be time
    order); a file that begins before the one ahead of it has ended would make
    the time axis run backwards, and is refused."""
    def times(s):
        return np.asarray(s.variables["time"].values)

    ordered = sorted((s for s in sources if s.steps), key=lambda s: times(s)[0])
    for before, s in zip(ordered, ordered[1:]):
        if times(s)[0] <= times(before)[-1]:
            raise AtmoraError(f"{s.path} overlaps {before.path} in time: its first step "
                              f"{_date(s, 0)} is not after the other's last "
                              f"{_date(before, -1)}")
    return ordered + [s for s in sources if not s.steps]


def _date(source, step):
    from xarray.coding.times import decode_cf_datetime
    t = source.variables["time"]
    value = decode_cf_datetime(np.asarray(t.values)[step:][:1], t.attrs["units"],
                               t.attrs.get("calendar"))
    return str(np.datetime64(value[0], "s"))


def _metadata(sources):
    first = sources[0]
    total = sum(s.steps for s in sources)
    meta = {".zgroup": {"zarr_format": 2},
            ".zattrs": {k: _jsonable(v) for k, v in first.attrs.items()}}
    data = {v["name"]: v for v in first.desc["variables"]}
    for name, var in first.variables.items():
        if name in data:
            continue
        values = np.asarray(var.values)
        if name == "time":
            values = np.concatenate([np.asarray(s.variables["time"].values) for s in sources])
        meta.update(_inline(name, values, var.attrs, var.dims))
    for name, d in data.items():
        meta.update(_grids(sources, name, d, total))
    return meta


def _grids(sources, name, d, total):
    first = sources[0]
    var = first.variables[name]
    index = d["record_index"]
    nl = first.levels[index]
    codec = first.codec(index)
    fill = var.encoding.get("_FillValue", var.encoding.get("missing_value"))
    attrs = dict(var.attrs)
    if "missing_value" in var.encoding:
        attrs["missing_value"] = var.encoding["missing_value"]
    ranges = [s.variables[name].attrs.get(_NO_RANGE) for s in sources]
    if all(r is not None for r in ranges):
        # The range of the whole archive, not of its first file.
        attrs[_NO_RANGE] = [min(float(r[0]) for r in ranges), max(float(r[1]) for r in ranges)]
    shape = [total, nl, first.rows, first.columns]
    out = {f"{name}/.zarray": dict(_ZARR_ARRAY, shape=shape, chunks=[1] + shape[1:], dtype="<f4",
                                   compressor=codec.get_config(),
                                   fill_value=None if fill is None else float(fill)),
           f"{name}/.zattrs": _attrs(attrs, var.dims)}
    t0 = 0
    for s in sources:
        for t in range(s.steps):
            out[f"{name}/{t0 + t}.0.0.0"] = s.chunk(t, index)
        t0 += s.steps
    return out


def _encode(meta):
    """Metadata to the text form of the references, consolidated as well so
    that Zarr reads it in one go."""
    refs = {}
    consolidated = {}
    for key, value in meta.items():
        if key.rsplit("/", 1)[-1] in (".zgroup", ".zattrs", ".zarray"):
            consolidated[key] = value
            refs[key] = json.dumps(value, allow_nan=False)
        else:
            refs[key] = value
    refs[".zmetadata"] = json.dumps({"zarr_consolidated_format": 1, "metadata": consolidated},
                                    allow_nan=False)
    return refs


def write(paths, target, urls=None):
    """Writes the references of `paths` as JSON to `target`, under a temporary
    name renamed into place once complete."""
    refs = references(paths, urls)
    target = os.fspath(target)
    temp = f"{target}.part"
    try:
        with open(temp, "w", encoding="utf-8") as f:
            json.dump(refs, f, separators=(",", ":"))
        os.replace(temp, target)
    except BaseException:
        if os.path.exists(temp):
            os.unlink(temp)
        raise
    return refs


def open_dataset(refs, chunks=None, remote_options=None, **kwargs):
    """xarray's zarr engine on references (a dict or the path or URL of their
    JSON), one Dask chunk per grid unless `chunks` says otherwise."""
    import xarray as xr
    options = {"fo": refs}
    if remote_options:
        options["remote_options"] = remote_options
    return xr.open_dataset("reference://", engine="zarr", chunks={} if chunks is None else chunks,
                           backend_kwargs={"consolidated": True, "storage_options": options},
                           **kwargs)
