"""quantsuite.coloc and quantsuite.dask.coloc against the coloc program, bit
for bit, and on a two-process LocalCluster for several chunkings."""

import math

import numpy as np
import pytest

import quantsuite as qs
from conftest import program, random_image, write_tiff

COLUMNS = ["label", "pixels", "mean_x", "mean_y", "pearson", "spearman", "kendall_tau_b", "manders_m1",
           "manders_m2", "overlap", "k1", "k2", "icq", "costes_slope", "costes_intercept", "threshold_x",
           "threshold_y", "pearson_below", "pearson_above", "tm1", "tm2"]
RANDOM = ["random_rounds", "random_pearson_mean", "random_pearson_sd", "p_value"]


@pytest.fixture(scope="module")
def coloc_program():
    return program("coloc")


def program_table(coloc_program, *args):
    done = coloc_program.run(*args)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    lines = done.stdout.splitlines()
    columns = lines[0].split("\t")
    assert columns in (COLUMNS, COLUMNS + RANDOM)
    rows = [line.split("\t") for line in lines[1:]]
    return {c: np.array([int(r[k]) if k < 2 else float(r[k]) for r in rows], dtype=np.int64 if k < 2 else np.float64)
            for k, c in enumerate(columns)}


def assert_same_table(got, want, random=False):
    assert list(got) == COLUMNS + RANDOM * random
    for column in got:
        assert got[column].dtype == want[column].dtype, column
        # Bit for bit, NaN included.
        np.testing.assert_array_equal(got[column].view(np.int64), want[column].view(np.int64), err_msg=column)


