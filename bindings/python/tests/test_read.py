"""atmora.open and File.read: the values qgdReadGrid gives, for every mode
and every legacy variant, and the description as plain Python values."""
import numpy as np
import pytest

import atmora
from conftest import PRESSURES, TIMES, reference_grid


def assert_masked(got, want):
    """NaN exactly where the stored value is missing, every other value bit for bit."""
    missing = want >= 1e30
    np.testing.assert_array_equal(np.isnan(got), missing)
    np.testing.assert_array_equal(got[~missing].view(np.uint32), want[~missing].view(np.uint32))


def test_tagged_values_equal_qgdReadGrid(sample):
    path, fields, nbytes = sample
    with atmora.open(path) as f:
        assert f.bytes == nbytes
        for var in (0, 1):
            for t in range(len(f.times)):
                want = reference_grid(path, t, var)
                raw = f.read(t, var, raw=True)
                assert raw.dtype == np.float32 and raw.shape == want.shape
                np.testing.assert_array_equal(raw, want)
                for levels in (None, [1], [0, 2], slice(1, 3)):
                    picked = want[np.arange(len(want))[levels]] if levels is not None else want
                    assert_masked(f.read(t, var, levels=levels), picked)


def test_legacy_values_equal_qgdReadGrid(legacy):
    path, word = legacy
    with atmora.open(path) as f:
        assert f.format == f"legacy 0x{word:08x}" and f.version == ""
        assert f.names == ["T", "P"]
        assert f.times.tolist() == [np.datetime64("2024-01-01T00", "s").item(),
                                    np.datetime64("2024-01-02T01", "s").item()]
        for t in range(2):
            for var in range(2):
                want = reference_grid(path, t, var)
                np.testing.assert_array_equal(f.read(t, var, raw=True), want)
                for levels in ([1], [0, 2], slice(1, 3)):
                    np.testing.assert_array_equal(f.read(t, var, levels=levels, raw=True),
                                                  want[np.arange(3)[levels]])
                    assert_masked(f.read(t, var, levels=levels), want[np.arange(3)[levels]])


def test_description(sample2):
    path, fields = sample2
    with atmora.open(path) as f:
        assert f.names == ["T", "Q"]
        T, Q = f.variables
        assert (T.units, T.levels, Q.units, Q.levels) == ("K", 5, "kg/kg", 3)
        assert T.min == pytest.approx(np.nanmin(fields["T"]), abs=0.1)
        assert f.times.dtype == np.dtype("datetime64[s]")
        np.testing.assert_array_equal(f.times, TIMES)
        levels, units = f.levels("T")
        assert units == "hPa" and levels.tolist() == PRESSURES
        assert f.levels("Q")[0].tolist() == PRESSURES[:3]
        assert (f.rows, f.columns, f.projection) == (6, 8, 1)
        assert f.projection_args[:4] == (60.0, -10.0, 0.5, 0.75)
        assert f.variable("Q") is Q and f.variable(1) is Q


@pytest.mark.parametrize("levels, picked", [
    (None, [0, 1, 2, 3, 4]), (3, [3]), ([4, 0, 1], [4, 0, 1]), (slice(1, None, 2), [1, 3]),
])
def test_level_selection_and_out(sample2, levels, picked):
    path, _ = sample2
    with atmora.open(path) as f:
        whole = f.read(2, "T")
        got = f.read(2, "T", levels=levels)
        np.testing.assert_array_equal(got, whole[picked])
        out = np.full((len(picked), 6, 8), -1.0, np.float32)
        assert f.read(2, "T", levels=levels, out=out) is out
        np.testing.assert_array_equal(out, whole[picked])


@pytest.mark.parametrize("call, error", [
    (lambda f: f.read(3, 0), IndexError),
    (lambda f: f.read(-1, 0), IndexError),
    (lambda f: f.read(0, "nope"), KeyError),
    (lambda f: f.read(0, 2), IndexError),
    (lambda f: f.read(0, "Q", levels=[3]), IndexError),
    (lambda f: f.read(0, "T", out=np.empty((5, 6, 8), np.float64)), ValueError),
    (lambda f: f.read(0, "T", out=np.empty((5, 8, 6), np.float32)), ValueError),
])
def test_bad_requests_refused_before_the_library(sample2, call, error):
    with atmora.open(sample2[0]) as f, pytest.raises(error):
        call(f)


def test_closed_file_refuses_reads(sample2):
    f = atmora.open(sample2[0])
    f.close()
    f.close()  # a second close is harmless
    with pytest.raises(atmora.AtmoraError, match="closed"):
        f.read(0, 0)


def test_threads_share_one_file(sample2):
    """Level reads share the record; whole grids, parts and a close wait their turn."""
    from concurrent.futures import ThreadPoolExecutor
    path, _ = sample2
    with atmora.open(path) as f:
        want = {(t, v): f.read(t, v) for t in range(3) for v in (0, 1)}
        jobs = [(t, v, lv) for t in range(3) for v in (0, 1) for lv in (None, [0], [2, 1])] * 20

        def job(args):
            t, v, lv = args
            got = f.read(t, v, levels=lv)
            whole = want[(t, v)] if lv is None else want[(t, v)][lv]
            return np.array_equal(got, whole, equal_nan=True)
        with ThreadPoolExecutor(8) as pool:
            assert all(pool.map(job, jobs))
