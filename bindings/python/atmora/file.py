"""atmora.open: one grid file, its description as plain Python values, and
grids read straight into numpy arrays."""
import builtins
import contextlib
import ctypes
import os
import tempfile
import threading
import warnings
from dataclasses import dataclass

import numpy as np

from . import _native as nat
from . import cf
from .errors import AtmoraError, AtmoraWarning

_EPOCH = np.datetime64(nat.DAY_ONE, "s")


@dataclass(frozen=True)
class Variable:
    index: int
    name: str
    units: str
    levels: int       # levels of its grids
    low_level: int    # vertical level of its grid level 0
    min: float        # value range over the file; nan when none is known
    max: float


def sniff(first_bytes):
    """'tagged', 'legacy' or None for the first bytes of a file, as the library reads them."""
    word = nat.identify(first_bytes)
    if word is None:
        return None
    return "tagged" if nat.form_name(nat.lib.qgdStoredForm(word)) == "tagged" else "legacy"


def day_seconds_to_datetime64(date_codes, time_codes):
    """YYDDD and HHMMSS codes to datetime64[s], through the library's calendar;
    NaT where the codes name no instant (day 0, hour 24 and the like)."""
    out = np.empty(len(date_codes), "datetime64[s]")
    for i, (d, t) in enumerate(zip(date_codes, time_codes)):
        if not nat.lib.qgdCodesNameInstant(int(d), int(t)):
            out[i] = np.datetime64("NaT")
            continue
        days = nat.lib.qgdYYDDDtoDays(int(d)) - 1
        secs = nat.lib.qgdHHMMSStoSeconds(int(t))
        out[i] = _EPOCH + np.timedelta64(days * 86400 + secs, "s")
    return out


def _open_failure(path, lines):
    if lines:
        return AtmoraError(f"cannot open {path}", lines)
    try:
        with builtins.open(path, "rb") as f:
            head = f.read(8)
    except OSError as e:
        return AtmoraError(f"cannot open {path}: {e.strerror}")
    if sniff(head) is None:
        return AtmoraError(f"{path} is not a grid file: it begins with neither the tagged "
                           "magic nor a legacy identification word")
    return AtmoraError(f"cannot open {path}")


# The first request for a header read through byte ranges; the writer's
# largest header is under 18 kB, a longer one is fetched in doubling steps.
_HEADER_GUESS = 1 << 15


