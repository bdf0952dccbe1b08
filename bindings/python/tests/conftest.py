"""Fixtures made by the tests: small files written through the package, and
legacy files built byte by byte."""
import ctypes
import functools
import http.server
import os
import struct
import threading

import numpy as np
import pytest

import atmora
from atmora import _native as nat

TIMES = np.array(["2024-01-01T00", "2024-01-01T06", "2024-01-01T12"], "datetime64[s]")
PRESSURES = [1000.0, 850.0, 700.0, 500.0, 300.0]
NR, NC = 6, 8


def sample_fields(nt=3, nl=5, nr=NR, nc=NC, missing=True):
    """T on every level, Q on the lowest three, with a few missing points."""
    t, l, r, c = np.meshgrid(np.arange(nt), np.arange(nl), np.arange(nr), np.arange(nc),
                             indexing="ij")
    T = (290.0 - 12.0 * l + 0.7 * r - 0.3 * c + 0.5 * t).astype(np.float32)
    Q = (0.01 * (1 + np.sin(r + c + t)) * np.exp(-l))[:, :3].astype(np.float32)
    if missing:
        T[1, 2, 3, 4] = np.nan
        Q[:, 0, 0, 0] = np.nan
    return {"T": T, "Q": Q}


def write_sample(path, bytes=2, nt=3, **kw):
    fields = sample_fields(nt=nt, **kw)
    times = np.arange(nt) * np.timedelta64(6, "h") + np.datetime64("2024-01-01T00", "s")
    atmora.write(path, fields, times, units={"T": "K", "Q": "kg/kg"},
                 projection=atmora.latlon_grid(60.0, -10.0, 0.5, 0.75),
                 vertical=atmora.pressure_levels(PRESSURES[:fields["T"].shape[1]]), bytes=bytes)
    return fields


@pytest.fixture(params=[1, 2, 4], ids=lambda b: f"{b}byte")
def sample(request, tmp_path):
    path = str(tmp_path / f"sample{request.param}.qgd")
    fields = write_sample(path, bytes=request.param)
    return path, fields, request.param


@pytest.fixture
def sample2(tmp_path):
    path = str(tmp_path / "sample.qgd")
    return path, write_sample(path, bytes=2)


def reference_grid(path, time, var):
    """Grid (time, var) as qgdReadGrid gives it, on a record of the test's own."""
    rec = nat.lib.qgdNewStruct()
    try:
        assert nat.lib.qgdOpenFile(os.fsencode(path), rec), path
        r = rec.contents
        out = np.empty((r.Nl[var], r.Nr, r.Nc), np.float32)
        assert nat.lib.qgdReadGrid(rec, time, var, out.ctypes.data_as(ctypes.c_void_p))
        nat.lib.qgdCloseFile(rec)
        return out
    finally:
        nat.lib.qgdFreeStruct(rec)


# ---- legacy files, byte by byte ---------------------------------------------

LEGACY_WORDS = [0x80808080, 0x80808081, 0x80808082, 0x80808083]


