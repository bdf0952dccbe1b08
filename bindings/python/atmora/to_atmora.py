"""to_atmora: an xarray Dataset written as a tagged grid file.

The dataset is described in CF terms, as the tool's netCDF import describes a
file, and libatmora_cf reads the record from that description: the grid, its
projection, the levels and the times are all its to judge, so a dataset and
the netCDF file it came from give the same record.
"""
import math
import os

import numpy as np

from . import _native as nat
from . import cf
from .errors import AtmoraError
from .write import check_bytes_per_point, grid_shape, write_file

_EPOCH = np.datetime64(nat.DAY_ONE, "s")
_TIME_UNITS = f"seconds since {nat.DAY_ONE} 00:00:00"


def _plain(value):
    """An attribute value as JSON holds it, or None for what it cannot."""
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    if isinstance(value, (str, bool, int, float)):
        return value
    if isinstance(value, np.generic):
        return value.item()
    if isinstance(value, (np.ndarray, list, tuple)):
        items = [_plain(v) for v in np.asarray(value).ravel().tolist()]
        return None if any(v is None for v in items) else items
    return None


def _attrs(attrs):
    out = {}
    for k, v in attrs.items():
        v = _plain(v)
        if v is not None:
            out[str(k)] = v
    return out


def _numbers(values):
    # JSON has no NaN or infinity: they go as text, for the library to refuse.
    return [x if math.isfinite(x) else repr(x)
            for x in np.asarray(values, np.float64).ravel().tolist()]


def _is_time(var):
    return (np.issubdtype(var.dtype, np.datetime64) or var.dtype == object
            or cf.time_units(var.attrs.get("units", "")))


def _coordinate(ds, dim):
    """The CF coordinate of a dimension as a netCDF file holds it, or None;
    decoded times go back to numbers of a time unit."""
    if dim not in ds.variables or ds[dim].dims != (dim,):
        return None
    var = ds.variables[dim]
    attrs = _attrs(var.attrs)
    if np.issubdtype(var.dtype, np.datetime64):
        values = (var.values.astype("datetime64[ns]") - _EPOCH) / np.timedelta64(1, "s")
        attrs["units"] = _TIME_UNITS
        if "calendar" in var.encoding:
            attrs["calendar"] = str(var.encoding["calendar"])
    elif var.dtype == object:  # cftime dates, of a calendar numpy cannot hold
        from xarray.coding.times import encode_cf_datetime
        calendar = str(var.encoding.get("calendar", "standard"))
        values, _, _ = encode_cf_datetime(var.values, _TIME_UNITS, calendar)
        attrs.update(units=_TIME_UNITS, calendar=calendar)
    elif np.issubdtype(var.dtype, np.number):
        values = var.values
    else:
        return None
    return {"name": dim, "dimensions": [dim], "attributes": attrs, "values": _numbers(values)}


def _variable_attrs(var):
    attrs = _attrs(var.attrs)
    # Opened with decode_coords="all", the mapping's name moves to the encoding.
    if "grid_mapping" not in attrs and "grid_mapping" in var.encoding:
        attrs["grid_mapping"] = str(var.encoding["grid_mapping"])
    return attrs


def describe_dataset(ds, names):
    """The CF description of variables `names` of ds, in the form qgdRecordFromCF reads."""
    dims, coords = {}, []
    for n in names:
        for d in ds[n].dims:
            if d in dims:
                continue
            dims[d] = int(ds.sizes[d])
            c = _coordinate(ds, d)
            if c is not None:
                coords.append(c)
    mappings = {str(k): _attrs(v.attrs) for k, v in ds.variables.items()
                if cf.grid_mapping_candidate(v.attrs, v.ndim)}
    return {"dimensions": [{"name": d, "size": s} for d, s in dims.items()],
            "coordinates": coords,
            "grid_mappings": mappings,
            "variables": [{"name": n, "dimensions": list(ds[n].dims),
                           "attributes": _variable_attrs(ds[n])} for n in names],
            "any_dimension_order": True}


def _engine_source(var):
    """(File, variable index, steps) when var holds a variable of a grid file
    opened by the atmora engine, untouched but for a choice of steps; else None."""
    from .backend import AtmoraArray
    data, steps = var.variable._data, None
    while data is not None and not isinstance(data, AtmoraArray):
        key = getattr(data, "key", None)
        if key is not None:
            if type(data).__name__ != "LazilyIndexedArray" or steps is not None:
                return None
            picks = key.tuple
            if not all(isinstance(k, slice) for k in picks):
                return None
            base = data.array.shape
            if any(np.arange(n)[k].size != n for k, n in zip(picks[1:], base[1:])) or \
                    any(k.step not in (None, 1) for k in picks[1:]):
                return None
            steps = np.arange(base[0])[picks[0]]
        data = getattr(data, "array", None)
    if data is None:
        return None
    if steps is None:
        steps = np.arange(data.shape[0])
    f = data.datastore.acquire()
    if f.stored_form != "tagged" or getattr(f, "_ranges", None) is not None:
        return None
    return f, data.var, steps, tuple(data.dims or ())


