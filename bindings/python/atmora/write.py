"""Writing tagged grid files through the library: atmora.write for arrays,
atmora.to_atmora for an xarray Dataset."""
import ctypes
import os
import uuid

import numpy as np

from . import _native as nat
from .errors import AtmoraError

_F = ctypes.POINTER(ctypes.c_float)

_EPOCH = np.datetime64(nat.DAY_ONE, "s")


def pressure_levels(hpa):
    """The vertical system for pressure levels in hPa (mb), unequally spaced
    mb, whose arguments are the heights the library derives from the pressures."""
    return (nat.VERTICAL_SYSTEMS["unequally spaced mb"],
            [float(nat.lib.pressure_to_height(float(p))) for p in hpa])


def height_levels(km):
    """The vertical system for levels at the given heights in km: unequally spaced km."""
    return nat.VERTICAL_SYSTEMS["unequally spaced km"], [float(h) for h in km]


def latlon_grid(north, west, dlat, dlon):
    """The cylindrical equidistant projection: row 0 at latitude `north`,
    rows `dlat` degrees apart southwards, columns `dlon` apart eastwards."""
    code = nat.PROJECTIONS["cylindrical equidistant"]
    slots = nat.projection_slots(code)
    args = [0.0] * (1 + max(slots.values()))
    for key, value in (("north", north), ("west", west), ("row_increment", dlat),
                       ("column_increment", dlon)):
        args[slots[key]] = value
    return code, args


def _codes(times):
    """Date (YYDDD) and time (HHMMSS) codes of datetime64 steps, through the
    library's calendar; refuses what two-digit years cannot hold."""
    t = np.asarray(times, "datetime64[s]")
    if t.ndim != 1:
        raise AtmoraError("times must be one-dimensional")
    secs = (t - _EPOCH).astype(np.int64)
    days, seconds = np.divmod(secs, 86400)
    dates, clock = [], []
    for i, (d, s) in enumerate(zip(days.tolist(), seconds.tolist())):
        day = d + 1
        code = nat.lib.qgdDayCode(day, 0) if 0 < day < 2**31 and not np.isnat(t[i]) else 0
        if code == 0:
            first, last = nat.CODE_YEARS
            raise AtmoraError(f"time {t[i]} cannot be stored: dates run from {first} to {last}")
        dates.append(code)
        clock.append(nat.lib.qgdSecondsToHHMMSS(s))
    return dates, clock


def _put_text(cell, text, width, what):
    raw = text.encode("latin-1", "replace")
    if len(raw) >= width:
        raise AtmoraError(f"{what} {text!r} is too long: {len(raw)} characters "
                          f"({width - 1} is maximum)")
    ctypes.memmove(cell, raw + b"\0", len(raw) + 1)


def check_bytes_per_point(bytes_per_point):
    # The message names the keyword the caller passed.
    if bytes_per_point not in (1, 2, 4):
        raise AtmoraError(f"bytes must be 1, 2 or 4, not {bytes_per_point}")


def grid_shape(name, a):
    if a.ndim == 3:
        a = a[:, None]
    if a.ndim != 4:
        raise AtmoraError(f"variable {name}: expected (time, [level,] row, column), "
                          f"got {a.ndim} dimensions")
    return a


def write(path, variables, times, *, units=None, projection, vertical=(0, [0.0, 1.0]),
          low_levels=None, bytes=1):  # noqa: A002 - the tool's own option name
    """Writes a tagged grid file.

    variables: {name: array (time, level, row, column) or (time, row, column)},
    NaN (or 1.0e30 and more) for missing points. times: datetime64 steps.
    projection: (code, args) as the record holds them (see latlon_grid);
    vertical: (system, args) (see pressure_levels, height_levels); low_levels:
    {name: vertical level of the variable's level 0}. bytes: 1, 2 or 4 per point.
    The file appears under its name only when complete.
    """
    check_bytes_per_point(bytes)
    units = units or {}
    low_levels = low_levels or {}
    arrays = {n: grid_shape(n, a if hasattr(a, "ndim") else np.asarray(a))
              for n, a in variables.items()}
    if not arrays:
        raise AtmoraError("no variables to write")
    if len(arrays) > nat.MAXVARS:
        raise AtmoraError(f"Too many variables: {len(arrays)} ({nat.MAXVARS} is maximum)")
    dates, clock = _codes(times)
    if len(dates) > nat.MAXTIMES:
        raise AtmoraError(f"Too many time steps: {len(dates)} ({nat.MAXTIMES} is maximum)")
    nr, nc = next(iter(arrays.values())).shape[2:]
    for n, a in arrays.items():
        if a.shape[0] != len(dates) or a.shape[2:] != (nr, nc):
            raise AtmoraError(f"variable {n} has shape {a.shape}; every variable needs "
                              f"({len(dates)}, levels, {nr}, {nc})")

    rec = nat.Record()
    try:
        r = rec.fields
        r.NumTimes, r.NumVars, r.Nr, r.Nc = len(dates), len(arrays), nr, nc
        r.CompressMode = bytes
        for i, (n, a) in enumerate(arrays.items()):
            _put_text(r.VarName[i], n, 10, "variable name")
            _put_text(r.Units[i], units.get(n, ""), 20, f"unit text of {n}")
            r.Nl[i] = a.shape[1]
            r.LowLev[i] = int(low_levels.get(n, 0))
        for i, (d, c) in enumerate(zip(dates, clock)):
            r.DateStamp[i], r.TimeStamp[i] = d, c
        code, args = projection
        _fill(r, "Projection", "ProjArgs", code, args, nat.MAXPROJARGS, "projection")
        system, vargs = vertical
        _fill(r, "VerticalSystem", "VertArgs", system, vargs, nat.MAXVERTARGS, "vertical")
        ok, lines = nat.call("qgdVerifyStruct", rec.ptr)
        if not ok:
            raise AtmoraError(f"{path}: the grid file cannot hold this", lines)
        write_file(os.fspath(path), rec, arrays)
    finally:
        rec.free()


