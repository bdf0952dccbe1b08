"""The numcodecs codec "atmora" against the library's own grid reader and writer."""
import os
import subprocess
import sys

import numpy as np
import pytest

numcodecs = pytest.importorskip("numcodecs")

import atmora  # noqa: E402
from atmora.codec import AtmoraCodec  # noqa: E402

NAN = np.float32("nan")
TIMES = np.array(["2021-03-01T00", "2021-03-01T12"], "datetime64[s]")


def _grid(levels):
    return np.array(levels, np.float32)


# (name, bytes, one grid (level, row, column)): grids the library treats specially.
CASES = [
    # code 0 stands for zero: reads back as ga * 1e-6, the zero rule
    ("zero rule, k = 0", 1, _grid([[[0, 10, 254], [NAN, 3, 0]]])),
    ("zero rule, symmetric", 1, _grid([[[-5, -2.5, 0], [2.5, 5, 0]]])),
    ("no zero rule, half step", 1, _grid([[[-1, 0, 1], [2, 3, NAN]]])),
    ("levels of different spread", 1, _grid([[[10, 15, 20], [NAN, 12, 11]],
                                            [[100, 200, 300], [150, 0, NAN]]])),
    ("constant, negative", 1, _grid([[[-5, -5, -5], [-5, NAN, -5]]])),
    ("constant levels, one empty", 2, _grid([[[3, 3, 3], [3, 3, 3]],
                                             [[NAN, NAN, NAN], [NAN, NAN, NAN]]])),
    ("all missing", 1, _grid([[[NAN] * 3] * 2])),
    ("two-byte codes", 2, _grid([[[-40.5, 0, 1e-3], [1e5, NAN, 7]]])),
    ("two-byte, tiny spread", 2, _grid([[[1, 1.0001, 1.0002], [1.0003, NAN, 1]]])),
    ("four-byte, 2e30 stays", 4, _grid([[[1.5, -0.0, 2e30], [NAN, 3.4e38, 1e-45]]])),
]


def _stored(path, time, var):
    """The grid's bytes as the file holds them, and the library's values."""
    with atmora.open(path) as f:
        r = f.record
        start = r.GridAreaStart + time * r.StepBytes + sum(r.GridBytes[:var])
        size = r.GridBytes[var]
        raw, masked = f.read(time, var, raw=True), f.read(time, var)
    with open(path, "rb") as fh:
        fh.seek(start)
        return fh.read(size), raw, masked


@pytest.fixture(scope="module")
def case_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("codec")
    out = {}
    for name, nbytes, grid in CASES:
        path = folder / f"{len(out)}.qgd"
        # the second step is the first one reversed, so both grids are checked
        steps = np.stack([grid, grid[:, ::-1, ::-1]])
        atmora.write(path, {"V": steps, "W": steps[:, -1:]}, TIMES,
                     projection=atmora.latlon_grid(50, 0, 1, 1), bytes=nbytes)
        out[name] = path, nbytes, grid.shape
    return out


@pytest.mark.parametrize("name", [c[0] for c in CASES])
def test_decode_is_bit_identical_to_read_grid(case_files, name):
    path, nbytes, (nl, nr, nc) = case_files[name]
    for time, var, levels in [(0, 0, nl), (1, 0, nl), (1, 1, 1)]:
        stored, raw, masked = _stored(path, time, var)
        keep = AtmoraCodec(nr, nc, levels, nbytes).decode(stored)
        assert keep.dtype == np.float32 and keep.shape == raw.shape
        np.testing.assert_array_equal(keep.view(np.uint32), raw.view(np.uint32))
        nan = AtmoraCodec(nr, nc, levels, nbytes, missing="nan").decode(stored)
        np.testing.assert_array_equal(nan.view(np.uint32), masked.view(np.uint32))


@pytest.mark.parametrize("name", [c[0] for c in CASES])
def test_encode_gives_the_bytes_the_library_writes(case_files, name):
    path, nbytes, (nl, nr, nc) = case_files[name]
    _, _, grid = next(c for c in CASES if c[0] == name)
    stored, _, _ = _stored(path, 0, 0)
    assert AtmoraCodec(nr, nc, nl, nbytes).encode(grid) == stored


