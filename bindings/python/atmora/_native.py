"""libatmora through ctypes: the record layout, the prototypes, and one call
wrapper that turns the library's message lines into exceptions and warnings.

ctypes releases the GIL for the length of every call, so threads that read
different files (or levels) run in parallel inside the library.
"""
import ctypes
import ctypes.util
import datetime
import threading
import warnings

from .errors import AtmoraError, AtmoraWarning

MAXVARS = 30
MAXTIMES = 400
MAXROWS = 200
MAXCOLUMNS = 200
MAXLEVELS = 100
MAXVERTARGS = 101
MAXPROJARGS = 100
MISSING = 1.0e30
# qgd.h's QGD_LIMITS_* (the strengths of qgdCheckLimits).
LIMITS_FIT = 0
LIMITS_VALID = 1


class qgdstruct(ctypes.Structure):
    _fields_ = [
        ("NumTimes", ctypes.c_int),
        ("NumVars", ctypes.c_int),
        ("Nr", ctypes.c_int),
        ("Nc", ctypes.c_int),
        ("Nl", ctypes.c_int * MAXVARS),
        ("LowLev", ctypes.c_int * MAXVARS),
        ("VarName", (ctypes.c_char * 10) * MAXVARS),
        ("Units", (ctypes.c_char * 20) * MAXVARS),
        ("TimeStamp", ctypes.c_int * MAXTIMES),
        ("DateStamp", ctypes.c_int * MAXTIMES),
        ("MinVal", ctypes.c_float * MAXVARS),
        ("MaxVal", ctypes.c_float * MAXVARS),
        ("QuarvoFile", (ctypes.c_short * MAXVARS) * MAXTIMES),
        ("QuarvoGrid", (ctypes.c_short * MAXVARS) * MAXTIMES),
        ("VerticalSystem", ctypes.c_int),
        ("VertArgs", ctypes.c_float * MAXVERTARGS),
        ("Projection", ctypes.c_int),
        ("ProjArgs", ctypes.c_float * MAXPROJARGS),
        ("CompressMode", ctypes.c_int),
        ("FileVersion", ctypes.c_char * 10),
        ("FileFormat", ctypes.c_int),
        ("FileHandle", ctypes.c_int),
        ("AccessMode", ctypes.c_char),
        ("FilePos", ctypes.c_int),
        ("GridAreaStart", ctypes.c_int),
        ("GridBytes", ctypes.c_int * MAXVARS),
        ("StepBytes", ctypes.c_int),
    ]


def text_field(cell):
    """A fixed-width text field of the record as str: bounded by its width, cut at NUL."""
    raw = bytes(cell)
    return raw.split(b"\0", 1)[0].decode("latin-1")


_P = ctypes.POINTER(qgdstruct)
_F = ctypes.POINTER(ctypes.c_float)
_I = ctypes.c_int

# name: (result, argument types)
_PROTOTYPES = {
    "qgdNewStruct": (_P, []),
    "qgdFreeStruct": (None, [_P]),
    "qgdInitStruct": (None, [_P]),
    "qgdVerifyStruct": (_I, [_P]),
    "qgdOpenFile": (_P, [ctypes.c_char_p, _P]),
    "qgdReadGrid": (_I, [_P, _I, _I, ctypes.c_void_p]),
    "qgdCompressGrid": (None, [_I, _I, _I, _I, _F, ctypes.c_void_p, _F, _F, _F, _F]),
    "qgdDecompressGrid": (None, [_I, _I, _I, _I, ctypes.c_void_p, _F, _F, _F]),
    "qgdReadCompressedGrid": (_I, [_P, _I, _I, _F, _F, ctypes.c_void_p]),
    "qgdWriteCompressedGrid": (_I, [_P, _I, _I, _F, _F, ctypes.c_void_p]),
    "qgdCreateFile": (_I, [ctypes.c_char_p, _P]),
    "qgdWriteGrid": (_I, [_P, _I, _I, ctypes.c_void_p]),
    "qgdCloseFile": (_I, [_P]),
    "qgdYYDDDtoDays": (_I, [_I]),
    "qgdDaysToYYDDD": (_I, [_I]),
    "qgdHHMMSStoSeconds": (_I, [_I]),
    "qgdSecondsToHHMMSS": (_I, [_I]),
    "qgdCodesNameInstant": (_I, [_I, _I]),
    "qgdCivilToDays": (_I, [_I, _I, _I, ctypes.POINTER(_I)]),
    "qgdDayCode": (_I, [_I, _I]),
    "qgdCodeYears": (None, [_I, ctypes.POINTER(_I), ctypes.POINTER(_I)]),
    "pressure_to_height": (ctypes.c_float, [ctypes.c_float]),
    "qgdIdentifyFile": (_I, [ctypes.c_void_p, ctypes.c_longlong, ctypes.POINTER(_I)]),
    "qgdGridExtent": (_I, [_P, _I, _I, ctypes.POINTER(ctypes.c_longlong),
                           ctypes.POINTER(ctypes.c_longlong), ctypes.POINTER(_I)]),
    "qgdStoredForm": (_I, [_I]),
    "qgdStoredGridSize": (ctypes.c_longlong, [_I, _I, _I, _I, _I]),
    "qgdDecodeStoredGrid": (_I, [_I, _I, _I, _I, _I, ctypes.c_void_p, ctypes.c_longlong, _F]),
    "qgdCheckLimits": (_I, [_P, _I, ctypes.c_char_p, _I]),
    "height_to_pressure": (ctypes.c_float, [ctypes.c_float]),
    "qgdStoredFormName": (ctypes.c_char_p, [_I]),
    "qgdProjectionName": (ctypes.c_char_p, [_I]),
    "qgdProjectionArg": (_I, [_I, _I, ctypes.POINTER(ctypes.c_char_p)]),
    "qgdVerticalSystemName": (ctypes.c_char_p, [_I]),
}
# Entry points of the embedding interface; a library without them still serves
# every read, through the whole-grid reader, with its lines left on stdout.
_OPTIONAL = {
    "qgdCaptureMessages": (_I, [_I]),
    "qgdTakeMessages": (ctypes.c_char_p, []),
    "qgdReadLevels": (_I, [_P, _I, _I, _I, _I, ctypes.c_void_p]),
    "qgdReadLevelsFill": (_I, [_P, _I, _I, _I, _I, ctypes.c_float, ctypes.c_void_p]),
    "qgdReadLevelsScratch": (_I, [_P, _I, _I, _I, _I, ctypes.POINTER(ctypes.c_float),
                                  ctypes.c_void_p, ctypes.c_void_p, ctypes.c_longlong]),
    "qgdSyncFile": (_I, [_P]),
    "qgdCheckFile": (_I, [_P, ctypes.c_void_p]),
}


