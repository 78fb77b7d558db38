"""The measures of channels of every sample kind (the private
_core._coloc_kinds) against their definitions in rational arithmetic, and
against _core._coloc bit for bit on 8- and 16-bit unsigned data."""

import math
import subprocess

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


# The public calls on every kind: quantsuite.coloc and quantsuite.dask.coloc
# give the value distribution's bits (already checked against the
# definitions above) for any chunking, widen mixed kinds, warn of NaN and
# refuse infinities by channel.

import warnings  # noqa: E402

import dask.array as da  # noqa: E402

import quantsuite as qs  # noqa: E402
import quantsuite.dask as qd  # noqa: E402


def quiet(call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qs.NanWarning)
        return call()


@pytest.mark.parametrize("kind", list(KINDS), ids=lambda k: np.dtype(k).name)
def test_every_entry_point_gives_the_same_bits_on_every_kind(kind):
    x, y = samples(kind, 11, 48 * 50)
    x, y = x.reshape(48, 50), y.reshape(48, 50)
    labels = np.random.default_rng(12).integers(0, 5, x.shape).astype(np.int16)
    for args in ({}, {"labels": labels}, {"thresholds": (2, -1.5)}):
        want = bits(_core._coloc_kinds(x, y, threads=1, **args))
        assert bits(quiet(lambda: qs.coloc(x, y, **args))) == want
        lazy = {k: da.from_array(v, chunks=(7, 13)) for k, v in args.items() if k == "labels"}
        rest = {k: v for k, v in args.items() if k != "labels"}
        for chunks in ((7, 13), (48, 50), (1, 50), (30, 4)):
            lazy = {"labels": da.from_array(labels, chunks=chunks)} if "labels" in args else {}
            got = quiet(lambda: qd.coloc(da.from_array(x, chunks=chunks), da.from_array(y, chunks=chunks),
                                         split_every=3, **lazy, **rest).compute())
            assert bits(got) == want, chunks
        # The slices of a (Z, Y, X) series, as one region over all of them.
        stack = quiet(lambda: qs.coloc(x.reshape(4, 12, 50), y.reshape(4, 12, 50)))
        assert bits(stack) == bits(_core._coloc_kinds(x, y))


@pytest.mark.parametrize("a,b,common", [
    (np.uint8, np.int8, np.int16), (np.uint16, np.int16, np.int32), (np.int8, np.int16, np.int16),
    (np.uint32, np.int8, np.float64), (np.uint16, np.float32, np.float32), (np.int32, np.float32, np.float64),
    (np.uint8, np.uint32, np.uint32), (np.float32, np.float64, np.float64),
])
def test_mixed_kinds_are_widened_to_one_that_holds_both(a, b, common):
    rng = np.random.default_rng(5)
    x = rng.integers(0, 100, (20, 30)).astype(a)
    y = (rng.integers(-50, 100, (20, 30)) if np.dtype(b).kind != "u" else rng.integers(0, 150, (20, 30))).astype(b)
    want = bits(qs.coloc(x.astype(common), y.astype(common)))
    assert bits(qs.coloc(x, y)) == want
    assert bits(qd.coloc(da.from_array(x, chunks=7), da.from_array(y, chunks=9)).compute()) == want


def test_nan_is_left_out_with_a_warning_per_channel():
    x = np.array([[1.0, np.nan, 3.0, 4.0], [5.0, 6.0, np.nan, 8.0]], np.float32)
    y = np.array([[2.0, 1.0, np.nan, 3.0], [np.nan, 7.0, 9.0, 5.0]], np.float32)
    keep = ~(np.isnan(x) | np.isnan(y))
    want = bits(qs.coloc(x[keep], y[keep]))
    for call in (lambda: qs.coloc(x, y), lambda: qd.coloc(da.from_array(x, chunks=2), y).compute(),
                 lambda: qd.coloc(x, y, randomize=0).compute()):
        with pytest.warns(qs.NanWarning) as caught:
            got = call()
        assert bits(got) == want
        assert [str(w.message) for w in caught] == ["x : 2 NaN samples left out.", "y : 2 NaN samples left out."]
        assert [(w.message.channel, w.message.count) for w in caught] == [("x", 2), ("y", 2)]
    # A channel of NaN alone: one row of no pixels, every measure nan.
    with pytest.warns(qs.NanWarning, match=r"^x : 8 NaN samples left out\.$"):
        table = qs.coloc(np.full((2, 4), np.nan), np.ones((2, 4)))
    assert table["pixels"].tolist() == [0] and all(math.isnan(table[c][0]) for c in COLUMNS[2:])
    # No NaN, no warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        qs.coloc(np.ones(3, np.float64), np.arange(3.0))