class File:
    """An open grid file; use as a context manager or call close().

    path is a file name (str, bytes or os.PathLike). A file read through byte
    ranges (an open file object, an fsspec URL) comes from File.from_ranges."""

    def __init__(self, path, *, _ranges=None):
        self.path = os.fsdecode(os.fspath(path))
        self._ranges = _ranges
        rec = nat.Record()
        if _ranges is None:
            ptr, lines = nat.call("qgdOpenFile", os.fsencode(self.path), rec.ptr)
        else:
            ptr, lines = _open_header(_ranges, rec)
        if not ptr:
            rec.free()
            raise (_open_failure(self.path, lines) if _ranges is None
                   else AtmoraError(f"cannot open {self.path}", lines))
        nat.warn_lines(lines, self.path)
        if nat.HAS_CHECK:
            # A damaged header or a second file joined on shows only here.
            whole, found = nat.call("qgdCheckFile", rec.ptr, None)
            r = rec.fields
            if not whole and (r.NumVars == 0 or r.NumTimes == 0):
                nat.call("qgdCloseFile", rec.ptr)
                rec.free()
                raise AtmoraError(f"cannot open {self.path}: damaged header", found)
            nat.warn_lines(found, self.path)
        self._rec = rec
        # One lock per file: level reads share the record (positioned reads),
        # a whole-grid read moves the descriptor's offset and so goes alone,
        # and a close waits until no read uses the record.
        self._lock = _SharedLock()
        self._cf = self._cf_values = None
        self._describe(rec.fields)

    @classmethod
    def from_ranges(cls, ranges, name):
        """A grid file read through `ranges` (an object with `size` and
        `read(start, length)`): the header once, then each grid's bytes."""
        return cls(name, _ranges=ranges)

    # ---- description -------------------------------------------------------

    def _describe(self, r):
        self.format = ("tagged" if nat.form_name(nat.lib.qgdStoredForm(r.FileFormat)) == "tagged"
                       else f"legacy 0x{r.FileFormat & 0xffffffff:08x}")
        self.version = nat.text_field(r.FileVersion)
        self.bytes = r.CompressMode
        self.rows, self.columns = r.Nr, r.Nc
        self.projection = r.Projection
        self.projection_args = tuple(float(x) for x in r.ProjArgs)
        self.vertical_system = r.VerticalSystem
        self.vertical_args = tuple(float(x) for x in r.VertArgs)
        self.variables = tuple(
            Variable(i, nat.text_field(r.VarName[i]), nat.text_field(r.Units[i]), r.Nl[i],
                     r.LowLev[i],
                     float(r.MinVal[i]) if r.MinVal[i] <= r.MaxVal[i] else float("nan"),
                     float(r.MaxVal[i]) if r.MinVal[i] <= r.MaxVal[i] else float("nan"))
            for i in range(r.NumVars))
        n = r.NumTimes
        self.times = day_seconds_to_datetime64(r.DateStamp[:n], r.TimeStamp[:n])
        for t in np.flatnonzero(np.isnat(self.times)):
            warnings.warn(f"{self.path}: time index {t} (date code {r.DateStamp[t]:05d}, time code "
                          f"{r.TimeStamp[t]:06d}) names no instant; its time is NaT",
                          AtmoraWarning, stacklevel=3)

    @property
    def names(self):
        return [v.name for v in self.variables]

    # ---- where the grids lie -------------------------------------------------

    @property
    def stored_form(self):
        """How each grid is stored, as the codec names it: 'tagged',
        'cgrid-levels' or 'cgrid-grid'."""
        return nat.form_name(nat.lib.qgdStoredForm(self.record.FileFormat))

    def grid_extent(self, time, var):
        """(offset, length) of the stored grid (time, var), its pairs and codes,
        as the library locates them (a legacy grid's filler is no part of it)."""
        return nat.grid_extent(self._record().ptr, time, var)[:2]


    def variable(self, var):
        """A Variable by index (from 0) or by name."""
        if isinstance(var, str):
            for v in self.variables:
                if v.name == var:
                    return v
            raise KeyError(f"{self.path} has no variable {var!r} (it has {', '.join(self.names)})")
        var = int(var)
        if not 0 <= var < len(self.variables):
            raise IndexError(f"variable {var} outside 0..{len(self.variables) - 1}")
        return self.variables[var]

    def cf_description(self):
        """The CF description of the file (a dict, from libatmora_cf)."""
        if self._cf is None:
            self._cf = cf.describe(self._record().ptr)
        return self._cf

    def cf_coordinates(self):
        """{name: values} of the description's coordinates, 2-D lat/lon included."""
        if self._cf_values is None:
            self._cf_values = cf.coordinate_values(self.cf_description(), self._record().ptr)
        return self._cf_values

    def levels(self, var):
        """The vertical coordinate of var's levels (hPa, km or level numbers), from
        the CF description, with its units (None for generic levels)."""
        v = self.variable(var)
        desc = self.cf_description()
        name = next(d["vertical_axis"] for d in desc["variables"] if d["record_index"] == v.index)
        attrs = next(c["attributes"] for c in desc["coordinates"] if c["name"] == name)
        return self.cf_coordinates()[name], attrs.get("units")

    def record_attributes(self):
        """The record's own projection, beside the CF attributes, for the
        reader who wants the stored arguments themselves."""
        r = self.record
        return {"atmora_projection": int(r.Projection),
                "atmora_projection_args": np.array(r.ProjArgs[:nat.PROJ_ARGS_USED], np.float32)}

    @property
    def closed(self):
        return self._rec is None

    @property
    def record(self):
        """The library's record (a ctypes qgdstruct) while the file is open."""
        return self._record().fields

    def _record(self):
        if self._rec is None:
            raise AtmoraError(f"{self.path} is closed")
        return self._rec

    # ---- reading -------------------------------------------------------------

    def read(self, time, var, levels=None, out=None, raw=False):
        """Grid (time, var) as a float32 array (level, row, column).

        time counts from 0; var is an index from 0 or a name; levels is None
        (all), an index, a slice or a sequence of levels of the file's vertical
        coordinate, from 0 at its bottom, as every layer numbers them (the
        variable holds low_level .. low_level + levels - 1; a slice keeps those
        it has). Missing points are NaN unless raw is true (then as stored: 1.0e30
        or more). out, when given, is a C-contiguous float32 array of the
        result's shape that receives the values.
        """
        v = self.variable(var)
        time = int(time)
        if not 0 <= time < len(self.times):
            raise IndexError(f"time {time} outside 0..{len(self.times) - 1}")
        low, top = v.low_level, v.low_level + v.levels
        if levels is None:
            picked = np.arange(v.levels)
        elif isinstance(levels, slice):
            picked = np.arange(top)[levels]
            picked = picked[picked >= low] - low
        else:
            picked = np.atleast_1d(np.asarray(levels, dtype=np.intp))
            bad = picked[(picked < low) | (picked >= top)]
            if bad.size:
                raise IndexError(f"level {bad[0]} outside {low}..{top - 1} of {v.name}")
            picked = picked - low
        shape = (len(picked), self.rows, self.columns)
        if out is None:
            out = np.empty(shape, np.float32)
        elif (out.shape != shape or out.dtype != np.float32 or not out.flags.c_contiguous
              or not out.flags.writeable):
            raise ValueError(f"out must be a writable C-contiguous float32 array of shape {shape}")
        self.read_levels_into(time, v.index, picked, out, mask=not raw)
        return out

    def read_levels_into(self, time, var, picked, out, mask=True):
        """Reads levels `picked` of grid (time, var) into out[0..len-1], runs of
        consecutive levels in one call each; missing points become NaN unless
        mask is false."""
        with self._lock.shared() if nat.HAS_LEVELS else self._lock.exclusive():
            rec = self._record()
            nl = rec.fields.Nl[var]
            i = 0
            while i < len(picked):
                j = i + 1
                while j < len(picked) and picked[j] == picked[j - 1] + 1:
                    j += 1
                filled = self._read_run(rec, time, var, int(picked[i]), j - i, nl, out[i:j], mask)
                if mask and not filled:
                    # While the run is still in the cache.
                    mask_missing(out[i:j])
                i = j

    def _read_run(self, rec, time, var, first, count, nl, dest, mask=False):
        """Reads the run into dest; true when its missing points are NaN
        already (written so by the library's decoding pass)."""
        ptr = dest.ctypes.data_as(ctypes.c_void_p)
        if self._ranges is not None:
            self._read_range(time, var, first, count, nl, dest)
        elif nat.HAS_LEVELS:
            what = (f"{self.path}: reading levels {first}..{first + count - 1} "
                    f"of step {time}, variable {var}")
            if nat.HAS_SCRATCH:
                scratch = _scratch(nat.quick.qgdSizeofGrid(rec.ptr, time, var))
                nat.check("qgdReadLevelsScratch", rec.ptr, time, var, first, count,
                          _NAN_REF if mask else None, ptr, scratch.ctypes.data, scratch.nbytes,
                          what=what)
                return mask
            if mask and nat.HAS_FILL:
                nat.check("qgdReadLevelsFill", rec.ptr, time, var, first, count, _NAN, ptr,
                          what=what)
                return True
            nat.check("qgdReadLevels", rec.ptr, time, var, first, count, ptr, what=what)
        elif first == 0 and count == nl:
            nat.check("qgdReadGrid", rec.ptr, time, var, ptr,
                      what=f"{self.path}: reading step {time} of variable {var}")
        else:
            whole = np.empty((nl,) + dest.shape[1:], np.float32)
            self._read_run(rec, time, var, 0, nl, nl, whole)
            dest[...] = whole[first:first + count]

    def read_compressed(self, time, var):
        """Grid (time, var) as the library holds it stored: (ga, gb, codes),
        the per-level scales and offsets and the codes in host order."""
        rec = self._record()
        r = rec.fields
        nl = r.Nl[var]
        ga, gb = np.empty(nl, np.float32), np.empty(nl, np.float32)
        codes = np.empty(nl * r.Nr * r.Nc, {1: np.uint8, 2: np.uint16, 4: np.uint32}[r.CompressMode])
        f = ctypes.POINTER(ctypes.c_float)
        with self._lock.exclusive():  # a whole-grid read moves the descriptor's offset
            nat.check("qgdReadCompressedGrid", rec.ptr, int(time), int(var), ga.ctypes.data_as(f),
                      gb.ctypes.data_as(f), codes.ctypes.data_as(ctypes.c_void_p),
                      what=f"{self.path}: reading step {time} of variable {var} as stored")
        return ga, gb, codes

    def _read_range(self, time, var, first, count, nl, dest):
        from .codec import AtmoraCodec  # the codec module loads numcodecs
        r = self.record
        codec = AtmoraCodec(r.Nr, r.Nc, nl, r.CompressMode, form=self.stored_form)
        start, length = self.grid_extent(time, var)
        where = f"{self.path}: reading step {time} of variable {var}"
        if start + length > self._ranges.size:
            raise AtmoraError(where, ["the file ends before this grid (cut short)"])
        data = self._ranges.read(start, length)
        if first == 0 and count == nl:
            codec.decode(data, out=dest)
        else:
            dest[...] = codec.decode(data)[first:first + count]

    # ---- life ----------------------------------------------------------------

    def close(self):
        rec, self._rec = self._rec, None
        if rec is None:
            return
        with self._lock.exclusive():
            result, lines = nat.call("qgdCloseFile", rec.ptr)
            rec.free()
        if not result:
            raise AtmoraError(f"closing {self.path}", lines)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_rec", None) is not None:
            try:
                self.close()
            except AtmoraError:
                pass

    def __repr__(self):
        state = "closed" if self._rec is None else self.format
        return (f"<atmora.File {self.path!r} ({state}): {len(self.times)} steps, "
                f"{self.rows}x{self.columns}, variables {', '.join(self.names)}>")


