"""The quick look: a PNG of the expected size whose pixels show the field's
colours, blank missing points and the coastline; and its command line."""
import subprocess
import sys

import matplotlib
import numpy as np
import pytest

import atmora
from atmora import plot

matplotlib.use("Agg")


@pytest.fixture(scope="module")
def coast_file(tmp_path_factory):
    """Around the Channel (45..60 N, 12 W..8 E): the western half missing,
    the eastern half rising from west to east."""
    path = str(tmp_path_factory.mktemp("plot") / "coast.qgd")
    nr, nc = 31, 41
    values = np.tile(np.linspace(0.0, 100.0, nc, dtype=np.float32), (2, 1, nr, 1))
    values[..., : nc // 2] = np.nan
    atmora.write(path, {"PSL": values}, np.array(["2024-01-01T00", "2024-01-01T06"],
                                                  "datetime64[s]"),
                 units={"PSL": "hPa"}, projection=atmora.latlon_grid(60.0, -12.0, 0.5, 0.5),
                 vertical=(1, [0.0, 1.0]), bytes=2)
    return path


def pixels(path):
    import matplotlib.image as mpimg
    return (mpimg.imread(path)[..., :3] * 255).astype(np.int16)


def viridis_mask(img, tolerance=12):
    """Pixels whose colour is one of the colour map's."""
    cmap = (matplotlib.colormaps["viridis"](np.linspace(0, 1, 256))[:, :3] * 255).astype(np.int16)
    flat = img.reshape(-1, 3)
    near = np.zeros(len(flat), bool)
    for start in range(0, len(flat), 20000):
        block = flat[start:start + 20000]
        d = np.abs(block[:, None, :] - cmap[None, :, :]).max(axis=2).min(axis=1)
        near[start:start + 20000] = d <= tolerance
    return near.reshape(img.shape[:2])


def test_quicklook_png(coast_file, tmp_path):
    out = str(tmp_path / "q.png")
    assert plot.quicklook(coast_file, "PSL", time=1, out=out) == out
    img = pixels(out)
    assert img.shape == (600, 800, 3)
    band = img[60:420]  # the map, above the colour bar
    field = viridis_mask(band)
    rows, cols = np.nonzero(field)
    assert field.sum() > 20000, "the field is drawn"
    assert (cols > 400).mean() > 0.95, "the missing western half is left blank"
    west = band[:, 150:390]
    white = (west > 245).all(axis=2).mean()
    assert white > 0.8, f"blank where values are missing ({white:.2f} white)"
    dark = (band < 60).all(axis=2)
    assert dark[:, 150:390].sum() > 150, "coastline drawn over the blank half"
    assert dark[:, 420:760].sum() > 150, "coastline drawn over the field"
    # Both ends of the colour map: the field's low (west) and high (east) values.
    cmap = matplotlib.colormaps["viridis"]
    lo, hi = (np.array(cmap(x)[:3]) * 255 for x in (0.0, 1.0))
    flat = band.reshape(-1, 3)
    assert (np.abs(flat - lo).max(axis=1) < 15).sum() > 500
    assert (np.abs(flat - hi).max(axis=1) < 15).sum() > 500


def test_title_names_variable_date_and_level(tmp_path):
    import xarray as xr
    path = str(tmp_path / "t.qgd")
    atmora.write(path, {"T": np.zeros((1, 3, 4, 5), np.float32)},
                 np.array(["2024-01-01T06"], "datetime64[s]"),
                 projection=atmora.latlon_grid(60, -10, 1, 1),
                 vertical=atmora.pressure_levels([1000, 850, 500]))
    with xr.open_dataset(path) as ds:
        da = plot._select(ds, "T", "2024-01-01T06", 500)
        assert plot._title(da, "T") == "T  2024-01-01 06:00  500 hPa"
        with pytest.raises(ValueError, match="choose one with level="):
            plot._select(ds, "T", 0, None)


def test_command_line(coast_file, tmp_path):
    out = tmp_path / "cli.png"
    run = subprocess.run([sys.executable, "-m", "atmora", "quicklook", coast_file, "--var", "PSL",
                          "--time", "2", "-o", str(out)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout == ""
    assert pixels(out).shape == (600, 800, 3)
    bad = subprocess.run([sys.executable, "-m", "atmora", "quicklook", coast_file, "--var", "X",
                          "-o", str(out)], capture_output=True, text=True)
    assert bad.returncode == 1 and "X" in bad.stderr and bad.stdout == ""


@pytest.mark.parametrize("projection", [(0, [0.0, 0.0, 1.0, 1.0]),
                                        (2, [30.0, 60.0, 40.0, 3.0, 10.0, 50.0]),
                                        (3, [90.0, -100.0, 4.0, 5.0, 60.0]),
                                        (4, [-2.0, -3.0, 0.5, 0.5, 50.0, 10.0, 0.0])],
                         ids=["generic", "lambert", "polar", "rotated"])
def test_quicklook_other_projections(tmp_path, projection):
    path = str(tmp_path / "p.qgd")
    values = np.linspace(0, 1, 2 * 9 * 11, dtype=np.float32).reshape(2, 1, 9, 11)
    atmora.write(path, {"Z": values}, np.array(["2024-01-01T00", "2024-01-01T06"],
                                                "datetime64[s]"),
                 projection=projection, vertical=(1, [0.0, 1.0]), bytes=2)
    out = str(tmp_path / "p.png")
    plot.quicklook(path, "Z", time=0, out=out)
    img = pixels(out)
    assert img.shape == (600, 800, 3)
    # The grid fills its map: drawn flat in its own projection, not as a sliver.
    assert viridis_mask(img[60:420]).sum() > 60000


@pytest.mark.parametrize("west, dlon, columns, span", [
    (0.0, 2.5, 144, 360.0),      # global, 0..357.5
    (-180.0, 2.5, 144, 360.0),   # global, -180..177.5
    (150.0, 1.0, 100, 100.0),    # the Pacific, across the dateline: 150..249
    (-12.0, 0.5, 41, 20.5),      # regional
], ids=["global-0-360", "global-180-180", "pacific", "regional"])
def test_quicklook_centres_the_map_on_the_grid(tmp_path, west, dlon, columns, span):
    import cartopy.crs as ccrs
    import matplotlib.pyplot as plt
    path = str(tmp_path / "g.qgd")
    lon = west + dlon * np.arange(columns)
    values = np.tile(np.cos(np.radians(lon)).astype(np.float32), (1, 1, 37, 1))
    atmora.write(path, {"Z": values}, np.array(["2024-01-01T00"], "datetime64[s]"),
                 projection=atmora.latlon_grid(90.0, west, 5.0, dlon), vertical=(1, [0.0, 1.0]))
    fig = plot.figure(path, "Z")
    try:
        ax = fig.axes[0]
        x0, x1, y0, y1 = ax.get_extent()
        assert x1 - x0 == pytest.approx(span, abs=1e-6), "the map spans the grid"
        assert (y0, y1) == pytest.approx((-90.0, 90.0), abs=1e-6)
        # Every column of the data lies inside the drawn map.
        xy = ax.projection.transform_points(ccrs.PlateCarree(), lon, np.zeros_like(lon))
        assert ((xy[:, 0] > x0) & (xy[:, 0] < x1)).all()
        # ... and the field fills it: no strip, no halves at both edges.
        fig.canvas.draw()
        img = (np.asarray(fig.canvas.buffer_rgba())[..., :3]).astype(np.int16)
        box = ax.get_window_extent()
        top = img.shape[0] - int(box.y1)
        inner = img[top + 3:img.shape[0] - int(box.y0) - 3, int(box.x0) + 3:int(box.x1) - 3]
        assert viridis_mask(inner).mean() > 0.5
    finally:
        plt.close(fig)


def _cli(*args):
    return subprocess.run([sys.executable, "-m", "atmora", *args], capture_output=True, text=True)


def test_command_line_version():
    run = _cli("--version")
    assert run.returncode == 0 and run.stdout == f"python3 -m atmora {atmora.__version__}\n"
    assert atmora.__version__ not in ("", "unknown")


@pytest.mark.parametrize("args, message", [
    (["--var", "X"], "python3 -m atmora quicklook: --var X: {path} has no variable X "
                     "(it has T, Q)"),
    (["--var", "T", "--time", "9", "--level", "500"],
     "python3 -m atmora quicklook: --time 9: {path} has 3 steps (1..3)"),
    (["--var", "T", "--time", "2024-02-01", "--level", "500"],
     "python3 -m atmora quicklook: --time 2024-02-01: no step of {path} is at that date "
     "(its steps run from 2024-01-01T00:00:00 to 2024-01-01T12:00:00)"),
    (["--var", "T"], "python3 -m atmora quicklook: --level is needed: T has 5 levels, "
                     "1000 to 300 hPa"),
], ids=["unknown-var", "time-past-the-end", "date-not-in-file", "missing-level"])
def test_command_line_refusals_are_one_line(tmp_path, args, message):
    from conftest import write_sample
    path = str(tmp_path / "s.qgd")
    write_sample(path)
    run = _cli("quicklook", path, *args, "-o", str(tmp_path / "x.png"))
    assert (run.returncode, run.stdout, run.stderr) == (1, "", message.format(path=path) + "\n")
    assert not (tmp_path / "x.png").exists()
