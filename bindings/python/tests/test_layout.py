"""The ctypes record is the C record: same size, every field at its offset,
and the limits the package repeats are qgd.h's."""
import ctypes
import os
import re
import subprocess

import pytest

from atmora import _native as nat


def test_record_layout_matches_the_c_compiler():
    program = os.environ.get("ATMORA_RECORD_LAYOUT")
    if not program:
        pytest.skip("ATMORA_RECORD_LAYOUT names the layout program (CTest sets it)")
    out = subprocess.run([program], capture_output=True, text=True, check=True).stdout
    c = dict((name, int(value)) for name, value in (ln.split() for ln in out.splitlines()))
    assert c.pop("size") == ctypes.sizeof(nat.qgdstruct)
    ours = {name: getattr(nat.qgdstruct, name).offset for name, _ in nat.qgdstruct._fields_}
    assert ours == c


def test_limits_are_the_headers():
    header = os.environ.get("ATMORA_QGD_HEADER")
    if not header:
        pytest.skip("ATMORA_QGD_HEADER names qgd.h (CTest sets it)")
    text = open(header).read()
    for name in ("MAXVARS", "MAXTIMES", "MAXROWS", "MAXCOLUMNS", "MAXLEVELS", "MAXVERTARGS",
                 "MAXPROJARGS"):
        value = re.search(rf"#define {name} (\d+)", text).group(1)
        assert getattr(nat, name) == int(value), name
    assert float(re.search(r"#define MISSING ([0-9.e]+)f", text).group(1)) == nat.MISSING
