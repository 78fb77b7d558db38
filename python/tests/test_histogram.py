"""joint_histogram and bin_index against jointcount on the same pixels."""

import threading

import numpy as np
import pytest

import quantsuite as qs
from conftest import random_image, write_tiff

# (x bins, y bins): whole steps, fractional steps whose edges only extended
# precision gets right, bases above and below 0, bins past the largest value.
AXES = [
    ((0, 1, 256), (0, 1, 256)),
    ((0, 1.1, 40), (3, 7, 9)),
    ((-5.5, 2.9, 30), (100.25, 1.3, 17)),
    ((0, 4096, 16), (0, 1e9, 2)),
]


@pytest.mark.parametrize("bits", [8, 16])
@pytest.mark.parametrize("x_bins, y_bins", AXES)
def test_equals_jointcount(tmp_path, jointcount, bits, x_bins, y_bins):
    dtype = np.uint8 if bits == 8 else np.uint16
    top = 255 if bits == 8 else 300
    x = random_image(1, (23, 37), top, dtype)
    y = random_image(2, (23, 37), top, dtype)
    xf = write_tiff(tmp_path / "x.tif", x, bits=bits)
    yf = write_tiff(tmp_path / "y.tif", y, bits=bits)
    expected = jointcount.raster(xf, *x_bins, yf, *y_bins)
    counts = qs.joint_histogram(x, y, x_bins, y_bins)
    assert counts.dtype == np.uint64 and counts.shape == (y_bins[2], x_bins[2])
    np.testing.assert_array_equal(counts, expected)


def layouts(a):
    """The same samples in C order, through views and copies of other layouts."""
    yield "3-d", a.reshape(3, 4, -1)
    yield "fortran", np.asfortranarray(a)
    yield "transposed twice", np.ascontiguousarray(a.T).T
    yield "reversed twice", a[::-1, ::-1].copy()[::-1, ::-1]
    yield "every other column", np.repeat(a, 2, axis=1)[:, ::2]
    yield "byte-swapped", a.astype(a.dtype.newbyteorder(">"))
    misaligned = np.zeros(a.nbytes + 1, np.uint8)[1:].view(a.dtype).reshape(a.shape)
    misaligned[...] = a
    yield "misaligned", misaligned
    yield "broadcast", np.broadcast_to(a[:1], a.shape)


