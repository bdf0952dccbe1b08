"""Every route to a grid's values gives the same values, and every layer
judges a record's limits at the strength it says.

Routes: qgdReadGrid, qgdReadLevels, the Zarr references with the codec (the
library locating and decoding the bytes), and a GDAL band; fixtures: tagged
files of 1, 2 and 4 bytes per point and each legacy variant."""
import ctypes
import json
import os
import re
import struct
import subprocess

import numcodecs
import numpy as np
import pytest

import atmora
from atmora import _native as nat
from atmora import refs
from conftest import LEGACY_WORDS, legacy_bytes, reference_grid, write_sample

TOOL = os.environ.get("ATMORA_TOOL", "")


def fixtures(tmp_path):
    out = []
    for nbytes in (1, 2, 4):
        path = str(tmp_path / f"tagged{nbytes}.qgd")
        write_sample(path, bytes=nbytes)
        out.append(path)
    for word in LEGACY_WORDS:
        path = str(tmp_path / f"legacy_{word:08x}.cgrid")
        with open(path, "wb") as f:
            f.write(legacy_bytes(word))
        out.append(path)
    return out


def shape(path):
    with atmora.open(path) as f:
        r = f.record
        return r.NumTimes, list(r.Nl[:r.NumVars]), r.Nr, r.Nc


def by_levels(path, time, var, nl, nr, nc):
    """Grid (time, var) through qgdReadLevels, all its levels in one call."""
    rec = nat.lib.qgdNewStruct()
    try:
        assert nat.lib.qgdOpenFile(os.fsencode(path), rec)
        out = np.empty((nl, nr, nc), np.float32)
        assert nat.lib.qgdReadLevels(rec, time, var, 0, nl, out.ctypes.data_as(ctypes.c_void_p))
        nat.lib.qgdCloseFile(rec)
        return out
    finally:
        nat.lib.qgdFreeStruct(rec)


def by_references(path):
    """{(time, var): grid} from the references' chunks, decoded by their codec
    with missing values kept as the library gives them."""
    pytest.importorskip("zarr")
    r = refs.references([path])["refs"]
    data = open(path, "rb").read()
    with atmora.open(path) as f:
        index = {v["name"]: v["record_index"] for v in f.cf_description()["variables"]}
    out = {}
    for name, var in index.items():
        config = json.loads(r[f"{name}/.zarray"])["compressor"]
        codec = numcodecs.get_codec(dict(config, missing="keep"))
        t = 0
        while f"{name}/{t}.0.0.0" in r:
            url, offset, length = r[f"{name}/{t}.0.0.0"]
            assert url == os.path.abspath(path)
            out[(t, var)] = codec.decode(data[offset:offset + length])
            t += 1
    return out


def bits(a):
    return np.ascontiguousarray(a, np.float32).view(np.uint32)


def test_grid_read_level_read_and_references_agree(tmp_path):
    for path in fixtures(tmp_path):
        steps, levels, nr, nc = shape(path)
        chunks = by_references(path)
        assert len(chunks) == steps * len(levels), path
        for t in range(steps):
            for v, nl in enumerate(levels):
                grid = reference_grid(path, t, v)
                np.testing.assert_array_equal(bits(by_levels(path, t, v, nl, nr, nc)), bits(grid),
                                              err_msg=f"{path} levels {t} {v}")
                np.testing.assert_array_equal(bits(chunks[(t, v)]), bits(grid),
                                              err_msg=f"{path} references {t} {v}")


def gdal_driver():
    try:
        from osgeo import gdal
    except ImportError:
        pytest.skip("skipped: python3-gdal is not installed")
    gdal.UseExceptions()
    if gdal.GetDriverByName("ATMORA") is None:
        pytest.skip("skipped: the ATMORA plugin is not on GDAL_DRIVER_PATH")
    return gdal


def test_gdal_bands_agree_with_grid_read(tmp_path):
    gdal = gdal_driver()
    for path in fixtures(tmp_path):
        steps, levels, nr, nc = shape(path)
        ds = gdal.Open(path)
        band = 1
        for t in range(steps):
            for v, nl in enumerate(levels):
                grid = reference_grid(path, t, v)
                for level in range(nl):
                    values = ds.GetRasterBand(band).ReadAsArray()
                    want = np.where(grid[level] >= nat.MISSING, np.float32(1.0e35), grid[level])
                    np.testing.assert_array_equal(bits(values), bits(want),
                                                  err_msg=f"{path} band {band}")
                    band += 1
        assert band - 1 == ds.RasterCount


