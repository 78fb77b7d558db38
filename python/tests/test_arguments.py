"""Every public function's arguments under one set of rules: integers are
integers (NumPy integer scalars too, never bools or strings), reals are
reals, nothing is clamped, masked arrays are refused; each refusal names
the argument.  The table holds the cases users met, one row each."""

import math

import dask.array as da
import numpy as np
import pytest

import quantsuite as qs
import quantsuite.dask as qd

U16 = np.zeros((2, 3), np.uint16)
XY = [(0.0, 0.0)]
MARKERS = np.zeros((4, 3))
LAZY = da.zeros((4, 4), dtype=np.uint16, chunks=2)
BIG = 2 ** 40

jh, bi, sm, fm = qs.joint_histogram, qs.bin_index, qs.seed_map, qs.fit_markers
djh, dsm = qd.joint_histogram, qd.seed_map

BAD = [
    # call, positional arguments, keywords, exception, fragment of its text
    (qs.coloc, (U16, U16), {"randomize": True}, TypeError, "randomize must be an integer, not bool"),
    (qs.coloc, (U16, U16), {"randomize": -1}, ValueError, "randomize must be at least 0, not -1"),
    (qs.coloc, (U16, U16), {"block": 0}, ValueError, "block must be at least 1, not 0"),
    (qs.coloc, (U16, U16), {"seed": 2 ** 64}, OverflowError, "seed is 18446744073709551616, beyond the limit of "
                                                              "18446744073709551615"),
    (qs.coloc, (U16, U16), {"thresholds": (1, "2")}, TypeError, "thresholds[1] must be a real number, not str"),
    (qs.coloc, (np.ma.masked_array(U16), U16), {}, TypeError, "x is a masked array"),
    # integers
    (bi, (U16, 0, 1, True), {}, TypeError, "bins count must be an integer, not bool"),
    (bi, (U16, 0, 1, np.bool_(True)), {}, TypeError, "bins count must be an integer, not bool_"),
    (bi, (U16, 0, 1, "4"), {}, TypeError, "bins count must be an integer, not str"),
    (bi, (U16, 0, 1, 4.0), {}, TypeError, "bins count must be an integer, not float"),
    (bi, (U16, 0, 1, 2 ** 63), {}, OverflowError, "bins count is 9223372036854775808, beyond the limit of "
                                                  "9223372036854775807"),
    (jh, (U16, U16, (0, 1, True), (0, 1, 1)), {}, TypeError, "x_bins count must be an integer, not bool"),
    (jh, (U16, U16, (0, 1, 1), (0, 1, 2 ** 31)), {}, OverflowError, "y_bins count is 2147483648, beyond the limit "
                                                                    "of 2147483647"),
    (sm, (BIG, 1, XY, [1]), {}, OverflowError, "width is 1099511627776, beyond the limit of 2147483647"),
    (sm, (3.0, 1, XY, [1]), {}, TypeError, "width must be an integer, not float"),
    (sm, (3, "1", XY, [1]), {}, TypeError, "height must be an integer, not str"),
    (sm, (3, 1, XY, [1]), dict(origin=(0, False)), TypeError, "origin[1] must be an integer, not bool"),
    (sm, (3, 1, XY, [1]), dict(origin=(-2 ** 31 - 1, 0)), OverflowError, "origin[0] is -2147483649"),
    (dsm, (1.5, 3, XY, [1]), {}, TypeError, "width must be an integer, not float"),
    (dsm, (3, 3, XY, [1]), dict(chunks=0), ValueError, "chunks[0] must be at least 1, not 0"),
    (dsm, (3, 3, XY, [1]), dict(chunks=(2, -1)), ValueError, "chunks[1] must be at least 1, not -1"),
    (dsm, (3, 3, XY, [1]), dict(chunks=((1, 1), (3,))), ValueError, "chunks[0] sums to 2, not the map's 3"),
    (dsm, (100000, 100000, XY, [1]), dict(chunks=1), ValueError, "at most 1000000"),
    (dsm, (2 ** 31 - 1, 1, XY, [1]), dict(chunks=1), ValueError, "at most 1000000 tiles"),
    (dsm, (3, 3, XY, [1]), dict(chunks="auto"), TypeError, "chunks must be a tile size"),
    (djh, (LAZY, LAZY, (0, 1, 4), (0, 1, 4)), dict(split_every=1), ValueError, "split_every must be at least 2"),
    (djh, (LAZY, LAZY, (0, 1, 4), (0, 1, 4)), dict(split_every=0), ValueError, "split_every must be at least 2"),
    (djh, (LAZY, LAZY, (0, 1, 4), (0, 1, 4)), dict(split_every=-1), ValueError, "split_every must be at least 2"),
    (djh, (LAZY, LAZY, (0, 1, 4), (0, 1, 4)), dict(split_every=2.5), TypeError, "split_every must be an integer"),
    (djh, (LAZY, LAZY, (0, 1, 2 ** 31), (0, 1, 4)), {}, OverflowError, "x_bins count is 2147483648"),
    # reals
    (bi, (U16, "0", 1, 4), {}, TypeError, "bins base must be a real number, not str"),
    (jh, (U16, U16, ("0", "1", 16), (0, 1, 1)), {}, TypeError, "x_bins base must be a real number, not str"),
    (jh, (U16, U16, (0, 1, 1), (0, 1j, 1)), {}, TypeError, "y_bins step must be a real number, not complex"),
    (jh, (U16, U16, (0, False, 1), (0, 1, 1)), {}, TypeError, "x_bins step must be a real number, not bool"),
    (jh, (U16, U16, (10 ** 400, 1, 1), (0, 1, 1)), {}, OverflowError, "x_bins base is beyond the range of a double"),
    (jh, (U16, U16, {0: 0, 1: 1, 2: 2}, (0, 1, 1)), {}, TypeError, "x_bins must be a (base, step, count) sequence"),
    (fm, (MARKERS, MARKERS, ("1",)), {}, TypeError, "units[0] must be a real number, not str"),
    (fm, (MARKERS, MARKERS, 1.0), {}, TypeError, "units must be a sequence of real numbers"),
    # arrays of numbers, and what pybind once reported as its internal error
    (sm, (10, 10, [["a", "b"]], [1]), {}, TypeError, "seeds must hold real numbers, not <U1"),
    (sm, (10, 10, [[1, 2]], None), {}, TypeError, "labels must hold integers, not NoneType"),
    (sm, (10, 10, [[1, 2]], ["1"]), {}, TypeError, "labels must hold integers, not <U1"),
    (sm, (10, 10, [[1, 2], [3]], [1, 2]), {}, ValueError, "seeds: setting an array element with a sequence"),
    (fm, ([["a", "b", "c"]] * 4, MARKERS, (1.0,)), {}, TypeError, "xyz must hold real numbers, not <U1"),
    (fm, (MARKERS, [[True] * 3] * 4, (1.0,)), {}, TypeError, "hvd must hold real numbers, not bool"),
    (dsm, (10, 10, [["a", "b"]], [1]), {}, TypeError, "seeds must hold real numbers, not <U1"),
    # labels: an array has no end-of-list marker
    (sm, (3, 1, [(0, 0), (1, 0), (2, 0)], [1, -1, 3]), {}, ValueError, "labels[1] is -1: a label is a whole number "
                                                                       "from 0 to 2147483647"),
    (sm, (3, 1, [(0, 0), (1, 0)], [1.0, math.nan]), {}, ValueError, "labels[1] is nan"),
    (sm, (3, 1, [(0, 0), (1, 0)], [1.5, 2]), {}, ValueError, "labels[0] is 1.5"),
    (sm, (3, 1, [(0, 0), (1, 0)], np.array([1, 2 ** 63], np.uint64)), {}, ValueError, "labels[1] is 9223372036854775808"),
    (sm, (3, 1, XY, [2 ** 31]), {}, ValueError, "labels[0] is 2147483648"),
    (sm, (3, 1, XY, [1]), dict(boundary=XY, boundary_labels=[-3]), ValueError, "boundary_labels[0] is -3"),
    (dsm, (3, 1, [(0, 0), (1, 0)], [1, -1]), {}, ValueError, "labels[1] is -1"),
    # masks are not ignored silently
    (jh, (np.ma.masked_equal(U16, 0), U16, (0, 1, 1), (0, 1, 1)), {}, TypeError, "x is a masked array"),
    (bi, (np.ma.masked_equal(U16, 0), 0, 1, 1), {}, TypeError, "values is a masked array"),
    (jh, (U16, U16, (0, 1, 3), (0, 1, 2)), dict(out=np.ma.zeros((2, 3), np.uint64)), TypeError, "out is a masked array"),
    (sm, (3, 1, np.ma.masked_equal([[0.0, 1.0]], 0), [1]), {}, TypeError, "seeds is a masked array"),
    (sm, (3, 1, XY, np.ma.masked_equal([1], 1)), {}, TypeError, "labels is a masked array"),
    (fm, (np.ma.masked_equal(MARKERS, 0), MARKERS, (1.0,)), {}, TypeError, "xyz is a masked array"),
    (djh, (np.ma.masked_equal(U16, 0), U16, (0, 1, 1), (0, 1, 1)), {}, TypeError, "x is a masked array"),
]