def test_any_layout_counts_as_its_contiguous_copy():
    x = random_image(3, (12, 50), 999)
    y = random_image(4, (12, 50), 999)
    bins = (0, 7.5, 140)
    for x_name, xv in layouts(x):
        for y_name, yv in layouts(y):
            if xv.shape != yv.shape:
                continue
            expected = qs.joint_histogram(np.ascontiguousarray(xv).astype(np.uint16),
                                          np.ascontiguousarray(yv).astype(np.uint16), bins, bins)
            np.testing.assert_array_equal(qs.joint_histogram(xv, yv, bins, bins), expected,
                                          err_msg=f"{x_name} with {y_name}")
    # uint8 samples through the same table
    np.testing.assert_array_equal(qs.joint_histogram(x.astype(np.uint8)[:, ::3], (y // 4).astype(np.uint8)[:, ::3], bins, bins),
                                  qs.joint_histogram(x.astype(np.uint8)[:, ::3].astype(np.uint16),
                                                     (y // 4).astype(np.uint8)[:, ::3].astype(np.uint16), bins, bins))


def test_empty_and_scalar_arrays():
    empty = np.zeros((0, 5), np.uint16)
    assert not qs.joint_histogram(empty, empty, (0, 1, 3), (0, 1, 2)).any()
    one = qs.joint_histogram(np.uint16(2), np.uint8(1), (0, 1, 3), (0, 1, 2))
    np.testing.assert_array_equal(one, [[0, 0, 0], [0, 0, 1]])


def test_out_adds_and_is_returned():
    x = random_image(5, (40, 40), 50)
    y = random_image(6, (40, 40), 50)
    once = qs.joint_histogram(x, y, (0, 5, 11), (0, 5, 11))
    out = np.zeros((11, 11), np.uint64)
    assert qs.joint_histogram(x, y, (0, 5, 11), (0, 5, 11), out=out) is out
    qs.joint_histogram(x, y, (0, 5, 11), (0, 5, 11), out=out)
    np.testing.assert_array_equal(out, 2 * once)


def test_large_images_count_right_and_two_threads_at_once():
    """Large enough that each call also splits its own work; two Python
    threads count at once with the interpreter lock released."""
    pairs = [(random_image(s, (2048, 2100), 3999), random_image(s + 1, (2048, 2100), 3999)) for s in (7, 9)]
    bins = (0, 16, 250)
    expected = []
    for x, y in pairs:
        keys = (y // 16).astype(np.int64) * 250 + x // 16
        expected.append(np.bincount(keys.ravel(), minlength=250 * 250).reshape(250, 250))
    results = [None, None]

    def count(k):
        results[k] = qs.joint_histogram(*pairs[k], bins, bins)

    threads = [threading.Thread(target=count, args=(k,)) for k in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for result, want in zip(results, expected):
        np.testing.assert_array_equal(result, want)


GOOD = np.zeros((2, 3), np.uint16)
REFUSALS = [
    # arguments, exception, text (the programs' own where they have one)
    ((GOOD.astype(np.int64), GOOD, (0, 1, 1), (0, 1, 1)), TypeError, "x has dtype int64"),
    ((GOOD, GOOD.astype(np.float16), (0, 1, 1), (0, 1, 1)), TypeError, "y has dtype float16"),
    ((GOOD, [[0, 0, 0], [0, 0, 0]], (0, 1, 1), (0, 1, 1)), TypeError, "y has dtype int64"),
    ((GOOD, GOOD.astype(bool), (0, 1, 1), (0, 1, 1)), TypeError, "y has dtype bool"),
    ((GOOD, GOOD, (0, 1), (0, 1, 1)), TypeError, "x_bins must be a (base, step, count) sequence"),
    ((GOOD, GOOD, (0, 1, 1), "abc"), TypeError, "y_bins must be a (base, step, count) sequence"),
    ((GOOD, GOOD, (0, 1, 1.5), (0, 1, 1)), TypeError, "x_bins count must be an integer, not float"),
    ((GOOD, GOOD.T, (0, 0.5, 1), (0, 1, 1)), ValueError, "image size not match."),
    ((GOOD, GOOD[None], (0, 1, 1), (0, 1, 1)), ValueError, "image size not match."),
    ((GOOD, GOOD, (0, 0.99, 1), (0, 1, 1)), ValueError, "bad pixel value step."),
    ((GOOD, GOOD, (0, 1, 0), (0, float("nan"), 1)), ValueError, "bad pixel value step."),
    ((GOOD, GOOD, (0, 1, 0), (0, 1, 1)), ValueError, "bad number of pixels."),
    ((GOOD, GOOD, (0, 1, 1), (0, 1, -2**70)), ValueError, "bad number of pixels."),
    ((GOOD, GOOD, (0, 1, 2**31 - 1), (0, 1, 2**31 - 1)), MemoryError, "memory allocation error."),
]


@pytest.mark.parametrize("args, error, text", REFUSALS)
def test_refusals(args, error, text):
    with pytest.raises(error) as caught:
        qs.joint_histogram(*args)
    assert str(caught.value).startswith(text)


def test_refusals_match_jointcount(tmp_path, jointcount):
    """The same texts, in the same order of testing, as the program."""
    a = write_tiff(tmp_path / "a.tif", GOOD)
    b = write_tiff(tmp_path / "b.tif", GOOD.T)
    for args in [(a, 0, 0.5, 1, b, 0, 1, 1), (a, 0, 0.5, 1, a, 0, 1, 0), (a, 0, 1, 0, a, 0, 0, 1)]:
        x_bins, y_bins = args[1:4], args[5:8]
        y = GOOD.T if args[4] == b else GOOD
        with pytest.raises(ValueError) as caught:
            qs.joint_histogram(GOOD, y, x_bins, y_bins)
        assert str(caught.value) == jointcount.failure(*args)


OUT_REFUSALS = [
    (np.zeros((2, 3), np.int64), TypeError, "out has dtype int64"),
    (np.zeros((2, 3), ">u8"), TypeError, "out has dtype >u8"),
    (np.zeros((3, 2), np.uint64), ValueError, "out has shape (3, 2); the bins need (2, 3)"),
    (np.zeros((2, 6), np.uint64)[:, ::2], ValueError, "out must be a writeable C-contiguous array"),
    (np.zeros((2, 3), np.uint64, order="F"), ValueError, "out must be a writeable C-contiguous array"),
    (np.broadcast_to(np.zeros(3, np.uint64), (2, 3)), ValueError, "out must be a writeable C-contiguous array"),
    ([[0, 0, 0], [0, 0, 0]], TypeError, "out must be a NumPy array"),
]


@pytest.mark.parametrize("out, error, text", OUT_REFUSALS)
def test_out_refusals(out, error, text):
    with pytest.raises(error) as caught:
        qs.joint_histogram(GOOD, GOOD, (0, 1, 3), (0, 1, 2), out=out)
    assert str(caught.value).startswith(text)


def test_bin_index_is_jointcounts_rule(tmp_path, jointcount):
    """Every 16-bit value, binned alone, against jointcount's X bins with
    one Y bin that takes everything."""
    values = np.arange(65536, dtype=np.uint16).reshape(256, 256)
    zeros = np.zeros_like(values)
    xf = write_tiff(tmp_path / "v.tif", values, bits=16)
    yf = write_tiff(tmp_path / "z.tif", zeros, bits=16)
    for base, step, count in [(0, 1.1, 60000), (-3, 2.7, 100), (7.25, 1, 9)]:
        bins = qs.bin_index(values, base, step, count)
        assert bins.dtype == np.int64 and bins.shape == values.shape
        per_bin = np.bincount(bins[bins >= 0], minlength=count)
        np.testing.assert_array_equal(per_bin, jointcount.raster(xf, base, step, count, yf, 0, 1, 1)[0])
        few = values.ravel()[::997]  # the one-by-one path for small arrays
        np.testing.assert_array_equal(qs.bin_index(few, base, step, count), bins.ravel()[::997])
    assert qs.bin_index(np.uint16(11), 0, 1.1, 100) == 9


@pytest.mark.parametrize("args, error, text", [
    ((np.zeros(3, np.int64), 0, 1, 1), TypeError, "values has dtype int64"),
    ((np.zeros(3, np.uint8), 0, 0, 1), ValueError, "bad pixel value step."),
    ((np.zeros(3, np.uint8), 0, 1, 0), ValueError, "bad number of pixels."),
])
def test_bin_index_refusals(args, error, text):
    with pytest.raises(error) as caught:
        qs.bin_index(*args)
    assert str(caught.value).startswith(text)