def correlated(seed, shape, top):
    rng = np.random.default_rng(seed)
    x = rng.integers(0, top + 1, shape)
    y = np.clip(x // 2 + rng.integers(0, top // 2 + 1, shape), 0, top)
    return x, y


@pytest.mark.parametrize("bits, thresholds", [(8, None), (16, None), (16, (1000, 2000.5)), (16, ("otsu", "15%")),
                                             (8, ("costes", "33.5%")), (8, ("costes", "costes"))])
def test_coloc_equals_the_program(tmp_path, coloc_program, bits, thresholds):
    x, y = correlated(bits, (37, 53), 2 ** bits - 1)
    labels = np.random.default_rng(1).integers(0, 6, x.shape) * 1000
    labels[0, 0] = 65535  # a region of one pixel
    write_tiff(tmp_path / "x.tif", x, bits=bits)
    write_tiff(tmp_path / "y.tif", y, bits=bits, order="M")
    write_tiff(tmp_path / "l.tif", labels, bits=16)
    dtype = np.uint8 if bits == 8 else np.uint16
    extra = [] if thresholds is None else ["--thresholds", ",".join(map(str, thresholds))]
    want = program_table(coloc_program, *extra, tmp_path / "x.tif", tmp_path / "y.tif")
    assert_same_table(qs.coloc(x.astype(dtype), y.astype(dtype), thresholds=thresholds), want)
    want = program_table(coloc_program, *extra, "--labels", tmp_path / "l.tif", tmp_path / "x.tif",
                         tmp_path / "y.tif")
    assert len(want["label"]) == 6
    got = qs.coloc(x.astype(dtype), y.astype(dtype), labels=labels.astype(np.int32), thresholds=thresholds)
    assert_same_table(got, want)


def test_any_layout_and_label_dtype():
    x, y = correlated(3, (40, 30), 4000)
    x, y = x.astype(np.uint16), y.astype(np.uint16)
    labels = np.random.default_rng(2).integers(-3, 4, x.shape)
    want = qs.coloc(x, y, labels=labels)
    assert list(want["label"]) == [-3, -2, -1, 1, 2, 3]
    # Strided, reversed, swapped-byte views of the same pixels, labels of
    # other integer dtypes, values shifted into the 64-bit range.
    order = (slice(None, None, -1), slice(None, None, 2))
    xs = np.zeros((40, 60), np.uint16)
    xs[:, ::2] = x[::-1]
    got = qs.coloc(xs[order], y.astype(">u2"), labels=labels.astype(np.int8))
    assert_same_table(got, want)
    big = np.where(labels == 0, 0, labels.astype(np.int64) * 2 ** 60)
    got = qs.coloc(x, y, labels=big)
    assert list(got["label"]) == [v * 2 ** 60 for v in want["label"]]
    got["label"] = want["label"]
    assert_same_table(got, want)
    mask = (labels > 0).astype(np.uint64)
    assert list(qs.coloc(x, y, labels=mask)["label"]) == [1]


def test_labels_far_apart_over_many_positions():
    """Labels too far apart for a table are sorted a million at a time and
    the runs merged: over a few runs the regions are those of the same
    labels close together."""
    x, y = correlated(4, (1000, 3100), 4000)
    x, y = x.astype(np.uint16), y.astype(np.uint16)
    labels = np.random.default_rng(3).integers(-3, 6, x.shape)
    want = qs.coloc(x, y, labels=labels)
    got = qs.coloc(x, y, labels=np.where(labels == 0, 0, labels * 2 ** 40 + 7))
    assert list(got["label"]) == [v * 2 ** 40 + 7 for v in want["label"]]
    got["label"] = want["label"]
    assert_same_table(got, want)


def test_small_and_undefined():
    one = qs.coloc(np.array([[7]], np.uint8), np.array([[9]], np.uint8))
    assert one["pixels"].tolist() == [1] and one["mean_x"].tolist() == [7.0]
    assert math.isnan(one["pearson"][0]) and math.isnan(one["costes_slope"][0]) and one["icq"][0] == -0.5
    empty = qs.coloc(np.zeros(0, np.uint16), np.zeros(0, np.uint16))
    assert list(empty) == COLUMNS and all(len(v) == 0 for v in empty.values())
    anti = qs.coloc(np.arange(10, dtype=np.uint8), np.arange(10, dtype=np.uint8)[::-1])
    assert anti["pearson"][0] == -1 and math.isnan(anti["threshold_x"][0])


def test_bad_arguments():
    x = np.zeros((3, 4), np.uint16)
    with pytest.raises(TypeError, match="x has dtype complex128"):
        qs.coloc(x.astype(complex), x)
    with pytest.raises(ValueError, match=r"^image size not match\.$"):
        qs.coloc(x, x[:2])
    with pytest.raises(ValueError, match=r"^image size not match\.$"):
        qs.coloc(x, x, labels=np.zeros((4, 3), np.int32))
    with pytest.raises(TypeError, match="labels has dtype float32"):
        qs.coloc(x, x, labels=np.zeros((3, 4), np.float32))
    with pytest.raises(ValueError, match="int64 range"):
        qs.coloc(x, x, labels=np.full((3, 4), 2 ** 64 - 1, np.uint64))
    for bad in [(1,), "ab", 5, (1, 2, 3)]:
        with pytest.raises(TypeError, match="thresholds"):
            qs.coloc(x, x, thresholds=bad)
    with pytest.raises(ValueError, match="finite"):
        qs.coloc(x, x, thresholds=(1, float("nan")))
    with pytest.raises(ValueError, match="partial"):
        qs._core._coloc_measure((np.array([1, 0]), np.array([0, 0, 0]), np.zeros(0), np.zeros(0)))


# Dask: a real two-process cluster.

da = pytest.importorskip("dask.array")
pytest.importorskip("distributed")
qd = pytest.importorskip("quantsuite.dask")


def test_dask_equals_coloc_for_any_chunking(client):
    x, y = correlated(5, (4, 60, 50), 65535)
    x, y = x.astype(np.uint16), y.astype(np.uint16)
    labels = np.random.default_rng(6).integers(0, 5, x.shape).astype(np.int16)
    # With randomize, the planes of every chunking are gathered into one
    # series: the same rounds, draws and p-values as the whole arrays'.
    for with_labels, options in [(False, {}), (True, {}), (False, dict(randomize=9, block=4, seed=2 ** 64 - 1)),
                                 (True, dict(randomize=5, block=2, seed=7, thresholds=(3000, 100.5)))]:
        want = qs.coloc(x, y, labels=labels if with_labels else None, **options)
        for x_chunks, y_chunks in [((4, 60, 50), (4, 60, 50)), ((1, 60, 50), (2, 7, 50)), ((3, 11, 13), (1, 1, 50))]:
            lx, ly = da.from_array(x, chunks=x_chunks), da.from_array(y, chunks=y_chunks)
            ll = da.from_array(labels, chunks=y_chunks) if with_labels else None
            got = client.compute(qd.coloc(lx, ly, labels=ll, split_every=3, **options)).result()
            assert_same_table(got, want, random="randomize" in options)
    with pytest.raises(ValueError, match=r"^image size not match\.$"):
        qd.coloc(da.from_array(x), da.from_array(y[:, 1:]))


@pytest.mark.parametrize("shape", [(), (0,), (7,), (1, 9), (2, 0, 3), (0, 5, 5)])
def test_dask_small_shapes_with_and_without_the_test(shape, client):
    x, y = correlated(7, shape, 255)
    x, y = np.asarray(x, np.uint8), np.asarray(y, np.uint8)
    labels = np.ones(shape, np.int32)
    for options in ({}, dict(randomize=4, block=1), dict(randomize=4, labels=labels)):
        want = qs.coloc(x, y, **options)
        lazy = dict(options, labels=da.from_array(labels)) if "labels" in options else options
        got = qd.coloc(da.from_array(x, chunks=2 if x.ndim else ()), da.from_array(y), **lazy)
        assert_same_table(client.compute(got).result(), want, random="randomize" in options)


def test_dask_stacks_equal_the_program_on_directories(tmp_path, client, coloc_program):
    sizes = [(9, 12), (5, 7), (9, 12)]
    for k, shape in enumerate(sizes):
        x, y = correlated(10 + k, shape, 65535)
        write_tiff(tmp_path / "x" / f"s{k}.tif", x, bits=16)
        write_tiff(tmp_path / "y" / f"s{k}.tif", y, bits=16)
        write_tiff(tmp_path / "l" / f"s{k}.tif", np.arange(x.size).reshape(shape) % 4)
    xs, ys, ls = (qd.stack(str(tmp_path / d)) for d in "xyl")
    want = program_table(coloc_program, tmp_path / "x", tmp_path / "y")
    assert_same_table(client.compute(qd.coloc(xs, ys)).result(), want)
    want = program_table(coloc_program, "--labels", tmp_path / "l", tmp_path / "x", tmp_path / "y")
    assert_same_table(client.compute(qd.coloc(xs, ys, labels=ls)).result(), want)
    for options in (dict(randomize=6, seed=3), dict(randomize=4, block=5, thresholds=(20000, 30000))):
        arguments = []
        for name, value in options.items():
            arguments += ["--" + name, ",".join(map(str, value)) if name == "thresholds" else value]
        want = program_table(coloc_program, *arguments, "--labels", tmp_path / "l", tmp_path / "x", tmp_path / "y")
        assert_same_table(client.compute(qd.coloc(xs, ys, labels=ls, **options)).result(), want, random=True)


# One bad call, through quantsuite.coloc and quantsuite.dask.coloc, on NumPy
# and on Dask arrays: the same exception, the same message, before anything
# runs.  A case is (x, y, keywords), exception, message.
U16 = np.zeros((3, 4), np.uint16)
REFUSALS = [
    ((U16, U16, dict(thresholds=(True, 2))), TypeError, "thresholds[0] must be a real number, not bool"),
    ((U16, U16, dict(thresholds=(1, "2"))), TypeError, "thresholds[1] must be a real number, not str"),
    ((U16, U16, dict(thresholds=(1, 2, 3))), TypeError, "thresholds must be a pair of reals (T1, T2)"),
    ((U16, U16, dict(thresholds=("15 %", 1))), ValueError,
     "thresholds[0] is '15 %', not a real, 'P%' (P from 0 to 100, at most 6 decimals), 'otsu' or 'costes'"),
    ((U16, U16, dict(thresholds=(1, "otsu2"))), ValueError,
     "thresholds[1] is 'otsu2', not a real, 'P%' (P from 0 to 100, at most 6 decimals), 'otsu' or 'costes'"),
    ((U16, U16, dict(thresholds=("-5%", "150%"))), ValueError,
     "thresholds[0] is '-5%', not a real, 'P%' (P from 0 to 100, at most 6 decimals), 'otsu' or 'costes'"),
    ((U16, U16, dict(thresholds=("otsu", "150%"))), ValueError,
     "thresholds[1] is '150%', not a real, 'P%' (P from 0 to 100, at most 6 decimals), 'otsu' or 'costes'"),
    ((U16, U16, dict(thresholds="ab")), TypeError, "thresholds must be a pair of reals (T1, T2)"),
    ((U16, U16, dict(thresholds=5)), TypeError, "thresholds must be a pair of reals (T1, T2)"),
    ((U16, U16, dict(thresholds=(1, float("nan")))), ValueError, "thresholds must be finite"),
    ((U16, U16, dict(thresholds=(-math.inf, 1))), ValueError, "thresholds must be finite"),
    ((U16, U16, dict(thresholds=(10 ** 400, 1))), OverflowError, "thresholds[0] is beyond the range of a double"),
    ((U16, U16, dict(randomize=2 ** 32)), ValueError, "randomize must be at most 4294967295, not 4294967296"),
    ((U16, U16, dict(randomize=2 ** 64 - 1)), ValueError,
     "randomize must be at most 4294967295, not 18446744073709551615"),
    ((U16, U16, dict(randomize=2 ** 64)), OverflowError,
     "randomize is 18446744073709551616, beyond the limit of 18446744073709551615"),
    ((U16, U16, dict(randomize=-1)), ValueError, "randomize must be at least 0, not -1"),
    ((U16, U16, dict(randomize=2.0)), TypeError, "randomize must be an integer, not float"),
    ((U16, U16, dict(randomize=np.bool_(True))), TypeError, "randomize must be an integer, not bool_"),
    ((U16, U16, dict(block=0)), ValueError, "block must be at least 1, not 0"),
    ((U16, U16, dict(block="3")), TypeError, "block must be an integer, not str"),
    ((U16, U16, dict(seed=-1)), ValueError, "seed must be at least 0, not -1"),
    ((U16, U16, dict(seed=2 ** 64)), OverflowError,
     "seed is 18446744073709551616, beyond the limit of 18446744073709551615"),
    # The samples: the eight kinds alone.
    ((U16.astype(np.int64), U16, {}), TypeError, "x has dtype int64; samples are uint8, uint16, int8, int16, int32, uint32, float32 or float64"),
    ((U16, U16.astype(np.float16), {}), TypeError, "y has dtype float16; samples are uint8, uint16, int8, int16, int32, uint32, float32 or float64"),
    ((U16.astype(complex), U16, {}), TypeError, "x has dtype complex128; samples are uint8, uint16, int8, int16, int32, uint32, float32 or float64"),
    ((U16.astype(bool), U16, {}), TypeError, "x has dtype bool; samples are uint8, uint16, int8, int16, int32, uint32, float32 or float64"),
    ((U16.astype(object), U16, {}), TypeError, "x has dtype object; samples are uint8, uint16, int8, int16, int32, uint32, float32 or float64"),
    ((U16, U16.astype("U3"), {}), TypeError, "y has dtype <U3; samples are uint8, uint16, int8, int16, int32, uint32, float32 or float64"),
    (([[1, 2], [3]], U16, {}), TypeError, "x must be an array of samples"),
    ((U16, U16[:2], {}), ValueError, "image size not match."),
    ((U16, U16, dict(labels=U16.astype(np.float64))), TypeError,
     "labels has dtype float64; an integer dtype is needed"),
    ((U16, U16, dict(labels=U16.astype(bool))), TypeError, "labels has dtype bool; an integer dtype is needed"),
    ((U16, U16, dict(labels=U16.T.astype(np.int32))), ValueError, "image size not match."),
    # Masks first, then the options, then the arrays.
    ((np.ma.masked_less(U16, 1), U16, dict(thresholds=(True, 2))), TypeError,
     "x is a masked array; its mask would be ignored (pass x.filled(...) or x.data)"),
    ((U16, U16, dict(labels=np.ma.masked_less(U16, 1))), TypeError,
     "labels is a masked array; its mask would be ignored (pass labels.filled(...) or labels.data)"),
    ((U16.astype(float), U16, dict(block=0)), ValueError, "block must be at least 1, not 0"),
    ((U16.astype(complex), U16[:1], {}), TypeError, "x has dtype complex128; samples are uint8, uint16, int8, int16, int32, uint32, float32 or float64"),
]


def lazy(value):
    return da.from_array(value, chunks=2) if type(value) is np.ndarray else value


@pytest.mark.parametrize("case, error, text", REFUSALS, ids=[c[2] for c in REFUSALS])
def test_one_check_for_both_entry_points(case, error, text):
    x, y, options = case
    lazy_options = {k: lazy(v) for k, v in options.items()}
    for call in (lambda: qs.coloc(x, y, **options), lambda: qd.coloc(x, y, **options),
                 lambda: qd.coloc(lazy(x), lazy(y), **lazy_options)):
        with pytest.raises(error) as caught:
            call()
        assert type(caught.value) is error and str(caught.value) == text


def test_dask_refuses_masked_chunks_and_a_bad_split():
    x = da.from_array(U16, chunks=2)
    masked = da.ma.masked_less(x, 1)
    for call, name in [(lambda: qd.coloc(masked, x), "x"), (lambda: qd.coloc(x, masked), "y"),
                       (lambda: qd.coloc(x, x, labels=masked.astype(np.int32)), "labels"),
                       (lambda: qd.joint_histogram(x, masked, (0, 1, 1), (0, 1, 1)), "y")]:
        with pytest.raises(TypeError) as caught:
            call()
        assert str(caught.value) == (f"{name} is a Dask array of masked chunks; their masks would be ignored "
                                     f"(pass dask.array.ma.filled({name}, ...))")
    unknown = x[x > 0]
    with pytest.raises(ValueError) as caught:
        qd.coloc(unknown, unknown)
    assert str(caught.value) == "x has chunks of unknown size (call x.compute_chunk_sizes() first)"
    for every, error in [(1, ValueError), (True, TypeError), (2 ** 31, OverflowError)]:
        with pytest.raises(error, match="split_every"):
            qd.coloc(x, x, split_every=every)


@pytest.mark.parametrize("thresholds", [("otsu", "15%"), ("costes", "otsu"), (100, "costes")])
def test_dask_thresholds_per_channel(thresholds):
    x, y = correlated(4, (60, 50), 4000)
    x, y = x.astype(np.uint16), y.astype(np.uint16)
    labels = np.random.default_rng(2).integers(0, 4, x.shape).astype(np.int32)
    want = qs.coloc(x, y, labels=labels, thresholds=thresholds)
    got = qd.coloc(da.from_array(x, chunks=17), da.from_array(y, chunks=23), labels=da.from_array(labels, chunks=17),
                   thresholds=thresholds).compute()
    assert_same_table(got, want)
    want = qs.coloc(x, y, thresholds=thresholds, randomize=3)
    got = qd.coloc(da.from_array(x, chunks=17), da.from_array(y, chunks=23), thresholds=thresholds, randomize=3)
    assert_same_table(got.compute(), want, random=True)
