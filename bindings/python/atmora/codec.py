"""The numcodecs codec "atmora": one stored grid of a tagged file (its
per-level scales and offsets, then its codes, all big-endian) to float32
values, expanded by the library's own decoder (qgdDecodeStoredGrid) so that
they are bit for bit those of qgdReadGrid. Grids of legacy files (signed
byte codes under their own pairs) are decoded by the library too.

Zarr finds the codec by name through the package's `numcodecs.codecs` entry
point; importing this module registers it as well.
"""
import ctypes

import numcodecs
import numpy as np
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray, ndarray_copy

from . import _native as nat
from .file import mask_missing

_F = ctypes.POINTER(ctypes.c_float)

# The codes as stored, and the same codes in host order, by bytes per point.
# 4-byte codes move as integers, so that no float conversion touches their bits.
_STORED = {1: np.dtype("u1"), 2: np.dtype(">u2"), 4: np.dtype(">u4")}
_HOST = {1: np.dtype("u1"), 2: np.dtype("=u2"), 4: np.dtype("=u4")}
_MISSING_CHOICES = ("keep", "nan")
# How a grid is stored: "tagged"; "cgrid-levels", a legacy grid with one
# pair (a, b) per level; "cgrid-grid", a legacy grid with one pair for all.
_FORMS = tuple(nat.STORED_FORMS)


def _floats(a):
    return a.ctypes.data_as(_F)


class AtmoraCodec(Codec):
    """One grid of `levels` levels of `rows` x `columns` points stored with
    `bytes` (1, 2 or 4) bytes per point.

    missing="keep" gives the values exactly as qgdReadGrid does (missing points
    1.0e30 or more); missing="nan" turns missing points into NaN, as the
    atmora engine does. form: see _FORMS; legacy grids have 1-byte codes.
    """

    codec_id = "atmora"

    def __init__(self, rows, columns, levels, bytes, missing="keep", form="tagged"):  # noqa: A002
        self.rows, self.columns, self.levels, self.bytes = (int(rows), int(columns), int(levels),
                                                            int(bytes))
        self.missing = missing
        self.form = form
        if form not in _FORMS:
            raise ValueError(f"atmora codec: form must be one of {', '.join(_FORMS)}, "
                             f"not {form!r}")
        if self.bytes not in _STORED:
            raise ValueError(f"atmora codec: bytes must be 1, 2 or 4, not {bytes}")
        # The library knows which grids each form has (what fits the record).
        self._size = nat.lib.qgdStoredGridSize(nat.STORED_FORMS[form], self.rows, self.columns,
                                               self.levels, self.bytes)
        if self._size < 0:
            raise ValueError(f"atmora codec: the library has no {form} grid of {self.levels} "
                             f"levels of {self.rows}x{self.columns} points in {self.bytes}-byte "
                             "codes (outside the limits, or bytes per point the form does "
                             "not have)")
        if missing not in _MISSING_CHOICES:
            raise ValueError(f"atmora codec: missing must be 'keep' or 'nan', not {missing!r}")

    @property
    def points(self):
        return self.rows * self.columns * self.levels

    @property
    def stored_size(self):
        """Bytes of one stored grid, the pairs and then the codes, as the library counts them."""
        return self._size

    def decode(self, buf, out=None):
        raw = ensure_contiguous_ndarray(buf).view(np.uint8).reshape(-1)
        if raw.size != self.stored_size:
            more = ("; more bytes than one grid holds come from a server that ignores byte "
                    "ranges: the server must honour byte ranges (Range requests)"
                    if raw.size > self.stored_size else "")
            raise ValueError(f"atmora codec: a grid of {self.levels} levels of "
                             f"{self.rows}x{self.columns} points in {self.bytes}-byte codes "
                             f"takes {self.stored_size} bytes, not {raw.size}{more}")
        shape = (self.levels, self.rows, self.columns)
        target = out if _fits(out, shape) else np.empty(shape, np.float32)
        # The library decodes the bytes as stored, legacy pairs and codes included.
        nat.check("qgdDecodeStoredGrid", nat.STORED_FORMS[self.form], self.rows, self.columns,
                  self.levels, self.bytes, raw.ctypes.data_as(ctypes.c_void_p), raw.size,
                  _floats(target), what="atmora codec: the library cannot decode the grid")
        if self.missing == "nan":
            mask_missing(target)
        if target is out:
            return out
        return target if out is None else ndarray_copy(target, out)

    def encode(self, buf):
        """A float grid (levels, rows, columns) to its stored form, compressed
        by the library as qgdWriteGrid does; NaN counts as missing. Legacy
        forms are read only."""
        if self.form != "tagged":
            raise NotImplementedError(f"atmora codec: {self.form} grids are never written")
        values = np.array(ensure_contiguous_ndarray(buf).view(np.float32), np.float32, copy=True)
        if values.size != self.points:
            raise ValueError(f"atmora codec: expected {self.points} floats, got {values.size}")
        np.putmask(values, np.isnan(values), np.float32(nat.MISSING_DECODED))
        nl = self.levels
        ga = np.empty(nl, np.float32)
        gb = np.empty(nl, np.float32)
        low, high = np.empty(1, np.float32), np.empty(1, np.float32)
        codes = np.empty(self.points, _HOST[self.bytes])
        nat.lib.qgdCompressGrid(self.rows, self.columns, nl, self.bytes, _floats(values),
                                codes.ctypes.data_as(ctypes.c_void_p), _floats(ga), _floats(gb),
                                _floats(low), _floats(high))
        return b"".join((ga.astype(">f4").tobytes(), gb.astype(">f4").tobytes(),
                         codes.astype(_STORED[self.bytes]).tobytes()))

    def __repr__(self):
        return (f"AtmoraCodec(rows={self.rows}, columns={self.columns}, levels={self.levels}, "
                f"bytes={self.bytes}, missing={self.missing!r}, form={self.form!r})")


def _fits(out, shape):
    """Whether out can receive the values directly (zarr hands over the chunk's
    place in the result when a whole chunk is read)."""
    return (isinstance(out, np.ndarray) and out.dtype == np.float32 and out.flags.c_contiguous
            and out.flags.writeable and out.size == int(np.prod(shape)))


numcodecs.register_codec(AtmoraCodec)
