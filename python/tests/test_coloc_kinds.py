"""The measures of channels of every sample kind (the private
_core._coloc_kinds) against their definitions in rational arithmetic, and
against _core._coloc bit for bit on 8- and 16-bit unsigned data."""

import math

import numpy as np
import pytest

from quantsuite import _core
from coloc_exact_reference import table as reference
from coloc_reference import COLUMNS

KINDS = {np.uint8: "unsigned", np.uint16: "unsigned", np.uint32: "unsigned", np.int8: "signed",
         np.int16: "signed", np.int32: "signed", np.float32: "real", np.float64: "real"}


def ulps(want, got):
    if math.isnan(want) or math.isnan(got):
        return 0 if math.isnan(want) and math.isnan(got) else math.inf
    if want == got:
        return 0
    return abs(want - got) / math.ulp(max(abs(want), abs(got)))


def assert_matches(got, want, most_ulps):
    """Every row and column of got within most_ulps of the reference rows;
    labels, pixels and T1 exact."""
    assert list(got) == COLUMNS
    assert len(got["label"]) == len(want)
    for r, row in enumerate(want):
        for column in COLUMNS:
            g, w = got[column][r], row[column]
            if column in ("label", "pixels"):
                assert int(g) == w, column
            elif column == "threshold_x":
                assert ulps(w, float(g)) == 0, (column, w, g)
            else:
                assert ulps(w, float(g)) <= most_ulps, (row["label"], column, w, float(g))