def _default_bytes_per_point(ds, names):
    """The bytes per point of the files the variables came from; 2 for data
    of another origin (the tool's import default)."""
    found = {int(ds[n].encoding["atmora_bytes"]) for n in names
             if ds[n].encoding.get("atmora_bytes") in (1, 2, 4)}
    return max(found) if found else 2


def to_atmora(ds, path, bytes=None, variables=None):  # noqa: A002
    """Writes the data variables of ds (a Dataset, or a named DataArray) on
    (time, [level], y, x), in any order of their dimensions, as a tagged grid
    file with `bytes` (1, 2 or 4) per point: the record the tool's netCDF
    import would make of the same data. bytes defaults to the source's bytes
    per point for data the atmora engine read, else 2; there a variable
    unchanged since it was read (a choice of steps aside) is copied as stored,
    so its values are exact. Refuses, with the library's reason, what the
    format cannot hold."""
    import xarray as xr
    if isinstance(ds, xr.DataArray):
        if ds.name is None:
            raise AtmoraError("to_atmora: the DataArray has no name to write it under: "
                              "give it one (da.rename(\"T\")) or pass a Dataset")
        da = ds
        ds = da.to_dataset()
        mapping = da.attrs.get("grid_mapping", da.encoding.get("grid_mapping"))
        if mapping is not None and mapping not in ds.variables:
            # A variable taken from its dataset leaves the mapping behind:
            # its coordinates alone then say where it lies.
            ds[da.name].attrs.pop("grid_mapping", None)
            ds[da.name].encoding.pop("grid_mapping", None)
    elif not isinstance(ds, xr.Dataset):
        raise AtmoraError(f"to_atmora: expected an xarray Dataset or DataArray, not "
                          f"{type(ds).__name__}")
    if isinstance(variables, str):
        variables = [variables]
    names = list(variables) if variables is not None else [
        n for n, v in ds.data_vars.items()
        if v.ndim in (3, 4) and any(d in ds.variables and _is_time(ds.variables[d]) for d in v.dims)]
    if not names:
        raise AtmoraError("to_atmora: no variable on (time, [level], y, x) to write")
    for n in names:
        if n not in ds.data_vars:
            raise AtmoraError(f"to_atmora: no variable {n} in the dataset (it has "
                              f"{', '.join(map(str, ds.data_vars)) or 'none'})")
    if bytes is None:
        bytes = _default_bytes_per_point(ds, names)  # noqa: A001
    check_bytes_per_point(bytes)
    rec = nat.Record()
    try:
        layout = cf.record_from_cf(describe_dataset(ds, names), rec.ptr)
        rec.fields.CompressMode = bytes
        ok, lines = nat.call("qgdVerifyStruct", rec.ptr)
        if not ok:
            raise AtmoraError(f"{path}: the grid file cannot hold this", lines)
        arrays, stored = {}, {}
        for i, entry in enumerate(layout["variables"]):
            name = entry["name"]
            v = ds[name].transpose(*entry["dimensions"])
            flips = {d: slice(None, None, -1)
                     for d, r in zip(entry["dimensions"], entry["reverse"]) if r}
            source = None if flips else _engine_source(v)
            if source is not None and _same_layout(source, rec.fields, i, entry):
                stored[name] = source[:3]
                arrays[name] = _Shape(v.shape)
                continue
            if flips:
                v = v.isel(flips)
            arrays[name] = grid_shape(name, v.data)
        write_file(os.fspath(path), rec, arrays, stored)
    finally:
        rec.free()


class _Shape:
    """Stands for an array copied as stored: only its shape is asked."""

    def __init__(self, shape):
        self.shape = tuple(shape) if len(shape) == 4 else (shape[0], 1) + tuple(shape[1:])
        self.ndim = 4


def _same_layout(source, r, i, entry):
    f, var, _, dims = source
    s = f.record
    return (tuple(entry["dimensions"]) == dims and s.CompressMode == r.CompressMode
            and (s.Nr, s.Nc, s.Nl[var]) == (r.Nr, r.Nc, r.Nl[i]))
