"""Truncated and bit-flipped files give GDAL's error with the library's text,
never a crash, and nothing on standard output."""
import ctypes
import subprocess

import pytest
from osgeo import gdal

from conftest import FIXTURES, fixture_path

HOSTILE = sorted((FIXTURES / "hostile").glob("*.qgd"))

def open_and_read_everything(path):
    """None when the file opens and every band reads; else GDAL's message."""
    try:
        ds = gdal.Open(str(path))
    except RuntimeError as e:
        return str(e)
    if ds.GetDriver().ShortName != "ATMORA":
        return f"opened by {ds.GetDriver().ShortName}"
    for i in range(1, ds.RasterCount + 1):
        try:
            ds.GetRasterBand(i).ReadAsArray()
        except RuntimeError as e:
            return str(e)
    return None


def standard_output_of_c(capfd):
    """What reached descriptor 1, the C library's buffers flushed first."""
    ctypes.CDLL(None).fflush(None)
    return capfd.readouterr().out


def test_there_are_hostile_files():
    assert len([p for p in HOSTILE if "_flip" in p.name]) > 200
    assert len([p for p in HOSTILE if "_cut" in p.name]) == 14


@pytest.mark.parametrize("kind", ["tagged", "legacy"])
def test_bit_flips_give_a_gdal_error_or_a_readable_file(driver, kind, capfd):
    refused = 0
    for path in HOSTILE:
        if not path.name.startswith(f"{kind}_flip"):
            continue
        message = open_and_read_everything(path)
        if message is not None:
            refused += 1
            assert "ATMORA: " in message, f"{path.name}: {message}"
    assert refused > 0
    assert standard_output_of_c(capfd) == ""


@pytest.mark.parametrize("cut", [4, 8, 12, 40])
@pytest.mark.parametrize("kind", ["tagged", "legacy"])
def test_files_cut_inside_their_header_do_not_open(driver, kind, cut):
    path = FIXTURES / "hostile" / f"{kind}_cut{cut}.qgd"
    with pytest.raises(RuntimeError, match="ATMORA: cannot open"):
        gdal.Open(str(path))


def test_cut_files_of_every_length_give_an_error_or_read(driver, capfd):
    for path in HOSTILE:
        if "_cut" in path.name:
            message = open_and_read_everything(path)
            assert message is None or "ATMORA: " in message, f"{path.name}: {message}"
    assert standard_output_of_c(capfd) == ""


def test_gdalinfo_reports_the_library_text_on_standard_error_only(driver):
    done = subprocess.run(["gdalinfo", str(FIXTURES / "hostile" / "tagged_cut40.qgd")],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode != 0
    assert done.stdout == ""
    assert "ATMORA: cannot open" in done.stderr
    assert "premature EOF" in done.stderr


def test_a_subdataset_of_a_missing_file_gives_the_systems_reason(driver, tmp_path, capfd):
    missing = r"ATMORA: cannot open .*nothing\.qgd: No such file or directory"
    with pytest.raises(RuntimeError, match=missing):
        gdal.Open(f'ATMORA:"{tmp_path / "nothing.qgd"}":T')
    assert standard_output_of_c(capfd) == ""


@pytest.mark.parametrize("case", ["flipped", "joined", "appended"])
def test_bytes_the_header_does_not_describe_are_refused_or_warned(driver, tmp_path, capfd, case):
    good = open(fixture_path("mode2"), "rb").read()
    if case == "flipped":
        # The tag number of NumVars with one byte changed: the header names no variables.
        data = good[:39] + b"\x10" + good[40:]
    elif case == "joined":
        data = good + good
    else:
        data = good + bytes(range(7, 107))
    path = tmp_path / f"{case}.qgd"
    path.write_bytes(data)
    said = []
    gdal.PushErrorHandler(lambda level, number, text: said.append((level, text)))
    try:
        try:
            ds = gdal.Open(str(path))
        except RuntimeError as e:
            ds, said = None, said + [(gdal.CE_Failure, str(e))]
    finally:
        gdal.PopErrorHandler()
    if case == "flipped":
        assert ds is None
        assert any(level == gdal.CE_Failure and "damaged header: Header describes no variables"
                   in text for level, text in said), said
    else:
        assert ds is not None
        want = ("beginning with the header of another grid file" if case == "joined"
                else "100 bytes after the grid area")
        assert any(level == gdal.CE_Warning and want in text for level, text in said), said
    assert standard_output_of_c(capfd) == ""