def legacy_bytes(word, nt=2, nv=2, nr=3, nc=4, nl=3):
    """A legacy file of the given variant: names T, P, ..; heights 0, 1, 2 km;
    step t on day t of 2024 (from 1 January) at t o'clock; codes vary with (t, var, point)."""
    fixed = word in (0x80808080, 0x80808081)
    be = lambda fmt, *v: struct.pack(">" + fmt, *v)  # noqa: E731
    out = [be("I", word)]
    names = "TPUVWQ"
    if fixed:
        ntab, nvtab = (300, 20) if word == 0x80808080 else (400, 30)
        out.append(be("5i", nt, nv, nr, nc, nl))
        out.append(be("6f", 50.0, -20.0, float(nl - 1), 0.5, 0.75, 1.0))
        out.append(be(f"{ntab}i", *([45291 + t for t in range(nt)] + [0] * (ntab - nt))))
        out.append(be(f"{ntab}i", *([3600 * t for t in range(nt)] + [0] * (ntab - nt))))
        out.append(b"".join(names[i].ljust(4).encode() if i < nv else b"    "
                            for i in range(nvtab)))
    else:
        out.append(be("6i", nt, nv, nt, nr, nc, nl))
        out.append(be("2f", 0.5, 0.75))
        out.append(be(f"{nl}f", *range(nl)))
        out.append(b"".join(names[i].ljust(8).encode() for i in range(nv)))
        out.append(be(f"{nv}f", *[-1.0 - i for i in range(nv)]))
        out.append(be(f"{nv}f", *[1.0 + i for i in range(nv)]))
        out.append(be(f"{nt}i", *[3600 * t for t in range(nt)]))
        out.append(be(f"{nt}i", *[45291 + t for t in range(nt)]))
        out.append(be(f"{nt}f", *[50.0 + t for t in range(nt)]))
        out.append(be(f"{nt}f", *[-20.0 - t for t in range(nt)]))
    n = nr * nc * nl
    filler = (n + 3) // 4 * 4 - n
    for t in range(nt):
        for v in range(nv):
            if word == 0x80808083:
                out.append(be("2i", 1000 + t, 10 + v))
            pairs = 1 if fixed else nl
            a = [2.0 + v + 0.5 * l for l in range(pairs)]
            b = [10.0 + t - l for l in range(pairs)]
            out.append(be(f"{2 * pairs}f", *(a[:1] + b[:1] if fixed else a + b)))
            out.append(bytes((t * 31 + v * 17 + p * 5) % 256 for p in range(n)))
            out.append(bytes(filler))
    return b"".join(out)


@pytest.fixture(params=LEGACY_WORDS, ids=lambda w: f"{w:08x}")
def legacy(request, tmp_path):
    path = str(tmp_path / f"legacy_{request.param:08x}.cgrid")
    with open(path, "wb") as f:
        f.write(legacy_bytes(request.param))
    return path, request.param


# ---- files served over HTTP on 127.0.0.1 ---------------------------------------

class RangeHandler(http.server.SimpleHTTPRequestHandler):
    """Static files with single byte ranges, as object stores serve them;
    with honour_ranges false, the whole file whatever the Range header says."""

    honour_ranges = True

    def send_head(self):
        rng = self.headers.get("Range")
        path = self.translate_path(self.path)
        if not rng or not self.honour_ranges or not os.path.isfile(path):
            return super().send_head()
        first, last = rng.removeprefix("bytes=").split("-")
        size = os.path.getsize(path)
        first, last = int(first), min(int(last) if last else size - 1, size - 1)
        f = open(path, "rb")
        f.seek(first)
        self.send_response(206)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
        self.send_header("Content-Length", str(last - first + 1))
        self.end_headers()
        return _Slice(f, last - first + 1)

    def log_message(self, *args):
        pass


class WholeFileHandler(RangeHandler):
    honour_ranges = False


class _Slice:
    def __init__(self, f, n):
        self.f, self.n = f, n

    def read(self, size=-1):
        size = self.n if size < 0 else min(size, self.n)
        data = self.f.read(size)
        self.n -= len(data)
        return data

    def close(self):
        self.f.close()


@pytest.fixture
def http_server():
    """serve(folder, ranges=True) -> the base URL of a server on 127.0.0.1
    for the folder's files; every server stops with the test."""
    pytest.importorskip("aiohttp")
    running = []

    def serve(folder, ranges=True):
        handler = functools.partial(RangeHandler if ranges else WholeFileHandler,
                                    directory=str(folder))
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        thread = threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True)
        thread.start()
        running.append((server, thread))
        return f"http://127.0.0.1:{server.server_address[1]}"

    yield serve
    for server, thread in running:
        server.shutdown()
        server.server_close()
        thread.join()


# ---- a file whose every case was skipped is a skipped CTest entry ------------

def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if exitstatus != 0 or reporter is None:
        return
    stats = reporter.stats
    if stats.get("skipped") and not stats.get("passed") and not stats.get("failed"):
        reasons = sorted({str(r.longrepr[2]).removeprefix("Skipped: ")
                          for r in stats["skipped"] if isinstance(r.longrepr, tuple)})
        print(f"\nskipped: {'; '.join(reasons)}")
        session.exitstatus = 5  # the entry's SKIP_RETURN_CODE
