"""seed_map against seedmap and fit_markers against fidaudit, on the same
points and markers written as their files."""

import math
import warnings

import numpy as np
import pytest

import quantsuite as qs


def point_file(path, xy, labels):
    """One "x y label" line per point, each coordinate exactly as given."""
    path.write_text("".join(f"{float(x)!r} {float(y)!r} {int(k)}\n" for (x, y), k in zip(xy, labels)))
    return path


def random_seeds(seed, n, width, height):
    rng = np.random.default_rng(seed)
    xy = np.column_stack([rng.uniform(-5, width + 5, n), rng.uniform(-5, height + 5, n)])
    return xy, rng.integers(0, 1000, n)


inf, nan = math.inf, math.nan
SEED_CASES = [
    # name, width, height, seeds, labels, boundary points and labels (or None)
    ("random seeds", 37, 23, *random_seeds(1, 60, 37, 23), None),
    ("a tie goes to the later seed", 3, 1, [(0, 0), (2, 0)], [1, 2], None),
    ("extended precision decides", 3, 1, [(1.7, 0), (0.3, 0)], [5, 6], None),
    ("whole-number grid ties", 9, 9, [(x, y) for x in range(0, 9, 2) for y in range(0, 9, 2)], range(25), None),
    ("not a number never wins", 4, 3, [(nan, 1), (1, 1), (3, 2)], [1, 2, 3], None),
    ("last seed not a number labels all", 4, 3, [(1, 1), (3, 2), (0, nan)], [1, 2, 3], None),
    ("infinite seeds lose to finite", 4, 3, [(inf, 0), (2, 1), (-inf, 5)], [1, 2, 3], None),
    ("all infinite: the last wins", 4, 3, [(inf, 0), (-inf, 1)], [1, 2], None),
    ("far outside the map", 6, 4, [(1e6, -1e6), (-3e5, 2e5)], [1, 2], None),
    ("boundary points, the first outside ends them", 6, 4, [(1, 1)], [1],
     ([(-1.2, 0), (5.49, 3.4), (2, 2), (2, 2), (6, 0), (0, 3)], [7, 8, 9, 10, 11, 12])),
]


@pytest.mark.parametrize("name, width, height, xy, labels, boundary", SEED_CASES, ids=[c[0] for c in SEED_CASES])
def test_equals_seedmap(tmp_path, seedmap, name, width, height, xy, labels, boundary):
    xy, labels = np.array(xy, dtype=float), list(labels)
    args = [width, height, point_file(tmp_path / "seeds.txt", xy, labels)]
    kw = {}
    if boundary:
        args.append(point_file(tmp_path / "boundary.txt", *boundary))
        kw = dict(boundary=np.array(boundary[0], float), boundary_labels=boundary[1])
    got = qs.seed_map(width, height, xy, labels, **kw)
    assert got.dtype == np.int32 and got.shape == (height, width)
    np.testing.assert_array_equal(got, seedmap.raster(*args))


def test_tiles_equal_the_slices_of_the_whole_map():
    xy, labels = random_seeds(2, 300, 70, 50)
    whole = qs.seed_map(70, 50, xy, labels)
    for col0, row0, width, height in [(0, 0, 70, 50), (13, 7, 20, 11), (69, 49, 1, 1), (40, 0, 30, 50)]:
        np.testing.assert_array_equal(qs.seed_map(width, height, xy, labels, origin=(col0, row0)),
                                      whole[row0:row0 + height, col0:col0 + width])


SEED_REFUSALS = [
    ((0, 3, [(0, 0)], [1]), {}, ValueError, "bad map size."),
    ((3, -1, [(0, 0)], [1]), {}, ValueError, "bad map size."),
    ((3, 3, np.zeros((0, 2)), []), {}, ValueError, "no Voronoi point."),
    ((3, 3, [(0, 0, 0)], [1]), {}, ValueError, "seeds must be an (N, 2) array of x, y"),
    ((3, 3, [(0, 0)], [1, 2]), {}, ValueError, "labels must be one label per point (1)"),
    ((3, 3, [(0, 0)], [1]), dict(boundary=[(0, 0)]), TypeError, "boundary and boundary_labels go together"),
    ((3, 3, [(0, 0)], [1]), dict(boundary=[(0, 0)], boundary_labels=[1], origin=(1, 0)), ValueError,
     "boundary points are set on a whole map"),
    ((3, 3, [(0, 0)], [1]), dict(origin=(2 ** 31 - 2, 0)), ValueError, "bad map size."),
    ((3, 3, [(0, 0)], [1]), dict(origin=(0,)), TypeError, "origin must be a pair of integers"),
]