def _fill(r, code_field, args_field, code, args, limit, what):
    args = [float(x) for x in args]
    if len(args) > limit:
        raise AtmoraError(f"Too many {what} arguments: {len(args)} ({limit} is maximum)")
    setattr(r, code_field, int(code))
    target = getattr(r, args_field)
    for i, x in enumerate(args):
        target[i] = x


def _steps(a):
    """(step, float32 grid) of an array (time, level, row, column); a Dask
    array is computed one chunk of steps at a time, not once per step."""
    chunks = getattr(a, "chunks", None)
    if chunks is None or not hasattr(a, "compute"):
        for t in range(a.shape[0]):
            yield t, a[t]
        return
    t0 = 0
    for n in chunks[0]:
        block = np.asarray(a[t0:t0 + n].compute())
        for k in range(n):
            yield t0 + k, block[k]
        t0 += n


def _check_target(path):
    """The reason a file cannot be written at path, before any work."""
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        raise AtmoraError(f"cannot write {path}: it is a directory")
    if not os.path.isdir(folder):
        raise AtmoraError(f"cannot write {path}: no directory {folder}")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise AtmoraError(f"cannot write {path}: the directory {folder} is not writable")


def _copy_stored(rec, i, source, path):
    """Grid after grid of variable i copied as stored from (file, var,
    steps), its value range widened by the values the copied codes decode to."""
    f, var, steps = source
    r = rec.fields
    name = nat.text_field(r.VarName[i])
    for t, st in enumerate(steps):
        ga, gb, codes = f.read_compressed(int(st), var)
        nat.check("qgdWriteCompressedGrid", rec.ptr, t, i, ga.ctypes.data_as(_F),
                  gb.ctypes.data_as(_F), codes.ctypes.data_as(ctypes.c_void_p),
                  what=f"{path}: writing step {t} of {name}")
        values = np.empty(codes.size, np.float32)
        nat.lib.qgdDecompressGrid(r.Nr, r.Nc, ga.size, r.CompressMode,
                                  codes.ctypes.data_as(ctypes.c_void_p), ga.ctypes.data_as(_F),
                                  gb.ctypes.data_as(_F), values.ctypes.data_as(_F))
        present = values[values < np.float32(nat.MISSING)]
        if present.size:
            r.MinVal[i] = min(r.MinVal[i], present.min())
            r.MaxVal[i] = max(r.MaxVal[i], present.max())


def write_file(path, rec, arrays, stored=None):
    """Creates path from a described record and its arrays {name: (time, level,
    row, column)} in record order, under a temporary name until complete.
    stored: {name: (File, variable index, source steps)} of variables whose
    grids are copied as stored instead (the same bytes per point and grid)."""
    stored = stored or {}
    _check_target(path)
    folder = os.path.dirname(os.path.abspath(path))
    # The library creates the file itself, so it gets the caller's umask.
    temp = os.path.join(folder, f".{os.path.basename(path)}.{uuid.uuid4().hex[:12]}.part")
    try:
        ok, lines = nat.call("qgdCreateFile", os.fsencode(temp), rec.ptr)
        if not ok:
            # A header that failed to go out leaves the descriptor open; a
            # close would only try that header again.
            if rec.fields.FileHandle >= 0 and rec.fields.AccessMode != b"\0":
                os.close(rec.fields.FileHandle)
                rec.fields.FileHandle, rec.fields.AccessMode = -1, b"\0"
            raise AtmoraError(f"creating {path}", lines)
        try:
            for i, (name, a) in enumerate(arrays.items()):
                if name in stored:
                    _copy_stored(rec, i, stored[name], path)
                    continue
                grid = np.empty(a.shape[1:], np.float32)
                for t, step in _steps(a):
                    np.copyto(grid, step, casting="same_kind")
                    # A packed grid scales from its minimum: -inf would turn
                    # every point of it missing.
                    if rec.fields.CompressMode != 4 and np.isneginf(grid).any():
                        raise AtmoraError(
                            f"variable {nat.text_field(rec.fields.VarName[i])}, step {t}: "
                            f"-inf cannot be stored in {rec.fields.CompressMode} bytes per "
                            "point (NaN marks a missing point)")
                    np.putmask(grid, np.isnan(grid), np.float32(nat.MISSING_DECODED))
                    nat.check("qgdWriteGrid", rec.ptr, t, i, grid.ctypes.data_as(ctypes.c_void_p),
                              what=f"{path}: writing step {t} of {nat.text_field(rec.fields.VarName[i])}")
        finally:
            ok, lines = nat.call("qgdCloseFile", rec.ptr)
        if not ok:
            raise AtmoraError(f"{path}: closing", lines)
        # The grids must be on disk before the name points at them, and the
        # new name lasts only once the directory is there too.
        _sync(temp, os.O_RDONLY)
        os.replace(temp, path)
        try:
            _sync(folder, os.O_RDONLY | os.O_DIRECTORY)
        except OSError:  # some file systems cannot sync a directory; the file is whole
            pass
    except BaseException:
        if os.path.exists(temp):
            os.unlink(temp)
        raise


def _sync(path, flags):
    fd = os.open(path, flags | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
