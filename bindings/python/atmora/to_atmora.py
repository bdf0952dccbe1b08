"""to_atmora: an xarray Dataset written as a tagged grid file.

The projection is the one recorded by the atmora engine (checked against the
dataset's own grid axes through the CF description, so a subset is caught),
or a regular latitude/longitude grid. Levels come from the vertical
coordinates: pressures, heights or generic levels.
"""
import numpy as np

from . import _native as nat
from . import cf
from .errors import AtmoraError
from .write import height_levels, pressure_levels, write

_PRESSURE_UNITS = {"hpa": 1.0, "mb": 1.0, "mbar": 1.0, "millibar": 1.0, "pa": 0.01}
_HEIGHT_UNITS = {"km": 1.0, "m": 0.001}


_Y_UNITS = ("degrees_north", "degree_north", "degrees_n", "degree_n")
_X_UNITS = ("degrees_east", "degree_east", "degrees_e", "degree_e")


def _axis_role(ds, dim):
    """'y', 'x' or None: what the dimension's own coordinate says it is."""
    if dim not in ds.coords:
        return None
    attrs = ds[dim].attrs
    axis = str(attrs.get("axis", "")).upper()
    name = attrs.get("standard_name", "")
    units = str(attrs.get("units", "")).strip().lower()
    if axis == "Y" or name in ("latitude", "projection_y_coordinate") or units in _Y_UNITS:
        return "y"
    if axis == "X" or name in ("longitude", "projection_x_coordinate") or units in _X_UNITS:
        return "x"
    return None


def _grid_dims(ds, name):
    """(y, x) of a variable: the dimensions whose coordinates say so, in any
    order among the others; else its last two."""
    roles = {_axis_role(ds, d): d for d in ds[name].dims}
    if "y" in roles and "x" in roles:
        return roles["y"], roles["x"]
    return ds[name].dims[-2:]


def _horizontal(ds, names):
    dims = {_grid_dims(ds, n) for n in names}
    if len(dims) != 1:
        raise AtmoraError(f"to_atmora: the variables lie on different grids {sorted(dims)}")
    return dims.pop()


def _evenly(values, what):
    values = np.asarray(values, np.float64)
    if values.size < 2:
        raise AtmoraError(f"to_atmora: {what} needs at least two points")
    step = np.diff(values)
    if not np.allclose(step, step[0], rtol=1e-5, atol=1e-9):
        raise AtmoraError(f"to_atmora: {what} is not evenly spaced")
    return values[0], step[0]


def _projection(ds, ydim, xdim):
    """(code, args, flip_rows)."""
    if "atmora_projection" in ds.attrs:
        code = int(ds.attrs["atmora_projection"])
        return code, [float(x) for x in np.atleast_1d(ds.attrs["atmora_projection_args"])], False
    # A dimension without a coordinate still indexes as 0, 1, ..: not a latitude.
    lat = ds[ydim] if ydim in ds.coords else None
    lon = ds[xdim] if xdim in ds.coords else None
    lat_like = lat is not None and (lat.attrs.get("units", "").startswith("degree")
                                    or ydim in ("lat", "latitude"))
    if not lat_like or lon is None or lat.ndim != 1 or lon.ndim != 1:
        raise AtmoraError("to_atmora: cannot tell the map projection: give 1-D evenly spaced "
                          "latitude and longitude coordinates, or a dataset opened by atmora")
    lat0, dlat = _evenly(lat.values, ydim)
    lon0, dlon = _evenly(lon.values, xdim)
    flip = dlat > 0  # rows run south from the north boundary
    north = lat0 + dlat * (lat.size - 1) if flip else lat0
    return 1, [north, lon0, abs(dlat), dlon], flip


def _check_axes(ds, ydim, xdim, code, args, flip, nr, nc):
    """The record's axes, as the CF description computes them, must be the
    dataset's own: a subset or a shifted grid would otherwise go out wrong."""
    if ydim not in ds.coords or xdim not in ds.coords:
        return
    rec = nat.Record()
    try:
        r = rec.fields
        r.NumTimes, r.NumVars, r.Nr, r.Nc, r.Nl[0] = 1, 1, nr, nc, 1
        r.VarName[0].value = b"x"
        r.DateStamp[0], r.TimeStamp[0] = 1, 0
        r.VerticalSystem, r.VertArgs[1] = 0, 1.0
        r.Projection = code
        for i, a in enumerate(args):
            r.ProjArgs[i] = a
        y, x = cf.grid_axes(rec.ptr)
    finally:
        rec.free()
    have_y = ds[ydim].values[::-1] if flip else ds[ydim].values
    for name, want, have in ((ydim, y, have_y), (xdim, x, ds[xdim].values)):
        scale = max(np.abs(want).max(), 1.0)
        if not np.allclose(want, have, rtol=1e-6, atol=1e-6 * scale):
            raise AtmoraError(f"to_atmora: the {name} coordinate does not match the recorded "
                              "projection (was the dataset cut or shifted?); drop the "
                              "atmora_projection attributes to write a latitude/longitude grid")


