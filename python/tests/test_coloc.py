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


@pytest.fixture(scope="module")
def coloc_program():
    return program("coloc")


def program_table(coloc_program, *args):
    done = coloc_program.run(*args)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].split("\t") == COLUMNS
    rows = [line.split("\t") for line in lines[1:]]
    return {c: np.array([int(r[k]) if k < 2 else float(r[k]) for r in rows], dtype=np.int64 if k < 2 else np.float64)
            for k, c in enumerate(COLUMNS)}


def assert_same_table(got, want):
    assert list(got) == COLUMNS
    for column in COLUMNS:
        assert got[column].dtype == want[column].dtype, column
        # Bit for bit, NaN included.
        np.testing.assert_array_equal(got[column].view(np.int64), want[column].view(np.int64), err_msg=column)


def correlated(seed, shape, top):
    rng = np.random.default_rng(seed)
    x = rng.integers(0, top + 1, shape)
    y = np.clip(x // 2 + rng.integers(0, top // 2 + 1, shape), 0, top)
    return x, y


@pytest.mark.parametrize("bits, thresholds", [(8, None), (16, None), (16, (1000, 2000.5))])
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
    with pytest.raises(TypeError, match="x has dtype float64"):
        qs.coloc(x.astype(float), x)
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
    for with_labels in (False, True):
        want = qs.coloc(x, y, labels=labels if with_labels else None)
        for x_chunks, y_chunks in [((4, 60, 50), (4, 60, 50)), ((1, 60, 50), (2, 7, 50)), ((3, 11, 13), (1, 1, 50))]:
            lx, ly = da.from_array(x, chunks=x_chunks), da.from_array(y, chunks=y_chunks)
            ll = da.from_array(labels, chunks=y_chunks) if with_labels else None
            got = client.compute(qd.coloc(lx, ly, labels=ll, split_every=3)).result()
            assert_same_table(got, want)
    with pytest.raises(ValueError, match=r"^image size not match\.$"):
        qd.coloc(da.from_array(x), da.from_array(y[:, 1:]))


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