def test_an_infinite_sample_is_refused_by_channel():
    x = np.arange(12, dtype=np.float64).reshape(3, 4)
    for inf_x, inf_y, name in ((True, False, "x"), (False, True, "y"), (True, True, "x")):
        a, b = x.copy(), x.copy()
        if inf_x:
            a[1, 2] = np.inf
        if inf_y:
            b[2, 0] = -np.inf
        # Through Dask whichever block is built first, in every chunking.
        for call in (lambda: qs.coloc(a, b), lambda: qd.coloc(da.from_array(a, chunks=1), b).compute(),
                     lambda: qd.coloc(da.from_array(a, chunks=2), b, split_every=2).compute(),
                     lambda: qd.coloc(a, da.from_array(b, chunks=(3, 1))).compute(),
                     lambda: qs.coloc(a.astype(np.float32), b, labels=np.ones((3, 4), np.uint8))):
            with pytest.raises(ValueError) as caught:
                call()
            assert str(caught.value) == f"{name} : infinite sample."


def test_labels_of_every_integer_kind():
    x, y = samples(np.float32, 21, 600)
    labels = np.random.default_rng(22).integers(0, 7, x.size)
    want = bits(quiet(lambda: qs.coloc(x, y, labels=labels.astype(np.int64))))
    for kind in (np.uint8, np.int8, np.uint16, np.int16, np.uint32, np.int32, np.uint64, np.int64):
        assert bits(quiet(lambda: qs.coloc(x, y, labels=labels.astype(kind)))) == want
    big = labels.astype(np.int64) * (2**62)
    table = quiet(lambda: qs.coloc(x, y, labels=big))
    assert table["label"].tolist() == sorted(set(big.tolist()) - {0})


