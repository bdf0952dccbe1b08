"""Quick-look maps: one level of one variable at one step, on its map with
coastlines, a colour bar with units, missing points left blank.

Coastlines come from the GSHHS data that Debian ships with cartopy
(python-cartopy-data), read from disk: nothing is downloaded.
"""
import logging
import os
import warnings

import numpy as np

_DEBIAN_DATA = "/usr/share/cartopy/data"
WIDTH, HEIGHT, DPI = 8.0, 6.0, 100  # inches, inches, dots per inch: 800 x 600 pixels


def _coastlines():
    import cartopy
    import cartopy.feature as cfeature
    if not cartopy.config.get("pre_existing_data_dir") and os.path.isdir(_DEBIAN_DATA):
        cartopy.config["pre_existing_data_dir"] = _DEBIAN_DATA
    shp = os.path.join(cartopy.config.get("pre_existing_data_dir") or _DEBIAN_DATA,
                       "shapefiles", "gshhs", "c", "GSHHS_c_L1.shp")
    if not os.path.exists(shp):
        warnings.warn("no coastline data on this machine (apt-get install python-cartopy-data); "
                      "the map has no coastlines", stacklevel=3)
        return None
    # The shapefile reader reports the coarse data's inner rings, which draw fine.
    logging.getLogger("shapefile").setLevel(logging.ERROR)
    return cfeature.GSHHSFeature(scale="c", levels=[1])


def _select(ds, var, time, level):
    da = ds[var]
    if "time" in da.dims:
        if isinstance(time, (int, np.integer)):
            da = da.isel(time=int(time))
        else:
            da = da.sel(time=np.datetime64(time))
    for d in vertical_dims(da):
        if da.sizes[d] == 1 and level is None:
            da = da.isel({d: 0})
        elif level is None:
            raise ValueError(f"{var} has {da.sizes[d]} levels on {d}: choose one with level=")
        else:
            da = da.sel({d: level}, method="nearest")
    return da


def vertical_dims(da):
    """The dimensions of a variable (its time step chosen) other than its grid's."""
    return [d for d in da.dims if d not in da.dims[-2:] and d != "time"]


def _title(da, var):
    parts = [var]
    long_name = da.attrs.get("long_name")
    if long_name and long_name != var:
        parts.append(f"({long_name})")
    if "time" in da.coords:
        parts.append(str(np.datetime_as_string(da["time"].values, unit="m")).replace("T", " "))
    for name, c in da.coords.items():
        if c.ndim == 0 and name != "time" and c.attrs.get("axis") == "Z":
            units = c.attrs.get("units", "")
            parts.append(f"{float(c.values):g} {units}".strip())
    return "  ".join(parts)


def quicklook(source, var, time=0, level=None, out="quicklook.png"):
    """Draws one level of `var` at step `time` into the PNG file `out`.

    source: a file path or an xarray Dataset opened by atmora. time: a step
    index from 0, or a date (text or datetime64). level: a value of the
    variable's vertical coordinate (hPa, km or level number; nearest level
    taken), or None for a variable with one level. Returns `out`.
    """
    import matplotlib.pyplot as plt
    fig = figure(source, var, time, level)
    try:
        fig.savefig(out, dpi=DPI)
    finally:
        plt.close(fig)
    return out


def figure(source, var, time=0, level=None):
    """The quick look as a matplotlib Figure (map, colour bar, title), for
    a caller who adds to it; close it with matplotlib.pyplot.close."""
    import matplotlib
    matplotlib.use("Agg", force=False)
    import matplotlib.pyplot as plt
    import xarray as xr

    own = not isinstance(source, xr.Dataset)
    ds = xr.open_dataset(source, engine="atmora") if own else source
    try:
        da = _select(ds, var, time, level)
        values = np.ma.masked_invalid(da.values)
        fig = plt.figure(figsize=(WIDTH, HEIGHT), dpi=DPI)
        try:
            mesh = _draw(fig, ds, da, values)
            bar = fig.colorbar(mesh, orientation="horizontal", pad=0.06, shrink=0.8, aspect=40)
            bar.set_label(da.attrs.get("units", ""))
            fig.suptitle(_title(da, var))
        except BaseException:
            plt.close(fig)
            raise
    finally:
        if own:
            ds.close()
    return fig