@pytest.mark.parametrize("args, kw, error, text", SEED_REFUSALS)
def test_seed_map_refusals(args, kw, error, text):
    with pytest.raises(error) as caught:
        qs.seed_map(*args, **kw)
    assert str(caught.value).startswith(text)


def markers(seed, n):
    """Marker pairs related by a turn, a shift and some noise."""
    rng = np.random.default_rng(seed)
    hvd = rng.uniform(0, 200, (n, 3)).round(1)
    a, b, c = rng.uniform(-math.pi, math.pi, 3)
    turn = np.array([[math.cos(a), -math.sin(a), 0], [math.sin(a), math.cos(a), 0], [0, 0, 1]]) @ \
        np.array([[1, 0, 0], [0, math.cos(b), -math.sin(b)], [0, math.sin(b), math.cos(b)]]) @ \
        np.array([[math.cos(c), 0, math.sin(c)], [0, 1, 0], [-math.sin(c), 0, math.cos(c)]])
    xyz = (hvd @ turn.T * 0.8 + [10, -4, 7] + rng.normal(0, 0.3, (n, 3))).round(3)
    return xyz, hvd


def printed(fit):
    """The fit as fidaudit prints it."""
    a, m, t = fit.angles, fit.matrix, fit.translation
    return ("%g\t%g\t%g\n" % tuple(a) + "".join("%f\t%f\t%f\n" % tuple(row) for row in m) +
            "%g\t%g\t%g\n" % tuple(t) + "%f\n" % fit.rms)


@pytest.mark.parametrize("units", [(1.25,), (1.0, 1.5, 1.25, 2.0), (0.5, 0.6, 0.7, 1.0, 1.1, 1.2)])
def test_fit_equals_fidaudit(tmp_path, fidaudit, units):
    xyz, hvd = markers(len(units), 25)
    path = tmp_path / "markers.txt"
    path.write_text("x y z h v d\n" + "".join(" ".join(map(repr, map(float, [*p, *q]))) + "\n"
                                            for p, q in zip(xyz, hvd)))
    done = fidaudit.run(*units, path, "-")
    assert done.returncode == 0 and done.stderr == ""
    fit = qs.fit_markers(xyz, hvd, units)
    assert done.stdout.startswith(printed(fit))
    distances = [line.split("\t")[2] for line in done.stdout[len(printed(fit)):].splitlines()]
    assert distances == ["%f" % r for r in fit.residuals]


def test_fit_warning_is_fidaudits(tmp_path, fidaudit):
    xyz, hvd = markers(5, 6)
    path = tmp_path / "m.txt"
    path.write_text("".join(" ".join(map(repr, map(float, [*p, *q]))) + "\n" for p, q in zip(xyz, hvd)))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fit = qs.fit_markers(xyz, hvd, (0.5,))
    done = fidaudit.run(0.5, path)
    assert [str(w.message) + "\n" for w in caught] == [done.stderr]
    assert done.stdout == printed(fit)


@pytest.mark.parametrize("args, error, text", [
    ((np.zeros((4, 3)), np.zeros((4, 3)), (1e-10, 1, 1, 1)), ValueError, "too small unit."),
    ((np.zeros((4, 3)), np.zeros((4, 3)), (1, 1, float("nan"), 1, 1, 1)), ValueError, "too small unit."),
    ((np.zeros((3, 3)), np.zeros((3, 3)), (1,)), ValueError, "too few markers."),
    ((np.zeros((4, 3)), np.zeros((4, 3)), (1, 2)), ValueError, "units must hold 1, 4 or 6 unit sizes"),
    ((np.zeros((4, 3)), np.zeros((5, 3)), (1,)), ValueError, "xyz and hvd must be (N, 3) arrays of one length"),
    ((np.zeros((4, 2)), np.zeros((4, 2)), (1,)), ValueError, "xyz and hvd must be (N, 3) arrays of one length"),
])
def test_fit_refusals(args, error, text):
    with pytest.raises(error) as caught:
        qs.fit_markers(*args)
    assert str(caught.value) == text
