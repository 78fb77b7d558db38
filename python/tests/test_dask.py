"""quantsuite.dask on a real two-process LocalCluster, against stackcount and
the NumPy kernel."""

import numpy as np
import pytest

import quantsuite as qs
from conftest import random_image, write_tiff

da = pytest.importorskip("dask.array")
pytest.importorskip("distributed")
qd = pytest.importorskip("quantsuite.dask")


def slice_series(root, seed, sizes, bits):
    for k, (height, width) in enumerate(sizes):
        write_tiff(root / f"s{k:02}.tif", random_image(seed + k, (height, width), 2 ** bits - 1), bits=bits)
    return root


def test_stack_histogram_equals_stackcount(tmp_path, client, stackcount):
    """Slices of mixed sizes, padded to the largest as stackcount pads them;
    8-bit X against 16-bit Y."""
    x = slice_series(tmp_path / "x", 1, [(6, 9), (8, 5), (3, 3), (8, 9)], 8)
    y = slice_series(tmp_path / "y", 9, [(8, 9), (8, 9), (2, 7), (5, 9)], 16)
    xs, ys = qd.stack(x), qd.stack(y)
    assert xs.shape == (4, 8, 9) and xs.chunks[0] == (1, 1, 1, 1) and xs.dtype == np.uint16
    frame = np.zeros((8, 9), np.uint16)
    frame[:8, :5] = qs.read_tiff(x / "s01.tif")
    np.testing.assert_array_equal(xs[1].compute(), frame)
    for x_bins, y_bins in [((0, 1, 256), (0, 4096, 16)), ((1, 2.5, 90), (0.5, 1.1, 60000))]:
        counts = client.compute(qd.joint_histogram(xs, ys, x_bins, y_bins)).result()
        np.testing.assert_array_equal(counts, stackcount.raster(x, *x_bins, y, *y_bins))
        # Whole stacks are counted a slice pair per task; parts of them
        # through the blocks of the arrays.  Both count the same.
        head = qs.joint_histogram(xs[0].compute(), ys[0].compute(), x_bins, y_bins)
        rest = client.compute(qd.joint_histogram(xs[1:], ys[1:], x_bins, y_bins)).result()
        np.testing.assert_array_equal(head + rest, counts)


def test_blocks_of_other_chunkings_count_as_the_kernel(client):
    x = random_image(3, (6, 40, 30), 500)
    y = random_image(4, (6, 40, 30), 500)
    bins = (0, 3.3, 160), (2, 5, 100)
    counts = qd.joint_histogram(da.from_array(x, chunks=(2, 15, 30)), da.from_array(y, chunks=(3, 40, 7)), *bins)
    assert counts.shape == (100, 160) and counts.dtype == np.uint64
    np.testing.assert_array_equal(client.compute(counts).result(), qs.joint_histogram(x, y, *bins))


def test_a_slice_that_fails_later_raises_stackcounts_line(tmp_path, client, stackcount):
    """Headers pass when the stack is made; the pixels fail on a worker."""
    x = slice_series(tmp_path / "x", 1, [(4, 4), (4, 4)], 8)
    y = slice_series(tmp_path / "y", 3, [(4, 4), (4, 4)], 8)
    write_tiff(x / "s01.tif", np.zeros((4, 4)), strips=[b"\0" * 7])
    counts = qd.joint_histogram(qd.stack(x), qd.stack(y), (0, 1, 1), (0, 1, 1))
    with pytest.raises(qs.TiffError) as caught:
        client.compute(counts).result()
    assert str(caught.value) == stackcount.failure(x, 0, 1, 1, y, 0, 1, 1)


U16 = da.zeros((4, 5), dtype=np.uint16, chunks=2)
REFUSALS = [
    ((U16.astype(np.int64), U16, (0, 1, 1), (0, 1, 1)), TypeError, "x has dtype int64"),
    ((U16, U16.T, (0, 0, 1), (0, 1, 1)), ValueError, "image size not match."),
    ((U16, U16, (0, 1, 1), (0, 0.5, 1)), ValueError, "bad pixel value step."),
    ((U16, U16, (0, 1, 1), (0, 1, 0)), ValueError, "bad number of pixels."),
]


@pytest.mark.parametrize("args, error, text", REFUSALS)
def test_refusals_before_anything_runs(args, error, text):
    with pytest.raises(error) as caught:
        qd.joint_histogram(*args)
    assert str(caught.value).startswith(text)


def test_stack_of_a_bad_directory(tmp_path):
    with pytest.raises(qs.TiffError, match="none : directory not open."):
        qd.stack(tmp_path / "none")


def test_seed_map_tiles_equal_the_whole_map(client):
    rng = np.random.default_rng(5)
    xy = np.column_stack([rng.uniform(0, 90, 400), rng.uniform(0, 70, 400)])
    labels = rng.integers(0, 50, 400)
    lazy = qd.seed_map(90, 70, xy, labels, chunks=(32, 25))
    assert lazy.dtype == np.int32 and lazy.chunks == ((32, 32, 6), (25, 25, 25, 15))
    # The seed list is one key of the graph, on which every tile depends.
    graph = dict(lazy.__dask_graph__())
    seed_keys = [k for k in graph if isinstance(k, str) and k.startswith("seeds-")]
    assert len(seed_keys) == 1 and sum(1 for task in graph.values() if isinstance(task, tuple) and seed_keys[0] in task) == 12
    np.testing.assert_array_equal(client.compute(lazy).result(), qs.seed_map(90, 70, xy, labels))


@pytest.mark.parametrize("args, text", [((0, 5, [(0, 0)], [1]), "bad map size."),
                                         ((5, 5, np.zeros((0, 2)), []), "no Voronoi point.")])
def test_seed_map_refusals(args, text):
    with pytest.raises(ValueError, match=text):
        qd.seed_map(*args)