@pytest.mark.parametrize("kind,shift", [(np.int8, 128), (np.int16, 32768)], ids=["int8", "int16"])
def test_the_test_on_signed_kinds_is_the_test_of_the_shifted_values(kind, shift):
    # Pearson's r and its exact sums do not change when a channel is
    # shifted: the signed test is the unsigned one of the shifted values.
    info = np.iinfo(kind)
    rng = np.random.default_rng(3)
    x = rng.integers(info.min, info.max, (30, 40)).astype(kind)
    y = np.clip(x.astype(np.int64) // 2 + rng.integers(-20, 20, x.shape), info.min, info.max).astype(kind)
    labels = rng.integers(0, 3, x.shape).astype(np.int32)
    unsigned = np.uint8 if kind == np.int8 else np.uint16
    got = qs.coloc(x, y, labels=labels, randomize=50, block=2, seed=7)
    shifted = qs.coloc((x.astype(np.int64) + shift).astype(unsigned), (y.astype(np.int64) + shift).astype(unsigned),
                       labels=labels, randomize=50, block=2, seed=7)
    for column in ("random_rounds", "random_pearson_mean", "random_pearson_sd", "p_value"):
        np.testing.assert_array_equal(got[column], shifted[column], err_msg=column)
    assert bits(got) == bits(_core._coloc_kinds(x, y, labels=labels))
    lazy = qd.coloc(da.from_array(x, chunks=(7, 40)), da.from_array(y, chunks=(7, 40)), labels=labels,
                    randomize=50, block=2, seed=7).compute()
    for column in got:
        np.testing.assert_array_equal(got[column], lazy[column], err_msg=column)


def test_the_test_on_real_and_32_bit_kinds():
    rng = np.random.default_rng(31)
    x = rng.integers(0, 3000, (36, 42))
    y = x // 2 + rng.integers(0, 1500, x.shape)
    labels = rng.integers(1, 3, x.shape).astype(np.int32)
    options = dict(labels=labels, randomize=40, block=3, seed=11)
    sixteen = qs.coloc(x.astype(np.uint16), y.astype(np.uint16), **options)
    real = qs.coloc(x.astype(np.float64), y.astype(np.float64), **options)
    # The same values as reals and as 32-bit integers: the same rounds and
    # p-values; mean and sd to the last bits of r, which reals round once.
    for kind in (np.float64, np.float32, np.uint32, np.int32):
        got = qs.coloc(x.astype(kind), y.astype(kind), **options)
        assert bits(got) == bits(_core._coloc_kinds(x.astype(kind), y.astype(kind), labels=labels))
        np.testing.assert_array_equal(got["random_rounds"], sixteen["random_rounds"])
        np.testing.assert_array_equal(got["p_value"], sixteen["p_value"])
        np.testing.assert_allclose(got["random_pearson_mean"], sixteen["random_pearson_mean"], rtol=1e-13)
        np.testing.assert_allclose(got["random_pearson_sd"], sixteen["random_pearson_sd"], rtol=1e-11)
        for column in ("random_pearson_mean", "random_pearson_sd"):
            np.testing.assert_array_equal(got[column], real[column], err_msg=column)
    # Every sum is exact: scaled by a power of two, and shifted far below
    # 1 in the other channel, the bits stay.
    scaled = qs.coloc(x * 2.0**-60, y * 2.0**70, **options)
    for column in ("random_rounds", "random_pearson_mean", "random_pearson_sd", "p_value"):
        np.testing.assert_array_equal(scaled[column], real[column], err_msg=column)
    # The same bits through Dask, for any chunking.
    lazy = qd.coloc(da.from_array(x.astype(np.float32), chunks=(5, 42)), da.from_array(y.astype(np.float32),
                    chunks=(9, 11)), **options).compute()
    want = qs.coloc(x.astype(np.float32), y.astype(np.float32), **options)
    for column in want:
        np.testing.assert_array_equal(lazy[column], want[column], err_msg=column)


def test_a_nan_pixel_is_left_out_as_a_background_pixel_is():
    # Left out of every measure and of the test's blocks alike.
    rng = np.random.default_rng(41)
    x = rng.normal(10, 3, (30, 33)).astype(np.float32)
    y = (x * 0.5 + rng.normal(0, 2, x.shape)).astype(np.float32)
    holes = rng.random(x.shape) < 0.01
    with_nan = x.copy()
    with_nan[holes] = np.nan
    labels = np.ones(x.shape, np.int32)
    background = labels.copy()
    background[holes] = 0
    options = dict(randomize=30, block=2, seed=5)
    with pytest.warns(qs.NanWarning):
        got = qs.coloc(with_nan, y, labels=labels, **options)
    want = qs.coloc(x, y, labels=background, **options)
    for column in want:
        np.testing.assert_array_equal(got[column], want[column], err_msg=column)


@pytest.mark.parametrize("kind", [np.uint32, np.int32, np.float32, np.float64, np.int16, np.int8],
                         ids=lambda k: np.dtype(k).name)
def test_few_and_many_distinct_values_build_the_same_distribution(kind):
    # Channels of at most 65536 distinct values (and no NaN) are built
    # through their 16-bit ranks, others by their values: both equal to the
    # value build itself, with and without labels, in any chunking.
    rng = np.random.default_rng(51)
    n = 300 * 300
    if np.dtype(kind).kind == "f":
        few = (rng.normal(0, 50, n) * 16).round() / 16
        many = rng.normal(0, 50, n) * 1e-3 + np.arange(n) * 1e-9 * (1 if kind == np.float64 else 1e5)
    else:
        info = np.iinfo(kind)
        few = rng.integers(max(info.min, -20000), min(info.max, 20000), n)
        many = rng.integers(info.min, info.max, n, endpoint=True)
    for x in (few, many):
        x = x.astype(kind).reshape(300, 300)
        y = (x.astype(np.float64) * 0.5 + rng.normal(0, 30, x.shape)).clip(
            *((np.iinfo(kind).min, np.iinfo(kind).max) if np.dtype(kind).kind != "f" else (-1e30, 1e30))).astype(kind)
        labels = rng.integers(0, 4, x.shape).astype(np.uint16)
        for args in ({}, {"labels": labels}):
            want = bits(_core._coloc_kinds(x, y, **args))
            assert bits(qs.coloc(x, y, **args)) == want
            lazy = {k: da.from_array(v, chunks=(100, 300)) for k, v in args.items()}
            assert bits(qd.coloc(da.from_array(x, chunks=(100, 300)), y, **lazy).compute()) == want
    assert len(np.unique(few.astype(kind))) <= 65536 < (len(np.unique(many.astype(kind))) if np.dtype(kind).itemsize > 2
                                                      else 65537)


# The program on files of every kind: its table is quantsuite.coloc's on the
# same arrays, bit for bit (its reals print in the shortest form that reads
# back as the same double); NaN warned of per channel, infinity refused.

import tifffile  # noqa: E402

from conftest import program  # noqa: E402


def table_of(text):
    lines = text.splitlines()
    columns = lines[0].split("\t")
    rows = [line.split("\t") for line in lines[1:]]
    return {c: np.array([int(r[k]) if k < 2 else float(r[k]) for r in rows], dtype=np.int64 if k < 2 else np.float64)
            for k, c in enumerate(columns)}


@pytest.mark.parametrize("kind", list(KINDS), ids=lambda k: np.dtype(k).name)
def test_the_program_on_files_of_every_kind(tmp_path, kind):
    coloc = program("coloc")
    x, y = samples(kind, 61, 3 * 20 * 30)
    x, y = x.reshape(3, 20, 30), y.reshape(3, 20, 30)
    labels = np.random.default_rng(62).integers(0, 4, (20, 30)).astype(np.uint16)
    tifffile.imwrite(tmp_path / "x.tif", x, metadata=None, photometric="minisblack")
    tifffile.imwrite(tmp_path / "y.tif", y.astype(np.float64 if KINDS[kind] == "real" else y.dtype), metadata=None,
                     photometric="minisblack")
    tifffile.imwrite(tmp_path / "labels.tif", labels, metadata=None)
    wide = y.astype(np.float64) if KINDS[kind] == "real" else y
    for args, extra in (([], {}), (["--labels", "labels.tif"], {"labels": np.broadcast_to(labels, x.shape)}),
                        (["--thresholds", "2,-1.5", "--randomize", "30", "--block", "2"],
                         {"thresholds": (2, -1.5), "randomize": 30, "block": 2})):
        done = subprocess.run([coloc.path, *args, "x.tif", "y.tif"], capture_output=True, text=True, cwd=tmp_path)
        assert done.returncode == 0, done.stderr
        want = quiet(lambda: qs.coloc(x, wide, **extra))
        got = table_of(done.stdout)
        assert list(got) == list(want)
        for column in want:
            np.testing.assert_array_equal(got[column].view(np.int64), want[column].view(np.int64), err_msg=column)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            qs.coloc(x, wide, **extra)
        lines = [str(w.message).replace("x :", "x.tif :").replace("y :", "y.tif :") for w in caught]
        assert done.stderr.splitlines() == lines


def test_the_program_refuses_an_infinite_sample_by_its_file(tmp_path):
    coloc = program("coloc")
    x = np.arange(24, dtype=np.float32).reshape(2, 3, 4)
    y = x.copy()
    y[1, 2, 3] = np.inf
    tifffile.imwrite(tmp_path / "x.tif", x, metadata=None, photometric="minisblack")
    tifffile.imwrite(tmp_path / "y.tif", y, metadata=None, photometric="minisblack")
    done = subprocess.run([coloc.path, "x.tif", "y.tif"], capture_output=True, text=True, cwd=tmp_path)
    assert (done.returncode, done.stdout, done.stderr) == (1, "", "y.tif : infinite sample.\n")
    # A picture of reals is refused by name, never drawn empty.
    done = subprocess.run([coloc.path, "--plot", "p.png", "x.tif", "x.tif"], capture_output=True, text=True,
                          cwd=tmp_path)
    assert (done.returncode, done.stdout, done.stderr) == (1, "", "x.tif : pictures of float32 samples not supported.\n")
    assert not (tmp_path / "p.png").exists()


def test_paths_of_every_kind_warn_of_nan_by_file(tmp_path):
    x, y = samples(np.float32, 71, 2 * 15 * 16)
    x, y = x.reshape(2, 15, 16), y.reshape(2, 15, 16)
    tifffile.imwrite(tmp_path / "x.tif", x, metadata=None, photometric="minisblack")
    tifffile.imwrite(tmp_path / "y.tif", y, metadata=None, photometric="minisblack")
    want = quiet(lambda: qs.coloc(x, y))
    for call in (lambda: qs.coloc(tmp_path / "x.tif", tmp_path / "y.tif"),
                 lambda: qd.coloc(tmp_path / "x.tif", tmp_path / "y.tif").compute()):
        with pytest.warns(qs.NanWarning) as caught:
            got = call()
        assert bits(got) == bits(want)
        assert [(str(w.message.channel), w.message.count) for w in caught] == [
            (str(tmp_path / "x.tif"), int(np.isnan(x).sum())), (str(tmp_path / "y.tif"), int(np.isnan(y).sum()))]
    # Pictures draw the 16-bit distribution: other kinds are refused.
    with pytest.raises(TypeError, match="^pictures of float32 samples not supported$"):
        quiet(lambda: qs.coloc_plot(np.nan_to_num(x), np.nan_to_num(y)))