def _axis_kind(coord):
    units = coord.attrs.get("units", "").strip().lower()
    if units in _PRESSURE_UNITS or coord.attrs.get("standard_name") == "air_pressure":
        return "pressure", _PRESSURE_UNITS.get(units, 1.0)
    if units in _HEIGHT_UNITS:
        return "height", _HEIGHT_UNITS[units]
    return "generic", 1.0


def _vertical(ds, names, ydim, xdim):
    """(vertical system and args, {name: low level}, {name: vertical dim or None},
    names whose levels run from the top down)."""
    vdims = {}
    for n in names:
        rest = [d for d in ds[n].dims if d not in ("time", ydim, xdim)]
        if len(rest) > 1:
            raise AtmoraError(f"to_atmora: {n} has more than one vertical dimension {rest}")
        if rest and ds.sizes[rest[0]] == 0:
            raise AtmoraError(f"to_atmora: {n} has no levels ({rest[0]} is empty)")
        vdims[n] = rest[0] if rest else None
    axes = {d for d in vdims.values() if d is not None}
    if not axes:
        return (0, [0.0, 1.0]), {n: 0 for n in names}, vdims, set()
    kinds = {}
    values = {}
    for d in axes:
        coord = ds[d]
        kind, scale = _axis_kind(coord) if d in ds.coords else ("generic", 1.0)
        kinds[d] = kind
        values[d] = (coord.values.astype(np.float64) * scale if d in ds.coords
                     else np.arange(ds.sizes[d], dtype=np.float64))
    if len(set(kinds.values())) != 1:
        raise AtmoraError(f"to_atmora: the vertical axes mix kinds {kinds}")
    kind = kinds.popitem()[1]
    union = np.unique(np.round(np.concatenate(list(values.values())), 6))
    if kind == "pressure":
        union = union[::-1]  # the bottom level is the highest pressure
    if union.size > nat.MAXLEVELS:
        raise AtmoraError(f"Too many levels: {union.size} ({nat.MAXLEVELS} is maximum)")
    low, downward = {}, set()
    place = lambda level: int(np.nonzero(union == level)[0][0])  # noqa: E731
    for n, d in vdims.items():
        if d is None:
            low[n] = 0
            continue
        mine = np.round(values[d], 6)
        # Levels listed from the top down are the same levels, read backwards.
        if place(mine[-1]) < place(mine[0]):
            mine = mine[::-1]
            downward.add(n)
        start = place(mine[0])
        if not np.array_equal(union[start:start + mine.size], mine):
            raise AtmoraError(f"to_atmora: the levels of {n} are not a run of consecutive "
                              f"levels from the bottom up ({d}: {mine.tolist()})")
        low[n] = start
    if kind == "pressure":
        return pressure_levels(union), low, vdims, downward
    if kind == "height":
        return height_levels(union), low, vdims, downward
    first, step = _evenly(union, "the generic vertical axis") if union.size > 1 else (union[0], 1.0)
    return (0, [first, step]), low, vdims, downward


def to_atmora(ds, path, bytes=1, variables=None):  # noqa: A002
    """Writes the data variables of ds on (time, [level], y, x) as a tagged
    grid file with `bytes` (1, 2 or 4) per point. Refuses, with a clear
    error, what the format cannot hold."""
    names = list(variables) if variables is not None else [
        n for n, v in ds.data_vars.items() if v.ndim >= 3 and "time" in v.dims]
    if not names:
        raise AtmoraError("to_atmora: no variable on (time, [level], y, x) to write")
    ydim, xdim = _horizontal(ds, names)
    nr, nc = ds.sizes[ydim], ds.sizes[xdim]
    code, args, flip = _projection(ds, ydim, xdim)
    _check_axes(ds, ydim, xdim, code, args, flip, nr, nc)
    vertical, low, vdims, downward = _vertical(ds, names, ydim, xdim)
    if "time" not in ds.coords or not np.issubdtype(ds["time"].dtype, np.datetime64):
        raise AtmoraError("to_atmora: the dataset needs a datetime64 time coordinate")
    arrays, units = {}, {}
    for n in names:
        v = ds[n]
        order = ["time"] + ([vdims[n]] if vdims[n] else []) + [ydim, xdim]
        if set(v.dims) != set(order):
            raise AtmoraError(f"to_atmora: {n} has dimensions {v.dims}; expected {order}")
        v = v.transpose(*order)
        if flip:
            v = v.isel({ydim: slice(None, None, -1)})
        if n in downward:
            v = v.isel({vdims[n]: slice(None, None, -1)})
        arrays[n] = v.data
        units[n] = v.attrs.get("units", "")
    write(path, arrays, ds["time"].values, units=units, projection=(code, args),
          vertical=vertical, low_levels=low, bytes=bytes)