def samples(kind, seed, n, negative=True):
    """Correlated channels of a kind with ties, zeros of both signs and,
    for reals, NaN."""
    rng = np.random.default_rng(seed)
    if kind in (np.float32, np.float64):
        base = rng.normal(0 if negative else 5, 3, n)
        x = np.round(base * 4) / 4  # quarter steps: ties
        y = x * 0.7 + rng.normal(0, 1.5, n)
        x, y = x.astype(kind), y.astype(kind)
        x[rng.integers(0, n, 3)] = -0.0
        y[rng.integers(0, n, 2)] = 0.0
        x[rng.integers(0, n, 2)] = np.nan
        y[rng.integers(0, n, 2)] = np.nan
        return x, y
    info = np.iinfo(kind)
    low = info.min if negative else 0
    span = min(int(info.max) - int(low), 60)
    x = rng.integers(0, span, n) + max(int(low), -30)
    y = np.clip(x // 2 + rng.integers(-5, 6, n), info.min, info.max)
    return x.astype(kind), y.astype(kind)


@pytest.mark.parametrize("kind", list(KINDS), ids=lambda k: np.dtype(k).name)
def test_every_kind_against_its_definitions(kind):
    x, y = samples(kind, 3, 240)
    labels = np.random.default_rng(4).integers(0, 4, x.size)
    # Integer kinds round as the 16-bit measures do (within a few ulp of the
    # reference, which keeps their ICQ form); reals once.
    most = 2 if KINDS[kind] == "real" else 4
    for lab, given in ((None, None), (labels, None), (None, (1.0, -0.5))):
        got = _core._coloc_kinds(x, y, labels=lab, thresholds=given)
        want = reference(x.tolist(), y.tolist(), KINDS[kind], None if lab is None else lab.tolist(), given)
        assert_matches(got, want, most)


@pytest.mark.parametrize("kind,values", [
    (np.int32, [-2**31, 2**31 - 1, 2**31 - 2, -2**31 + 5, 0, 7]),
    (np.uint32, [2**32 - 1, 2**32 - 2, 0, 1, 2**31, 3]),
    (np.float64, [1e300, -1e300, 1e-300, 2.0**-1074, 3.5, -0.0]),
    (np.float32, [3e38, -3e38, 1e-45, 1.5, 2.0**-126, 7.0]),
], ids=["int32", "uint32", "float64", "float32"])
def test_extreme_values_sum_exactly(kind, values):
    rng = np.random.default_rng(9)
    x = np.array(rng.choice(values, 60), dtype=kind)
    y = np.array(rng.choice(values, 60), dtype=kind)
    y[:20] = x[:20]  # some covariance
    most = 2 if KINDS[kind] == "real" else 4
    assert_matches(_core._coloc_kinds(x, y), reference(x.tolist(), y.tolist(), KINDS[kind]), most)


def test_sixteen_and_eight_bits_are_the_sixteen_bit_measures():
    rng = np.random.default_rng(1)
    x = rng.integers(0, 4000, (60, 70)).astype(np.uint16)
    y = (x // 3 + rng.integers(0, 900, x.shape)).astype(np.uint16)
    labels = rng.integers(0, 6, x.shape).astype(np.int32)
    for args in ({}, {"labels": labels}, {"thresholds": (1000.0, 500.5)}):
        want = _core._coloc(x, y, **args)
        for a, b in ((x, y), ((x // 16).astype(np.uint8), (y // 16).astype(np.uint8))):
            want = _core._coloc(a.astype(np.uint16), b.astype(np.uint16), **args)
            got = _core._coloc_kinds(a, b, **args)
            for column in COLUMNS:
                np.testing.assert_array_equal(got[column].view(np.int64), want[column].view(np.int64), err_msg=column)


def bits(table):
    return {c: table[c].view(np.int64).tolist() for c in COLUMNS}


def test_same_bits_for_any_thread_count_and_for_either_zero():
    # Three runs of a million positions, merged; y on steps of 1/64 and
    # small noise beside, so that both sum widths occur.
    x, y = samples(np.float32, 8, 3 * 2**20 + 17)
    y = np.round(y * 64) / 64
    y[:5000] += np.float32(2.0**-30)
    one = _core._coloc_kinds(x, y, threads=1)
    assert bits(one) == bits(_core._coloc_kinds(x, y, threads=4))
    # -0 and +0 are one value.
    assert np.signbit(x).any()
    assert bits(one) == bits(_core._coloc_kinds(x + np.float32(0), y + np.float32(0), threads=3))


def test_constant_and_all_nan_channels():
    x = np.array([1.5, 2.5, 3.5, 4.5], np.float64)
    got = _core._coloc_kinds(x, np.full(4, 2.0))
    for column in ("pearson", "spearman", "kendall_tau_b", "costes_slope", "threshold_x", "tm1"):
        assert math.isnan(got[column][0]), column
    assert got["k2"][0] == float(np.dot(x, np.full(4, 2.0))) / 16.0
    table, (nan_x, nan_y) = _core._coloc_kinds(np.full(5, np.nan, np.float32), np.ones(5, np.float32),
                                               nan_counts=True)
    assert (nan_x, nan_y) == (5, 0)
    assert table["pixels"].tolist() == [0]
    assert all(math.isnan(table[c][0]) for c in COLUMNS[2:])
    # A labelled region of NaN positions only keeps its row.
    table, counts = _core._coloc_kinds(np.array([1, np.nan, 2, 3]), np.array([2, 1, np.nan, 4]),
                                       labels=np.array([1, 2, 1, 1], np.uint8), nan_counts=True)
    assert table["label"].tolist() == [1, 2] and table["pixels"].tolist() == [2, 0] and counts == (1, 1)
    # No positions at all: no region, as _coloc gives.
    empty = np.zeros(0, np.float32)
    want = _core._coloc(empty.astype(np.uint16), empty.astype(np.uint16))
    assert _core._coloc_kinds(empty, empty)["label"].tolist() == want["label"].tolist() == []


def test_widening_to_a_common_kind():
    rng = np.random.default_rng(2)
    x = rng.integers(-300, 300, 500).astype(np.int16)
    y = rng.integers(0, 60000, 500).astype(np.uint16)
    assert bits(_core._coloc_kinds(x, y)) == bits(_core._coloc_kinds(x.astype(np.int32), y.astype(np.int32)))
    f = rng.normal(0, 1, 500).astype(np.float32)
    i = rng.integers(-2**31, 2**31 - 1, 500).astype(np.int32)
    assert bits(_core._coloc_kinds(f, i)) == bits(_core._coloc_kinds(f.astype(np.float64), i.astype(np.float64)))


@pytest.mark.parametrize("x,y,error,text", [
    (np.array([1.0, np.inf]), np.ones(2), ValueError, "x : infinite sample."),
    (np.ones(2, np.float32), np.array([-np.inf, 1], np.float32), ValueError, "y : infinite sample."),
    (np.ones(2, np.complex64), np.ones(2), TypeError,
     "x has dtype complex64; the accepted kinds are uint8, uint16, uint32, int8, int16, int32, float32, float64"),
    (np.ones(2), np.ones(2, bool), TypeError,
     "y has dtype bool; the accepted kinds are uint8, uint16, uint32, int8, int16, int32, float32, float64"),
    (np.ones(2, np.int64), np.ones(2), TypeError,
     "x has dtype int64; the accepted kinds are uint8, uint16, uint32, int8, int16, int32, float32, float64"),
    (np.ones(3), np.ones(2), ValueError, "image size not match."),
])
def test_refused(x, y, error, text):
    with pytest.raises(error) as raised:
        _core._coloc_kinds(x, y)
    assert str(raised.value) == text