# ---- limits: the same borderline record, the same verdict per strength -------

def patched(tmp_path, name, tag, value, index=None):
    """A small valid file with one int tag's value set in its header."""
    path = str(tmp_path / f"{name}.qgd")
    write_sample(path, bytes=1, nt=2)
    with open(path, "r+b") as f:
        data = f.read(20000)
        pos = 8
        while pos + 8 <= len(data):
            number, length = struct.unpack_from(">ii", data, pos)
            at = struct.unpack_from(">i", data, pos + 8)[0]
            if number == tag and (index is None or at == index):
                f.seek(pos + 8 + (4 if index is not None else 0))
                f.write(struct.pack(">i", value))
                return path
            pos += 8 + length
    raise AssertionError(f"no tag {tag}")


# (name, tag, value, index, within FIT, within VALID); the sample's variable 1
# (Q) has 3 levels, so a lowest level of 97 reaches 100 and 98 reaches 101.
BORDERLINE = [
    ("rows0", 1004, 0, None, True, False),
    ("rows1", 1004, 1, None, True, False),
    ("rows2", 1004, 2, None, True, True),
    ("top100", 1008, 97, 1, True, True),
    ("top101", 1008, 98, 1, False, False),
]


def library_verdicts(path):
    """(opens, within FIT, within VALID, VALID reason) of the file's record."""
    rec = nat.lib.qgdNewStruct()
    try:
        opened, _ = nat.call("qgdOpenFile", os.fsencode(path), rec)
        if not opened:
            return False, None, None, None
        fit = nat.limits_reason(rec, nat.LIMITS_FIT)
        valid = nat.limits_reason(rec, nat.LIMITS_VALID)
        nat.lib.qgdCloseFile(rec)
        return True, fit is None, valid is None, valid
    finally:
        nat.lib.qgdFreeStruct(rec)


@pytest.mark.parametrize("name, tag, value, index, fits, valid", BORDERLINE,
                         ids=[b[0] for b in BORDERLINE])
def test_every_layer_judges_at_its_strength(tmp_path, name, tag, value, index, fits, valid):
    path = patched(tmp_path, name, tag, value, index)
    opened, fit_ok, valid_ok, reason = library_verdicts(path)
    # FIT: opening a file, in C and in Python.
    assert opened == fits
    if not fits:
        with pytest.raises(atmora.AtmoraError):
            atmora.open(path)
        return
    assert fit_ok and valid_ok == valid
    with atmora.open(path):
        pass
    # VALID: the CF description (libatmora_cf) refuses with the library's reason.
    with atmora.open(path) as f:
        if valid:
            f.cf_description()
        else:
            with pytest.raises(atmora.AtmoraError, match=re.escape(reason)):
                f.cf_description()
    # VALID: the tool reads nothing of a file that is not valid, and says why.
    if TOOL:
        done = subprocess.run([TOOL, "dump", path, "--var", "T", "--time", "1"],
                              capture_output=True, text=True)
        assert (done.returncode == 0) == valid, done.stderr
        if not valid:
            assert f"grids cannot be read: {reason}" in done.stderr
    # VALID: GDAL opens what is valid only, naming the reason otherwise.
    try:
        gdal = gdal_driver()
    except pytest.skip.Exception:
        return
    if valid:
        assert gdal.Open(path).RasterCount > 0
    else:
        with pytest.raises(RuntimeError, match="cannot open"):
            gdal.Open(path)


@pytest.mark.parametrize("head, kind", [
    (struct.pack(">II", 0x5147440A, 0), "tagged"),
    (struct.pack(">I", 0x5147440A), "tagged"),
    (struct.pack(">II", 0x5147440A, 7), None),
    (struct.pack(">I", 0x80808080), "legacy"),
    (struct.pack(">I", 0x80808083), "legacy"),
    (struct.pack(">I", 0x80808084), None),
    (b"CDF\x01", None),
    (b"QGD", None),
], ids=["magic", "magic alone", "magic with a length", "legacy 80", "legacy 83", "word after",
        "netCDF", "three bytes"])
def test_sniff_is_the_librarys_reading(head, kind):
    from atmora.file import sniff
    assert sniff(head) == kind