def _grid_crs(wkt, x, y):
    """A cartopy projection for the grid's own CRS (the CF description's
    crs_wkt), bounded by the grid, so that a projected grid is drawn flat."""
    import cartopy.crs as ccrs
    import pyproj
    import shapely.geometry as sgeom

    dx = abs(x[1] - x[0]) if len(x) > 1 else 1.0
    dy = abs(y[1] - y[0]) if len(y) > 1 else 1.0
    bounds = (x.min() - dx, x.max() + dx, y.min() - dy, y.max() + dy)

    class GridCRS(ccrs.Projection):
        @property
        def boundary(self):
            x0, x1, y0, y1 = bounds
            return sgeom.LineString([(x0, y0), (x0, y1), (x1, y1), (x1, y0), (x0, y0)])

        @property
        def x_limits(self):
            return bounds[:2]

        @property
        def y_limits(self):
            return bounds[2:]

        @property
        def threshold(self):
            return (bounds[1] - bounds[0]) / 1000.0

    crs = GridCRS(pyproj.CRS.from_wkt(wkt))
    crs.bounds = bounds
    return crs


def _draw(fig, ds, da, values):
    ydim, xdim = da.dims[-2:]
    mapping = ds.get(da.attrs.get("grid_mapping", ""))
    if mapping is not None and "lat" in ds.coords and ds["lat"].ndim == 2 and \
            "crs_wkt" in mapping.attrs:
        crs = _grid_crs(mapping.attrs["crs_wkt"], ds[xdim].values, ds[ydim].values)
        ax = fig.add_subplot(1, 1, 1, projection=crs)
        mesh = ax.pcolormesh(ds[xdim].values, ds[ydim].values, values, transform=crs,
                             shading="nearest")
        ax.set_extent(crs.bounds, crs=crs)
        _decorate(ax)
        return mesh
    if "lat" in ds.coords and ds["lat"].ndim == 2:
        lat, lon = ds["lat"].values, ds["lon"].values
    elif ds[ydim].attrs.get("units") == "degrees_north":
        lon, lat = np.meshgrid(ds[xdim].values, ds[ydim].values)
    else:
        # No earth location (a generic linear grid): the grid as it is.
        ax = fig.add_subplot(1, 1, 1)
        mesh = ax.pcolormesh(ds[xdim].values, ds[ydim].values, values, shading="nearest")
        ax.set_xlabel(xdim)
        ax.set_ylabel(ydim)
        return mesh
    return _draw_geographic(fig, lat, lon, values)


def _centred(lon):
    """(centre, longitudes relative to it in -180..180, span in degrees) of a
    grid's longitudes, however they are numbered (0..360, -180..180, or
    running on across the dateline)."""
    lon = np.asarray(lon, np.float64)
    first = lon[..., :1]
    # Unwrapped from the first column, so a grid across the dateline is one run.
    run = first + np.mod(lon - first, 360.0)
    step = np.abs(np.diff(run, axis=-1)).max() if run.shape[-1] > 1 else 1.0
    low, high = run.min(), run.max()
    span = min(high - low + step, 360.0)
    centre = 0.5 * (low + high)
    centre = (centre + 180.0) % 360.0 - 180.0
    relative = (lon - centre + 180.0) % 360.0 - 180.0
    return centre, relative, span


def _draw_geographic(fig, lat, lon, values):
    """A map centred on the grid: a global grid (a full 360 degrees) fills
    the whole world, and a grid across the dateline is drawn in one piece."""
    import cartopy.crs as ccrs
    centre, x, span = _centred(lon)
    crs = ccrs.PlateCarree(central_longitude=centre)
    if x.ndim == 1 or x.shape[0] == 1 or np.all(x == x[:1]):
        # Columns in order of their place on the map (a 0..360 grid centred
        # on 180 starts on the map's left edge).
        order = np.argsort(x[0] if x.ndim > 1 else x, kind="stable")
        x, lat, values = x[..., order], lat[..., order], values[..., order]
    ax = fig.add_subplot(1, 1, 1, projection=crs)
    mesh = ax.pcolormesh(x, lat, values, transform=crs, shading="nearest")
    pad_lat = 0.5 * abs(np.diff(lat, axis=0)).max() if lat.shape[0] > 1 else 0.5
    half = 180.0 if span >= 360.0 else min(0.5 * span, 180.0)
    west = max(x.min() - (half - 0.5 * (x.max() - x.min())), -180.0)
    east = min(x.max() + (half - 0.5 * (x.max() - x.min())), 180.0)
    ax.set_extent([west, east, max(lat.min() - pad_lat, -90), min(lat.max() + pad_lat, 90)],
                  crs=crs)
    _decorate(ax)
    return mesh


def _decorate(ax):
    coast = _coastlines()
    if coast is not None:
        ax.add_feature(coast, edgecolor="black", facecolor="none", linewidth=0.8)
    ax.gridlines(draw_labels=True, linewidth=0.3, color="gray")