_MISSING32 = np.float32(nat.MISSING)
_NAN32 = np.float32("nan")
_NAN = float("nan")  # as ctypes takes a float argument
_NAN_REF = ctypes.pointer(ctypes.c_float(_NAN))  # only ever read


class _Scratch(threading.local):
    codes = np.empty(0, np.uint8)


_SCRATCH = _Scratch()


def _scratch(nbytes):
    """This thread's memory for the codes of a read, at least nbytes: kept
    from read to read, since fresh memory costs a page fault per page (and
    a worker that returns freed memory to the system at once pays that for
    every read)."""
    if _SCRATCH.codes.nbytes < nbytes:
        _SCRATCH.codes = np.empty(nbytes, np.uint8)
    return _SCRATCH.codes


def mask_missing(a):
    """Missing points (1.0e30 or more) to NaN, in place. Most grids have
    none, so one maximum (a read, no temporary) usually decides; a NaN in
    the values makes the maximum NaN and takes the full path too."""
    if a.size and not a.max() < _MISSING32:
        np.putmask(a, a >= _MISSING32, _NAN32)
    return a


class _SharedLock:
    """Many holders of the shared side, or one of the exclusive side."""

    def __init__(self):
        self._cond = threading.Condition()
        self._readers = 0
        self._alone = False

    @contextlib.contextmanager
    def shared(self):
        with self._cond:
            self._cond.wait_for(lambda: not self._alone)
            self._readers += 1
        try:
            yield
        finally:
            with self._cond:
                self._readers -= 1
                self._cond.notify_all()

    @contextlib.contextmanager
    def exclusive(self):
        with self._cond:
            self._cond.wait_for(lambda: not self._alone and self._readers == 0)
            self._alone = True
        try:
            yield
        finally:
            with self._cond:
                self._alone = False
                self._cond.notify_all()


def open(path):  # noqa: A001 - the package's own open, as docs/python.md shows it
    """Opens a grid file of either format for reading."""
    return File(path)


def _open_header(ranges, rec):
    """qgdOpenFile on a private copy of the file's first bytes: enough for
    the header, which is all the library reads at open."""
    have = min(ranges.size, _HEADER_GUESS)
    while True:
        head = ranges.read(0, have)
        fd, temp = tempfile.mkstemp(prefix="atmora-header-")
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(head)
            ptr, lines = nat.call("qgdOpenFile", os.fsencode(temp), rec.ptr)
            complete = ptr and rec.fields.GridAreaStart <= have
            if complete:
                # Of the file's own length (the grids a hole), so that the
                # library's whole-file check sees what the source holds.
                os.truncate(temp, ranges.size)
        finally:
            os.unlink(temp)  # the record's descriptor keeps it while open
        if complete or have >= ranges.size:
            return ptr, lines
        if ptr:
            nat.call("qgdCloseFile", rec.ptr)
        have = min(ranges.size, max(2 * have, rec.fields.GridAreaStart if ptr else 0))