def test_legacy_grids_decode_as_read_grid(legacy, tmp_path):
    path, word = legacy
    fixed = word in (0x80808080, 0x80808081)
    with atmora.open(path) as f:
        r = f.record
        start, size, nl = r.GridAreaStart, r.GridBytes[0], r.Nl[0]
        nr, nc, steps, nvars = r.Nr, r.Nc, r.NumTimes, r.NumVars
    prefix = 8 if word == 0x80808083 else 0
    pairs = 1 if fixed else nl
    data = bytearray(open(path, "rb").read())
    # the first grid gets a zero scale on its first level and missing codes
    first = start + prefix
    data[first:first + 4] = bytes(4)
    data[first + 8 * pairs:first + 8 * pairs + 3] = b"\x7f\x7f\x7f"
    patched = tmp_path / "patched"
    patched.write_bytes(bytes(data))
    codec = AtmoraCodec(nr, nc, nl, 1, form="cgrid-grid" if fixed else "cgrid-levels")
    for time in range(steps):
        for var in range(nvars):
            at = start + (time * nvars + var) * size + prefix
            with atmora.open(patched) as f:
                expected = f.read(time, var, raw=True)
            got = codec.decode(bytes(data[at:at + codec.stored_size]))
            np.testing.assert_array_equal(got.view(np.uint32), expected.view(np.uint32))
    # a zero scale reads as 0, the byte 0x7F as missing
    level = codec.decode(bytes(data[first:first + codec.stored_size]))[0].ravel()
    assert (level[:3] == np.float32(1e35)).all() and (level[3:] == 0).all()


def test_decode_into_place_as_zarr_does(case_files):
    path, nbytes, (nl, nr, nc) = case_files["levels of different spread"]
    stored, raw, _ = _stored(path, 0, 0)
    codec = AtmoraCodec(nr, nc, nl, nbytes)
    whole = np.full((1, nl, nr, nc), 7, np.float32)
    assert codec.decode(memoryview(stored), out=whole) is whole
    np.testing.assert_array_equal(whole[0].view(np.uint32), raw.view(np.uint32))
    # a flat destination, and a non-contiguous one that receives a copy
    flat = np.zeros(nl * nr * nc, np.float32)
    assert codec.decode(np.frombuffer(stored, np.uint8), out=flat) is flat
    np.testing.assert_array_equal(flat.view(np.uint32), raw.view(np.uint32).ravel())
    strided = np.zeros((2 * nl, nr, nc), np.float32)[::2]
    codec.decode(stored, out=strided)
    np.testing.assert_array_equal(strided.view(np.uint32), raw.view(np.uint32))


@pytest.mark.parametrize("config, message", [
    (dict(rows=2, columns=3, levels=1, bytes=3), "bytes must be 1, 2 or 4, not 3"),
    (dict(rows=201, columns=3, levels=1, bytes=1), "outside the limits"),
    (dict(rows=2, columns=3, levels=101, bytes=1), "outside the limits"),
    (dict(rows=2, columns=3, levels=1, bytes=1, missing="zero"), "missing must be"),
    (dict(rows=2, columns=3, levels=1, bytes=1, form="packed"), "form must be one of"),
    (dict(rows=2, columns=3, levels=1, bytes=2, form="cgrid-grid"),
     "bytes per point the form does not have"),
])
def test_bad_configuration_refused(config, message):
    with pytest.raises(ValueError, match=message):
        AtmoraCodec(**config)


@pytest.mark.parametrize("cut", [1, -1])
def test_wrong_size_refused(case_files, cut):
    path, nbytes, (nl, nr, nc) = case_files["two-byte codes"]
    stored, _, _ = _stored(path, 0, 0)
    buf = stored[:-1] if cut < 0 else stored + b"\0"
    with pytest.raises(ValueError, match=f"takes {len(stored)} bytes, not {len(buf)}"):
        AtmoraCodec(nr, nc, nl, nbytes).decode(buf)


def test_config_round_trip():
    codec = AtmoraCodec(4, 5, 2, 2, missing="nan")
    config = codec.get_config()
    assert config == {"id": "atmora", "rows": 4, "columns": 5, "levels": 2, "bytes": 2,
                      "missing": "nan", "form": "tagged"}
    assert numcodecs.get_codec(config).get_config() == config


def test_found_by_name_through_the_entry_point():
    # A fresh interpreter that never imports atmora itself: only the installed
    # metadata can lead numcodecs to the codec.
    code = ("import sys, numcodecs\n"
            "c = numcodecs.get_codec({'id': 'atmora', 'rows': 1, 'columns': 2, 'levels': 1,"
            " 'bytes': 1})\n"
            "v = c.decode(bytes.fromhex('3f800000' '00000000' '00ff'))\n"
            "print(type(c).__module__, v.ravel().tolist())\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=dict(os.environ), check=True)
    module, values = out.stdout.split(" ", 1)
    assert module == "atmora.codec"
    # ga 1, gb 0: code 0 is the zero rule's 1e-6, code 255 missing
    assert values.strip() == f"[{float(np.float32(1e-6))}, {float(np.float32(1e35))}]"