@pytest.mark.parametrize("call, args, kw, error, text", BAD,
                         ids=[f"{c.__module__.split('.')[-1]}.{c.__name__}-{i}" for i, (c, *_) in enumerate(BAD)])
def test_bad_arguments(call, args, kw, error, text):
    with pytest.raises(error) as caught:
        call(*args, **kw)
    assert text in str(caught.value)


def test_numbers_are_taken_exactly():
    """What clamping once changed: counts beyond 32 bits, NumPy integer
    scalars and real scalars of every width."""
    np.testing.assert_array_equal(qs.bin_index(np.array([0, 5], np.uint16), -3e9, 1, 2 ** 40), [3000000000, 3000000005])
    np.testing.assert_array_equal(qs.bin_index(np.arange(70000, dtype=np.uint16) % 7, -3e9, 1, 2 ** 40)[:7],
                                  np.arange(7) + 3000000000)
    assert qs.bin_index(np.uint16(9), -2.0 ** 62, 1, 2 ** 63 - 1) == 2 ** 62 + 9
    assert qs.bin_index(np.uint16(9), -2.0 ** 63, 1, 2 ** 63 - 1) == -1  # beyond the last bin
    small = qs.joint_histogram(U16, U16, (np.float32(0), np.int8(1), np.uint8(2)), (np.float64(0), 1, np.int64(1)))
    np.testing.assert_array_equal(small, [[6, 0]])
    tile = qs.seed_map(np.int16(3), np.uint64(2), XY, np.array([7], np.uint32), origin=(np.int64(1), 0))
    np.testing.assert_array_equal(tile, np.full((2, 3), 7))
    np.testing.assert_array_equal(qs.seed_map(2, 1, [(0, 0), (1, 0)], [3.0, 4.0]), [[3, 4]])


def test_dask_declared_shape_is_the_kernels():
    counts = qd.joint_histogram(LAZY, LAZY, (0, 1, 2 ** 31 - 1), (0, 1, 1))
    assert counts.shape == (1, 2 ** 31 - 1)


def test_stacks_are_not_kept_after_use(tmp_path):
    """Nothing outlives a stack() array: its slice list travels with it."""
    import gc
    import weakref

    from conftest import write_tiff
    for k in range(2):
        write_tiff(tmp_path / f"s{k}.tif", np.zeros((2, 2)))
    s = qd.stack(tmp_path)
    layer = weakref.ref(s.dask.layers[s.name])
    del s
    gc.collect()
    assert layer() is None
