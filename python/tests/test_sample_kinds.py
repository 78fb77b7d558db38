"""Samples of every kind users have (int8 to uint32, float32, float64) under
the one rule: bin k holds base + k*step up to, not including,
base + (k+1)*step, decided in extended precision; not a number and values
outside the bins are left out."""

import numpy as np
import pytest

import quantsuite as qs

KINDS = [np.int8, np.int16, np.int32, np.uint32, np.float32, np.float64, ">i2", ">f4", "<f8"]
EXTENDED_IS_X87 = np.finfo(np.longdouble).nmant == 63


def rule(values, base, step, count):
    """The definition, in x87 extended precision (NumPy's longdouble here)."""
    v = np.asarray(values, np.longdouble)
    with np.errstate(invalid="ignore"):
        q = (v - np.longdouble(base)) / np.longdouble(step)
        inside = (v - np.longdouble(base) >= 0) & (q < count)
    return np.where(inside, np.floor(np.where(inside, q, 0)), -1).astype(np.int64)


@pytest.mark.parametrize("kind", KINDS)
def test_whole_values_count_as_their_uint16_selves(kind):
    rng = np.random.default_rng(3)
    top = min(np.iinfo(np.dtype(kind)).max, 65535) if np.dtype(kind).kind in "iu" else 65535
    x16 = rng.integers(0, top + 1, (300, 200)).astype(np.uint16)
    y16 = rng.integers(0, min(top, 255) + 1, (300, 200)).astype(np.uint16)
    want = qs.joint_histogram(x16, y16, (-2, 1.1, 300), (3, 7, 40))
    got = qs.joint_histogram(x16.astype(kind), y16.astype(kind)[:, ::-1][:, ::-1], (-2, 1.1, 300), (3, 7, 40))
    np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(qs.bin_index(x16.astype(kind), -2, 1.1, 300), qs.bin_index(x16, -2, 1.1, 300))


@pytest.mark.skipif(not EXTENDED_IS_X87, reason="the reference needs NumPy's longdouble to be x87 extended")
@pytest.mark.parametrize("kind", [np.int8, np.int16, np.int32, np.uint32, np.float32, np.float64])
def test_any_values_follow_the_rule(kind):
    rng = np.random.default_rng(4)
    if np.dtype(kind).kind == "f":
        with np.errstate(over="ignore"):  # 1e300 is infinite as float32
            values = np.concatenate([rng.normal(0, 50, 5000), np.arange(-30, 30) * 1.1,
                                     [np.nan, np.inf, -np.inf, -0.0, 1e300, -1e-300, 5e-324]]).astype(kind)
    else:
        info = np.iinfo(kind)
        values = np.concatenate([rng.integers(info.min, info.max, 5000, dtype=np.int64, endpoint=True),
                                 [info.min, info.max, 0, -1, 11]]).astype(kind)
    for base, step, count in [(0, 1.1, 100), (-3.3, 1, 70), (-2.0 ** 31, 2 ** 20, 4096), (0.1, 1.7, 2 ** 31 - 1)]:
        got = qs.bin_index(values, base, step, count)
        np.testing.assert_array_equal(got, rule(values, base, step, count))
        counts = qs.joint_histogram(values, values[::-1], (base, step, min(count, 512)), (0, 1, 1))
        bx, by = rule(values, base, step, min(count, 512)), rule(values[::-1], 0, 1, 1)
        keep = (bx >= 0) & (by >= 0)
        np.testing.assert_array_equal(counts[0], np.bincount(bx[keep], minlength=min(count, 512)))


@pytest.mark.skipif(not EXTENDED_IS_X87, reason="the reference needs NumPy's longdouble to be x87 extended")
@pytest.mark.parametrize("kind", [np.float32, ">f4", np.int16, np.int8])
def test_large_arrays_follow_the_rule_at_every_edge(kind):
    """Over 4 Mi positions, binned through tables of bit patterns: every
    edge of the bins and its neighbours, among values spread over them."""
    rng = np.random.default_rng(7)
    for base, step, count in [(-3.3, 1.7, 500), (0, 256, 256), (0.1, 1.001, 3000), (-200.5, 16, 40)]:
        if np.dtype(kind).kind == "f":
            edges = (base + step * np.arange(count + 1)).astype(np.float32)
            values = np.concatenate([edges, np.nextafter(edges, np.float32(-np.inf)),
                                     np.nextafter(edges, np.float32(np.inf)), [np.nan, np.inf, -np.inf, -0.0],
                                     rng.uniform(base - step, base + (count + 1) * step, 1 << 22)]).astype(kind)
        else:
            info = np.iinfo(kind)
            values = rng.integers(info.min, info.max, (1 << 22) + 5, endpoint=True).astype(kind)
        values = rng.permutation(values)
        want = rule(values, base, step, count)
        np.testing.assert_array_equal(qs.bin_index(values, base, step, count), want)
        counts = qs.joint_histogram(values, np.zeros(values.shape, np.uint8), (base, step, count), (0, 1, 1))
        np.testing.assert_array_equal(counts[0], np.bincount(want[want >= 0], minlength=count))


def test_not_a_number_is_left_out():
    x = np.array([np.nan, 0.5, 1.5, np.inf], np.float32)
    np.testing.assert_array_equal(qs.joint_histogram(x, x, (0, 1, 4), (0, 1, 4)).diagonal(), [1, 1, 0, 0])
    np.testing.assert_array_equal(qs.bin_index(x, 0, 1, 4), [-1, 0, 1, -1])


def test_large_arrays_counted_on_two_threads_alike():
    """4 Mi positions into few bins: the two-thread path of both counts."""
    rng = np.random.default_rng(5)
    x16 = rng.integers(0, 65536, (2048, 2048)).astype(np.uint16)
    y16 = rng.integers(0, 4096, (2048, 2048)).astype(np.uint16)
    want = qs.joint_histogram(x16, y16, (0.5, 300, 200), (0, 17.5, 100))
    assert int(want.sum()) > 0
    np.testing.assert_array_equal(qs.joint_histogram(x16.astype(np.float32), y16.astype(np.int32),
                                                     (0.5, 300, 200), (0, 17.5, 100)), want)


def test_large_histograms_counted_in_bands_of_rows():
    """4 Mi positions into a million cells: two threads count a half of the
    Y bins each into the one result, and out= adds it."""
    rng = np.random.default_rng(6)
    x = rng.integers(0, 65536, (2048, 2048)).astype(np.uint16)
    y = rng.integers(0, 65536, (2048, 2048)).astype(np.uint16)
    bins = (100.5, 60, 1024)
    bx, by = qs.bin_index(x, *bins), qs.bin_index(y, *bins)
    keep = (bx >= 0) & (by >= 0)
    want = np.bincount((by * 1024 + bx)[keep], minlength=1024 * 1024).reshape(1024, 1024)
    got = qs.joint_histogram(x, y, bins, bins)
    np.testing.assert_array_equal(got, want)
    np.testing.assert_array_equal(qs.joint_histogram(x, y[::-1], bins, bins, out=got.copy()),
                                  want + qs.joint_histogram(x, y[::-1], bins, bins))
