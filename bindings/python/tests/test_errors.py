"""Errors are AtmoraError with the library's own lines, validation lines are
warnings, and nothing reaches standard output."""
import os
import struct
import warnings

import numpy as np
import pytest
import xarray as xr

import atmora
from conftest import write_sample


def patch_tag(path, tag, index, value):
    """Sets the int4 after `index` in the header tag `tag` (e.g. a date)."""
    with open(path, "r+b") as f:
        data = f.read(20000)
        pos = 8
        while pos + 8 <= len(data):
            number, length = struct.unpack_from(">ii", data, pos)
            if number == tag and struct.unpack_from(">i", data, pos + 8)[0] == index:
                f.seek(pos + 12)
                f.write(struct.pack(">i", value))
                return
            if number == 9999:
                break
            pos += 8 + length
    raise AssertionError(f"no tag {tag} for {index}")


@pytest.mark.parametrize("raw", [False, True])
def test_read_failure_carries_the_library_line(tmp_path, capfd, raw):
    path = str(tmp_path / "cut.qgd")
    write_sample(path)
    os.truncate(path, os.path.getsize(path) - 10)
    with atmora.open(path) as f:
        f.read(0, "T", raw=raw)  # an earlier grid still reads
        with pytest.raises(atmora.AtmoraError) as err:
            f.read(2, "Q", raw=raw)
    # Both read through the level reader that takes the package's scratch memory.
    assert err.value.lines == ["Error in qgdReadLevelsScratch: read failed, bad file?"]
    assert "read failed, bad file?" in str(err.value)
    assert capfd.readouterr().out == ""


def test_validation_lines_become_warnings(tmp_path, capfd):
    path = str(tmp_path / "order.qgd")
    write_sample(path)
    patch_tag(path, 1011, 1, 23365)  # step 1 on 31 December 2023, before step 0
    with pytest.warns(atmora.AtmoraWarning, match="Timestamp for step 1 must be later than step 0"):
        f = atmora.open(path)
    with f:
        assert f.read(1, "T").shape == (5, 6, 8)
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("content, message", [
    (None, "No such file"),
    (b"PK\x03\x04 something else entirely", "not a grid file"),
    (b"QGD\n\x00\x00\x00\x00\x00\x00\x03", "cannot open"),
])
def test_open_failures(tmp_path, capfd, content, message):
    path = str(tmp_path / "bad.qgd")
    if content is not None:
        with open(path, "wb") as f:
            f.write(content)
    with pytest.raises(atmora.AtmoraError, match=message):
        atmora.open(path)
    assert capfd.readouterr().out == ""


def test_truncated_header_lines_are_in_the_error(tmp_path, capfd):
    path = str(tmp_path / "head.qgd")
    write_sample(path)
    os.truncate(path, 300)
    with pytest.raises(atmora.AtmoraError) as err:
        atmora.open(path)
    assert err.value.lines, "the library says why"
    for line in err.value.lines:
        assert line in str(err.value)
    assert capfd.readouterr().out == ""


def test_errors_through_xarray_print_nothing(tmp_path, capfd):
    path = str(tmp_path / "cut.qgd")
    write_sample(path)
    os.truncate(path, os.path.getsize(path) - 10)
    with xr.open_dataset(path, engine="atmora") as ds:
        with pytest.raises(atmora.AtmoraError, match="read failed"):
            ds["Q"].isel(time=2).values
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("change, message", [
    (dict(times=np.array(["1949-12-31T00"], "datetime64[s]")), "dates run from 1950 to 2049"),
    (dict(times=np.array(["2050-01-01T00"], "datetime64[s]")), "dates run from 1950 to 2049"),
    (dict(times=np.array(["NaT"], "datetime64[s]")), "dates run from 1950 to 2049"),
    (dict(names=["TEMPERATURE"]), "too long"),
    (dict(units="a unit text longer than nineteen"), "too long"),
    (dict(bytes=3), "bytes must be 1, 2 or 4"),
    (dict(shape=(1, 2, 1, 8)), "Too few rows: 1"),
    (dict(shape=(1, 101, 2, 2)), "Too many levels for var T: 101"),
    (dict(projection=(1, [60.0, -10.0, 0.5, -1.0])), "Column Increment"),
    (dict(vertical=(3, [0.1, 0.0, 0.5])), "level pressures must decrease"),
])
def test_write_refuses_what_the_format_cannot_hold(tmp_path, capfd, change, message):
    shape = change.get("shape", (1, 2, 3, 4))
    names = change.get("names", ["T"])
    times = change.get("times", np.array(["2024-01-01T00"], "datetime64[s]"))
    path = tmp_path / "refused.qgd"
    with pytest.raises(atmora.AtmoraError, match=message):
        atmora.write(path, {n: np.zeros(shape, np.float32) for n in names}, times,
                     units={"T": change.get("units", "K")},
                     projection=change.get("projection", atmora.latlon_grid(60, -10, 0.5, 0.5)),
                     vertical=change.get("vertical", (1, [0.0, 1.0])),
                     bytes=change.get("bytes", 1))
    assert not path.exists()
    assert os.listdir(tmp_path) == [], "no partial file is left behind"
    assert capfd.readouterr().out == ""


def test_capture_is_restored_for_the_caller(sample2):
    from atmora import _native as nat
    previous = nat.lib.qgdCaptureMessages(1)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with atmora.open(sample2[0]) as f:
                f.read(0, 0)
        assert nat.lib.qgdCaptureMessages(1) == 1, "the caller's own setting stays"
    finally:
        nat.lib.qgdCaptureMessages(previous)


def test_a_header_without_variables_is_refused(tmp_path, capfd):
    path = str(tmp_path / "flipped.qgd")
    write_sample(path)
    with open(path, "r+b") as f:
        f.seek(39)  # the tag number of NumVars: the reader skips it as unknown
        f.write(b"\x10")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the unknown tag's line
        with pytest.raises(atmora.AtmoraError, match="damaged header") as err:
            atmora.open(path)
    assert "Header describes no variables" in err.value.lines
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("tail, message", [
    ("joined", "beginning with the header of another grid file"),
    ("appended", "1000 bytes after the grid area"),
])
def test_bytes_after_the_grid_area_are_a_warning(tmp_path, capfd, tail, message):
    path = str(tmp_path / "more.qgd")
    write_sample(path)
    with open(path, "rb") as f:
        whole = f.read()
    with open(path, "ab") as f:
        f.write(whole if tail == "joined" else bytes(i % 251 for i in range(1000)))
    with pytest.warns(atmora.AtmoraWarning, match=message):
        f = atmora.open(path)
    with f:
        assert f.read(0, "T").shape == (5, 6, 8)
    assert capfd.readouterr().out == ""
