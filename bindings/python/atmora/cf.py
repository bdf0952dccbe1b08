"""The CF description of a record, from libatmora_cf: the one home of the
mapping from a record to coordinates, grid mapping, times and levels."""
import ctypes
import ctypes.util
import json

import numpy as np

from . import _native as nat
from .errors import AtmoraError

_P = ctypes.POINTER(nat.qgdstruct)
_TYPES = {"double": np.float64, "int64": np.int64}  # a coordinate's stored type
_MSG = 512


def _library_path():
    try:
        from . import _config
    except ImportError:
        return ctypes.util.find_library("atmora_cf") or "libatmora_cf.so.1"
    if not getattr(_config, "CF_LIBRARY", None):
        raise AtmoraError("this build of atmora has no libatmora_cf, which the coordinates "
                          "and the xarray engine need (it builds with libproj-dev, libfmt-dev "
                          "and nlohmann-json3-dev)")
    return _config.CF_LIBRARY


_lib = None


def library():
    """libatmora_cf, loaded on first use (reading grids does not need it)."""
    global _lib
    if _lib is None:
        path = _library_path()
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            raise AtmoraError(f"the CF description needs libatmora_cf ({path}): {e}") from None
        d = ctypes.POINTER(ctypes.c_double)
        lib.qgdDescribeCF.restype = ctypes.c_void_p  # freed by qgdFreeCF, so kept as a pointer
        lib.qgdDescribeCF.argtypes = [_P, ctypes.c_char_p, ctypes.c_int]
        lib.qgdFreeCF.restype = None
        lib.qgdFreeCF.argtypes = [ctypes.c_void_p]
        lib.qgdComputeLatLon.restype = ctypes.c_int
        lib.qgdComputeLatLon.argtypes = [_P, d, d, ctypes.c_char_p, ctypes.c_int]
        lib.qgdRecordFromCF.restype = ctypes.c_void_p
        lib.qgdRecordFromCF.argtypes = [ctypes.c_char_p, _P, ctypes.c_char_p, ctypes.c_int]
        lib.qgdComputeGridAxes.restype = ctypes.c_int
        lib.qgdComputeGridAxes.argtypes = [_P, d, d, ctypes.c_char_p, ctypes.c_int]
        lib.qgdCFTimeUnits.restype = ctypes.c_int
        lib.qgdCFTimeUnits.argtypes = [ctypes.c_char_p]
        lib.qgdCFGridMappingCandidate.restype = ctypes.c_int
        lib.qgdCFGridMappingCandidate.argtypes = [ctypes.c_char_p, ctypes.c_int]
        _lib = lib
    return _lib


def _failure(what, message):
    text = message.value.decode("utf-8", "replace")
    return AtmoraError(what, [text] if text else [])


def describe(record_ptr):
    """The CF description of a record (a qgdstruct pointer) as a dict."""
    lib = library()
    message = ctypes.create_string_buffer(_MSG)
    text = lib.qgdDescribeCF(record_ptr, message, _MSG)
    if not text:
        raise _failure("the record has no CF description", message)
    try:
        return json.loads(ctypes.string_at(text).decode("utf-8"))
    finally:
        lib.qgdFreeCF(text)


def record_from_cf(description, record_ptr):
    """Fills a record (a qgdstruct pointer) from a CF description (a dict, as
    qgdRecordFromCF reads it); returns the layout of its variables."""
    lib = library()
    message = ctypes.create_string_buffer(_MSG)
    text = lib.qgdRecordFromCF(json.dumps(description, allow_nan=False).encode("utf-8"),
                               record_ptr, message, _MSG)
    if not text:
        raise AtmoraError(f"to_atmora: {message.value.decode('utf-8', 'replace')}")
    try:
        return json.loads(ctypes.string_at(text).decode("utf-8"))
    finally:
        lib.qgdFreeCF(text)


def time_units(units):
    """Whether units text names a time unit ("<unit> since <date>"), as every
    reader tells a time coordinate."""
    return bool(library().qgdCFTimeUnits(str(units).encode("utf-8", "replace")))


def grid_mapping_candidate(attrs, ndim):
    """Whether a variable with these attributes and `ndim` dimensions may be
    the grid mapping a variable names; only the attributes' names count."""
    names = json.dumps(dict.fromkeys(str(k) for k in attrs))
    return bool(library().qgdCFGridMappingCandidate(names.encode("utf-8"), ndim))


def _pair(fn, record_ptr, n_first, n_second, what):
    first = np.empty(n_first, np.float64)
    second = np.empty(n_second, np.float64)
    message = ctypes.create_string_buffer(_MSG)
    d = ctypes.POINTER(ctypes.c_double)
    if not fn(record_ptr, first.ctypes.data_as(d), second.ctypes.data_as(d), message, _MSG):
        raise _failure(what, message)
    return first, second


def latlon(record_ptr):
    """Geographic latitude and longitude of every point, each (rows, columns)."""
    r = record_ptr.contents
    lat, lon = _pair(library().qgdComputeLatLon, record_ptr, r.Nr * r.Nc, r.Nr * r.Nc,
                     "no latitudes and longitudes")
    return lat.reshape(r.Nr, r.Nc), lon.reshape(r.Nr, r.Nc)


def grid_axes(record_ptr):
    """The 1-D grid axes (y of the rows, x of the columns) as the description names them."""
    r = record_ptr.contents
    return _pair(library().qgdComputeGridAxes, record_ptr, r.Nr, r.Nc, "no grid axes")


def coordinate_values(desc, record_ptr):
    """{name: numpy values} of every coordinate of a description, the 2-D
    latitude and longitude included."""
    out = {}
    for c in desc["coordinates"]:
        if "values" in c:
            out[c["name"]] = np.asarray(c["values"], _TYPES.get(c.get("type"), np.float64))
    if any(c["name"] == "lat" and "values" not in c for c in desc["coordinates"]):
        out["lat"], out["lon"] = latlon(record_ptr)
    return out
