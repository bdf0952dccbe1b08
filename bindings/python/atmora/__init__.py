"""atmora: gridded geophysical data files of libatmora in numpy and xarray.

    import atmora, xarray as xr
    with atmora.open("demo.qgd") as f:
        t = f.read(0, "T")                    # float32 (level, row, column), NaN = missing
    ds = xr.open_dataset("demo.qgd")          # the "atmora" engine, found by itself
    atmora.to_atmora(ds, "copy.qgd", bytes=2)
"""
from importlib import metadata as _metadata

from ._native import MISSING
from .errors import AtmoraError, AtmoraWarning
from .file import File, Variable, open  # noqa: A004
from .to_atmora import to_atmora
from .write import height_levels, latlon_grid, pressure_levels, write

try:  # the installed metadata, which takes the library's version at build time
    __version__ = _metadata.version("atmora")
except _metadata.PackageNotFoundError:
    __version__ = "unknown"
__all__ = ["AtmoraError", "AtmoraWarning", "File", "MISSING", "Variable", "height_levels",
           "latlon_grid", "open", "pressure_levels", "to_atmora", "write"]
