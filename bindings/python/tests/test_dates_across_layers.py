"""One date rule: the same date and time codes through every layer (the
library's calendar, the tool's info, verify, dump, stats and diff, the netCDF
export, the GDAL driver, atmora.open and the xarray engine) give the same
verdict, and for the codes that name an instant, the same instant."""
import ctypes
import json
import os
import subprocess
import warnings

import numpy as np
import pytest
import xarray as xr

import atmora
from atmora import _native as nat
from atmora.write import write_file

TOOL = os.environ.get("ATMORA_TOOL", "")
needs_tool = pytest.mark.skipif(not TOOL, reason="needs the atmora tool")

# (date code, time code): the instant as ISO 8601, or None for no instant.
CODES = [
    (24001, 60000, "2024-01-01T06:00:00"),
    (24060, 123456, "2024-02-29T12:34:56"),
    (99365, 0, "1999-12-31T00:00:00"),
    (100060, 60000, "2000-02-29T06:00:00"),
    (150032, 123000, "2050-02-01T12:30:00"),   # year part 100 and more: 2050-2099
    (199365, 235959, "2099-12-31T23:59:59"),
    (24000, 0, None),                           # day 0
    (23366, 0, None),                           # day 366 of a common year
    (24001, 240000, None),                      # hour 24
    (24001, 6000, None),                        # minute 60
    (24001, 60, None),                          # second 60
]
IDS = [f"{d}-{t}" for d, t, _ in CODES]


def coded_file(path, date, clock):
    """A one-step file whose step carries the codes as they are."""
    rec = nat.Record()
    try:
        r = rec.fields
        r.NumTimes, r.NumVars, r.Nr, r.Nc, r.Nl[0], r.CompressMode = 1, 1, 3, 4, 1, 4
        r.VarName[0].value, r.Units[0].value = b"T", b"K"
        r.DateStamp[0], r.TimeStamp[0] = date, clock
        r.Projection = 1
        for i, a in enumerate((60.0, 0.0, 1.0, 1.0)):
            r.ProjArgs[i] = a
        r.VerticalSystem, r.VertArgs[1] = 0, 1.0
        write_file(str(path), rec, {"T": np.arange(12, dtype=np.float32).reshape(1, 1, 3, 4)})
    finally:
        rec.free()
    return path


def tool(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True)


def iso_of_library(date, clock):
    fn = nat.lib.qgdCodesToISO
    fn.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    text = ctypes.create_string_buffer(20)
    return text.value.decode() if fn(date, clock, text, 20) else None


@pytest.fixture(params=CODES, ids=IDS)
def case(request, tmp_path):
    date, clock, iso = request.param
    return coded_file(tmp_path / "coded.qgd", date, clock), date, clock, iso


def test_the_library(case):
    _, date, clock, iso = case
    assert bool(nat.lib.qgdCodesNameInstant(date, clock)) == (iso is not None)
    assert iso_of_library(date, clock) == iso


def shown(iso):
    """The tool's own way of writing an instant: a space, seconds only when not zero."""
    day, clock = iso.split("T")
    return f"{day} {clock[:5] if clock.endswith(':00') else clock}"


@needs_tool
def test_the_tool(case):
    path, date, clock, iso = case
    info = json.loads(tool("info", "--json", str(path)).stdout)[0]
    assert info["steps"][0]["datetime"] == iso
    verify = tool("verify", str(path))
    text = tool("info", str(path)).stdout
    dump = tool("dump", str(path), "--format", "csv").stdout.splitlines()[1].split(",")
    stats = tool("stats", str(path), "--format", "csv").stdout.splitlines()[1].split(",")
    if iso is None:
        assert verify.returncode == 1
        assert f"step 1: date code {date:05d} and time code {clock:06d} name no instant" \
            in verify.stdout
        assert f"Dates: step 1: date code {date:05d}" in text
        assert dump[1] == "" and stats[1] == ""
    else:
        assert verify.returncode == 0, verify.stdout
        assert f"Dates: 1 {shown(iso)}" in text
        assert dump[1] == iso and stats[1] == iso


@needs_tool
def test_the_netcdf_export(case, tmp_path):
    path, _, _, iso = case
    nc = tmp_path / "coded.nc"
    r = tool("convert", str(path), str(nc))
    if iso is None:
        assert r.returncode != 0
        assert "step 1: date code" in r.stderr and "name no instant" in r.stderr
        assert not nc.exists()
        return
    assert r.returncode == 0, r.stderr
    with xr.open_dataset(nc, engine="netcdf4") as ds:
        assert ds["time"].values[0] == np.datetime64(iso)


def test_gdal(case):
    gdal = pytest.importorskip("osgeo.gdal")
    if not os.environ.get("GDAL_DRIVER_PATH"):
        pytest.skip("the GDAL driver was not built")
    gdal.UseExceptions()
    path, date, _, iso = case
    if iso is None:
        with pytest.raises(RuntimeError, match=r"step 1 \(date code %05d.*names no instant" % date):
            gdal.Open(str(path))
        return
    ds = gdal.Open(str(path))
    assert ds.GetRasterBand(1).GetMetadataItem("VALID_TIME") == iso


def test_python(case):
    path, _, _, iso = case
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        with atmora.open(str(path)) as f:
            times = f.times
    if iso is None:
        assert np.isnat(times[0])
        assert any("time index 0" in str(w.message) and "names no instant" in str(w.message)
                   for w in said)
        with pytest.raises(atmora.AtmoraError, match=r"time index 0 .*names no instant"):
            xr.open_dataset(path, engine="atmora")
        return
    assert times[0] == np.datetime64(iso)
    with xr.open_dataset(path, engine="atmora") as ds:
        assert ds["time"].values[0] == np.datetime64(iso)


@needs_tool
def test_diff_compares_steps_as_instants(tmp_path):
    """Two codes for one day are one instant: 1 and 100001 are both 1 January 2000."""
    a = coded_file(tmp_path / "a.qgd", 1, 0)
    b = coded_file(tmp_path / "b.qgd", 100001, 0)
    c = coded_file(tmp_path / "c.qgd", 2, 0)
    assert tool("diff", str(a), str(b)).returncode == 0
    r = tool("diff", str(a), str(c))
    assert r.returncode == 1
    assert "description: step 1 date: 2000-01-01 00:00 | 2000-01-02 00:00" in r.stdout


@pytest.mark.parametrize("when, codes", [
    ("1950-01-01T00:00:00", (50001, 0)),
    ("2049-12-31T23:59:59", (49365, 235959)),
])
def test_write_takes_the_first_and_last_day_a_code_names(tmp_path, when, codes):
    path = tmp_path / "edge.qgd"
    atmora.write(path, {"T": np.zeros((1, 1, 3, 4), np.float32)}, np.array([when], "datetime64[s]"),
                 projection=atmora.latlon_grid(60.0, 0.0, 1.0, 1.0), bytes=4)
    with atmora.open(str(path)) as f:
        assert (f.record.DateStamp[0], f.record.TimeStamp[0]) == codes
        assert f.times[0] == np.datetime64(when)