def _library_path():
    try:
        from . import _config  # written by the build and the install
        return _config.LIBRARY
    except ImportError:
        return ctypes.util.find_library("atmora") or "libatmora.so.1"


def _load():
    path = _library_path()
    try:
        lib = ctypes.CDLL(path)
    except OSError as e:
        raise ImportError(f"atmora: cannot load libatmora ({path}): {e}") from None
    for name, (res, args) in _PROTOTYPES.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = res, args
    for name, (res, args) in _OPTIONAL.items():
        fn = getattr(lib, name, None)
        if fn is not None:
            fn.restype, fn.argtypes = res, args
    return lib


lib = _load()
HAS_CAPTURE = hasattr(lib, "qgdCaptureMessages") and hasattr(lib, "qgdTakeMessages")


def _load_quick():
    """The library again, for calls that return at once and keep the GIL:
    every call through `lib` lets it go and takes it back, and taking it
    back waits for whichever thread holds it meanwhile (under Dask, often)."""
    quick = ctypes.PyDLL(_library_path())
    for name in ("qgdCaptureMessages", "qgdTakeMessages", "qgdSizeofGrid"):
        fn = getattr(quick, name, None)
        if fn is not None:
            fn.restype, fn.argtypes = getattr(lib, name).restype, getattr(lib, name).argtypes
    return quick


quick = _load_quick()
HAS_LEVELS = hasattr(lib, "qgdReadLevels")
HAS_FILL = hasattr(lib, "qgdReadLevelsFill")
HAS_SCRATCH = hasattr(lib, "qgdReadLevelsScratch")
HAS_CHECK = hasattr(lib, "qgdCheckFile")


def _codes(name_of):
    """{name: code} of the codes 0, 1, ... that the library names."""
    out, code = {}, 0
    while (name := name_of(code)) is not None:
        out[name.decode("latin-1")] = code
        code += 1
    return out


# How one grid is stored (QGD_STORED_*) under the codec's names ("tagged": ...).
STORED_FORMS = _codes(lib.qgdStoredFormName)
# The record's Projection and VerticalSystem codes under the library's names
# ("cylindrical equidistant": ..., "unequally spaced mb": ...).
PROJECTIONS = _codes(lib.qgdProjectionName)
VERTICAL_SYSTEMS = _codes(lib.qgdVerticalSystemName)


def projection_slots(code):
    """{key: ProjArgs slot} of the arguments projection `code` uses, in the
    listing's order ("north": ..., "row_increment": ...)."""
    out, key = {}, ctypes.c_char_p()
    while (slot := lib.qgdProjectionArg(code, len(out), ctypes.byref(key))) >= 0:
        out[key.value.decode("latin-1")] = slot
    return out


def _day_one():
    """The date of day number 1 of the library's day numbers, as ISO text."""
    first = _I()
    lib.qgdCivilToDays(1, 1, 1, ctypes.byref(first))
    return (datetime.date(1, 1, 1) + datetime.timedelta(days=1 - first.value)).isoformat()


