"""docs/format.md is complete: a file written from its tables alone, with no
help from the library, opens with qgdOpenFile and reads back the values the
page says its codes stand for."""
import ctypes
import os
import struct

import numpy as np
import pytest

DOC = os.path.join(os.environ["ATMORA_DOCS"], "format.md")


def tag_table():
    """meaning -> (tag number, length text), from the table the page marks."""
    text = open(DOC, encoding="utf-8").read()
    start = text.index("<!-- tag-table")
    rows = {}
    for line in text[start:].splitlines()[1:]:
        if not line.startswith("|"):
            if rows:
                break
            continue
        cells = [c.strip() for c in line.strip("|").split("|")]
        if cells[0] in ("tag", "---") or set(cells[0]) <= {"-"}:
            continue
        number = cells[0].split("–")[0]
        rows[cells[3]] = (int(number, 0), cells[1])
    return rows


def test_the_table_lists_each_tag_once():
    rows = tag_table()
    numbers = [n for n, _ in rows.values()]
    assert len(numbers) == len(set(numbers))
    assert rows["magic; first tag only"][0] == int.from_bytes(b"QGD\n", "big")


def tag(number, payload=b""):
    return struct.pack(">ii", number, len(payload)) + payload


def build_file(path, codes, ga, gb, nr, nc, mode, reserved):
    """One variable, one step, nl levels, written from the page's tables."""
    t = {meaning: n for meaning, (n, _) in tag_table().items()}
    nl = len(ga)
    head = tag(t["magic; first tag only"])
    head += tag(t["format version"], b"4.3".ljust(10, b"\0"))
    head += tag(t["number of steps"], struct.pack(">i", 1))
    head += tag(t["number of variables"], struct.pack(">i", 1))
    head += tag(t["variable name"], struct.pack(">i", 0) + b"T".ljust(10, b"\0"))
    head += tag(t["units of one variable"], struct.pack(">i", 0) + b"K".ljust(20, b"\0"))
    head += tag(t["levels of one variable"], struct.pack(">ii", 0, nl))
    head += tag(t["lowest level of one variable"], struct.pack(">ii", 0, 0))
    head += tag(t["smallest value of one variable"], struct.pack(">if", 0, 200.0))
    head += tag(t["largest value of one variable"], struct.pack(">if", 0, 300.0))
    head += tag(t["rows"], struct.pack(">i", nr))
    head += tag(t["columns"], struct.pack(">i", nc))
    head += tag(t["bytes per point"], struct.pack(">i", mode))
    head += tag(t["time of day of one step"], struct.pack(">ii", 0, 63000))
    head += tag(t["date of one step"], struct.pack(">ii", 0, 24032))
    head += tag(t["vertical system"], struct.pack(">i", 1))
    vert = [0.0, 1.5] + [0.0] * 99
    head += tag(t["vertical arguments 0 … n − 1"], struct.pack(">i%df" % len(vert), len(vert), *vert))
    head += tag(t["projection"], struct.pack(">i", 1))
    proj = [60.0, -10.0, 0.5, 0.75] + [0.0] * 96
    head += tag(t["projection arguments 0 … n − 1"], struct.pack(">i%df" % len(proj), len(proj), *proj))
    head += struct.pack(">ii", t["end of the header"], reserved) + bytes(reserved)
    width = {1: ">u1", 2: ">u2", 4: ">f4"}[mode]
    grid = np.asarray(ga, ">f4").tobytes() + np.asarray(gb, ">f4").tobytes()
    grid += np.asarray(codes, width).tobytes()
    with open(path, "wb") as f:
        f.write(head + grid)


@pytest.fixture(scope="module")
def lib():
    lib = ctypes.CDLL(os.environ["ATMORA_LIBRARY"])
    lib.qgdNewStruct.restype = ctypes.c_void_p
    lib.qgdOpenFile.restype = ctypes.c_void_p
    lib.qgdOpenFile.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    lib.qgdReadGrid.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                ctypes.POINTER(ctypes.c_float)]
    lib.qgdCloseFile.argtypes = [ctypes.c_void_p]
    lib.qgdFreeStruct.argtypes = [ctypes.c_void_p]
    return lib


def read_back(lib, path, points):
    v = lib.qgdNewStruct()
    try:
        assert lib.qgdOpenFile(str(path).encode(), v), "qgdOpenFile refused the file"
        out = (ctypes.c_float * points)()
        assert lib.qgdReadGrid(v, 0, 0, out) == 1
        lib.qgdCloseFile(v)
        return np.frombuffer(out, np.float32).copy()
    finally:
        lib.qgdFreeStruct(v)


@pytest.mark.parametrize("reserved", [0, 10000])
@pytest.mark.parametrize("mode", [1, 2, 4])
def test_a_file_written_from_the_page_reads_as_the_page_says(lib, tmp_path, mode, reserved):
    nr, nc, nl = 2, 3, 2
    ga, gb = [0.5, 0.25], [200.0, 250.0]
    if mode == 4:
        codes = np.arange(nr * nc * nl, dtype=np.float32) + 0.125
        expect = codes.copy()
    else:
        missing = {1: 255, 2: 65535}[mode]
        codes = np.array([0, 1, 2, 3, 4, missing, 10, 20, 30, 40, 50, 60])
        # The page: c x ga + gb, the missing code as 1.0e35.
        level = np.repeat(np.arange(nl), nr * nc)
        expect = (codes.astype(np.float32) * np.float32(ga)[level]).astype(np.float32)
        expect = (expect + np.float32(gb)[level]).astype(np.float32)
        expect[codes == missing] = np.float32(1.0e35)
    path = tmp_path / "from_the_page.qgd"
    build_file(path, codes, ga, gb, nr, nc, mode, reserved)
    got = read_back(lib, path, nr * nc * nl)
    np.testing.assert_array_equal(got, expect)
