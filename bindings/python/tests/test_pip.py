"""pip install from the checkout, offline, into a virtual environment that sees
Debian's packages: the library is built through CMake and shipped in the
package, xarray finds the engine, pip knows every file, and pip uninstall
leaves nothing behind."""
import os
import shutil
import subprocess
import sys

import pytest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)

CHECK = r"""
import os, sys
import numpy as np, xarray as xr
import atmora
from atmora import _config
venv = os.path.realpath(sys.argv[1])
for what, path in (("package", atmora.__file__), ("library", _config.LIBRARY),
                   ("CF library", _config.CF_LIBRARY)):
    assert os.path.realpath(path).startswith(venv + os.sep), (what, path)
values = np.linspace(250.0, 300.0, 2 * 3 * 4 * 5, dtype=np.float32).reshape(2, 3, 4, 5)
atmora.write("pip.qgd", {"T": values}, np.array(["2024-01-01T00", "2024-01-01T06"], "M8[s]"),
             projection=atmora.latlon_grid(60.0, -10.0, 1.0, 1.0),
             vertical=atmora.pressure_levels([1000, 850, 500]), bytes=4)
with xr.open_dataset("pip.qgd") as ds:  # no engine named
    assert np.array_equal(ds["T"].values, values)
    assert ds["plev"].values.tolist() == [1000.0, 850.0, 500.0]
from xarray.backends import list_engines
assert "python.md" in list_engines()["atmora"].url
print(atmora.__version__)
"""


def _run(cmd, cwd, **kw):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_PRELOAD")}
    run = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True, **kw)
    assert run.returncode == 0, f"{' '.join(map(str, cmd))}:\n{run.stdout}\n{run.stderr}"
    return run.stdout


def test_pip_install_show_and_uninstall(tmp_path):
    if os.environ.get("LD_PRELOAD"):
        pytest.skip("a sanitized build: pip builds a plain library of its own")
    if not shutil.which("cmake"):
        pytest.skip("no cmake (Debian package cmake)")
    try:
        import ensurepip  # noqa: F401 - python3-venv brings it
        import setuptools  # noqa: F401
        import wheel  # noqa: F401
    except ImportError as e:
        pytest.skip(f"{e.name} is missing (Debian packages python3-venv, python3-setuptools, "
                    "python3-wheel)")
    venv = tmp_path / "venv"
    _run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], tmp_path)
    pip = [str(venv / "bin" / "python"), "-m", "pip", "--disable-pip-version-check"]
    _run(pip + ["install", "--no-build-isolation", "--no-index", "--no-cache-dir",
                os.path.realpath(SOURCE)], tmp_path)
    # The checkout stays clean: the build happens in temporary folders.
    assert not {"build", "atmora.egg-info"} & set(os.listdir(SOURCE))

    version = _run([str(venv / "bin" / "python"), "-c", CHECK, str(venv)], tmp_path).strip()
    show = _run(pip + ["show", "--files", "atmora"], tmp_path)
    assert f"Version: {version}" in show and "Requires: numpy, xarray" in show
    listed = {line.strip() for line in show.splitlines() if line.startswith("  ")}
    assert {"atmora/__init__.py", "atmora/libatmora.so.1", "atmora/_config.py",
            f"atmora-{version}.dist-info/entry_points.txt",
            f"atmora-{version}.dist-info/RECORD"} <= listed
    record = (venv / "lib").glob(f"python*/site-packages/atmora-{version}.dist-info/RECORD")
    record = next(record)
    for path, digest, _ in (line.split(",") for line in record.read_text().splitlines()):
        assert (record.parent.parent / path).exists(), path
        # What the wheel brought carries its hash; RECORD and the byte code
        # compiled at install time do not.
        if not (path.endswith("/RECORD") or path.endswith(".pyc")):
            assert digest.startswith("sha256="), path
    # The extras are named.
    meta = next((venv / "lib").glob(f"python*/site-packages/atmora-{version}.dist-info/METADATA"))
    extras = {line.split(":", 1)[1].strip() for line in meta.read_text().splitlines()
              if line.startswith("Provides-Extra:")}
    assert extras == {"dask", "zarr", "fsspec", "cartopy"}

    _run(pip + ["uninstall", "--yes", "atmora"], tmp_path)
    site = next((venv / "lib").glob("python*/site-packages"))
    assert not [p for p in os.listdir(site) if p.startswith("atmora")]
    gone = subprocess.run([str(venv / "bin" / "python"), "-c", "import atmora"],
                          env={k: v for k, v in os.environ.items() if k != "PYTHONPATH"},
                          capture_output=True, text=True)
    assert gone.returncode != 0 and "No module named 'atmora'" in gone.stderr