# Day number 1 ("1900-01-01"), from which the library counts days and seconds.
DAY_ONE = _day_one()


def _code_years(wide):
    first, last = _I(), _I()
    lib.qgdCodeYears(wide, ctypes.byref(first), ctypes.byref(last))
    return first.value, last.value


# The first and last years that two-digit date codes, the ones writers spell, name.
CODE_YEARS = _code_years(0)


def _decoded_missing():
    """What the library's decoder gives a missing point, asked of the decoder
    itself: one missing point compressed and expanded again."""
    one = (ctypes.c_float * 1)
    point, ga, gb, low, high, out = one(MISSING), one(), one(), one(), one(), one()
    code = (ctypes.c_ubyte * 1)()
    lib.qgdCompressGrid(1, 1, 1, 1, point, code, ga, gb, low, high)
    lib.qgdDecompressGrid(1, 1, 1, 1, code, ga, gb, out)
    return out[0]


# The value missing points decode to, which the writers store for NaN too.
MISSING_DECODED = _decoded_missing()


# ProjArgs slots that some projection uses: 0 .. PROJ_ARGS_USED - 1.
PROJ_ARGS_USED = 1 + max(s for c in PROJECTIONS.values() for s in projection_slots(c).values())


def call(name, *args):
    """Calls lib.<name> with this thread's messages captured.

    Returns (result, lines). The capture is switched on for the call only and
    then back to what it was, so a caller in the same thread that captures
    for itself keeps its own setting.
    """
    fn = getattr(lib, name)  # looked up per call, so tests can count calls
    if not HAS_CAPTURE:
        return fn(*args), []
    previous = quick.qgdCaptureMessages(1)
    try:
        result = fn(*args)
    finally:
        text = quick.qgdTakeMessages() or b""
        quick.qgdCaptureMessages(previous)
    lines = [ln for ln in text.decode("latin-1").split("\n") if ln.strip()]
    return result, lines


def check(name, *args, what=None):
    """call(), raising AtmoraError with the library's lines when the call fails."""
    result, lines = call(name, *args)
    if not result:
        raise AtmoraError(what or f"{name} failed", lines)
    return result, lines


def _caller_level():
    """The stack level of the first frame outside this package and xarray's,
    so that a warning names the user's own open call."""
    import os
    import sys
    inside = [os.path.dirname(__file__) + os.sep]
    xr = sys.modules.get("xarray")
    if xr is not None and getattr(xr, "__file__", None):
        inside.append(os.path.dirname(xr.__file__) + os.sep)
    frame, level = sys._getframe(1), 1
    while frame is not None and any(frame.f_code.co_filename.startswith(p) for p in inside):
        frame, level = frame.f_back, level + 1
    return level


def warn_lines(lines, where, stacklevel=None):
    """Each line as an AtmoraWarning; stacklevel None points at the caller's code."""
    if stacklevel is None and lines:
        stacklevel = _caller_level()
    for line in lines:
        warnings.warn(f"{where}: {line}", AtmoraWarning, stacklevel=stacklevel)


def identify(first_bytes):
    """The FileFormat value (0 tagged, else the legacy word) the library reads
    in a file's first bytes, or None when they begin no grid file."""
    head = bytes(first_bytes[:8])
    word = ctypes.c_int(0)
    if not lib.qgdIdentifyFile(head, len(head), ctypes.byref(word)):
        return None
    return word.value


def grid_extent(record_ptr, time, var):
    """(offset, bytes, form name) of grid (time, var) as the library locates it."""
    offset, size, form = ctypes.c_longlong(), ctypes.c_longlong(), ctypes.c_int()
    if not lib.qgdGridExtent(record_ptr, time, var, ctypes.byref(offset), ctypes.byref(size),
                             ctypes.byref(form)):
        raise AtmoraError(f"grid {time}, {var} lies outside the record")
    return offset.value, size.value, form_name(form.value)


def form_name(form):
    """The codec's name of a QGD_STORED_* form."""
    return next(k for k, v in STORED_FORMS.items() if v == form)


def limits_reason(record_ptr, strength):
    """None when the record is within `strength`, else the library's reason."""
    reason = ctypes.create_string_buffer(160)
    if lib.qgdCheckLimits(record_ptr, strength, reason, len(reason)):
        return None
    return reason.value.decode("latin-1")


class Record:
    """A heap record from qgdNewStruct, released with the object."""

    def __init__(self):
        self.ptr = lib.qgdNewStruct()
        if not self.ptr:
            raise MemoryError("qgdNewStruct")
        self.lock = threading.Lock()

    @property
    def fields(self):
        return self.ptr.contents

    def free(self):
        if self.ptr:
            lib.qgdFreeStruct(self.ptr)
            self.ptr = None

    def __del__(self):
        self.free()
