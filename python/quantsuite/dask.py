"""The suite's kernels on Dask arrays.

    joint_histogram(x, y, x_bins, y_bins)   one partial histogram per block
                                            pair, summed by a tree reduction
    stack(directory)                        a slice directory, one slice per
                                            chunk, as stackcount reads it

Every block is counted, read or filled on the workers by the same code as the
programs, so the results equal theirs exactly.
"""

import dask.array as da
import numpy as np

from . import _core

__all__ = ["joint_histogram", "stack"]


def _partial_histogram(x, y, x_bins, y_bins):
    counts = _core.joint_histogram(x, y, x_bins, y_bins)
    return counts.reshape((1,) * x.ndim + counts.shape)


def joint_histogram(x, y, x_bins, y_bins, split_every=8):
    """The joint histogram of two Dask (or NumPy) arrays of one shape, as a
    lazy uint64 Dask array of shape (y_count, x_count) in one chunk.

    Each pair of blocks is counted on a worker by quantsuite.joint_histogram;
    the partial histograms are summed split_every at a time.  y is rechunked
    to x's chunks when they differ.  Errors are those of
    quantsuite.joint_histogram, raised here before anything is computed.
    """
    x = da.asarray(x)
    y = da.asarray(y)
    _core._check_joint_histogram(x.dtype, y.dtype, x.shape == y.shape, x_bins, y_bins)
    x_bins, y_bins = tuple(x_bins), tuple(y_bins)
    if x.ndim == 0:
        x, y = x.reshape(1), y.reshape(1)
    if y.chunks != x.chunks:
        y = y.rechunk(x.chunks)
    blocks = tuple(range(x.ndim))
    rows, columns = x.ndim, x.ndim + 1
    partials = da.blockwise(
        _partial_histogram, blocks + (rows, columns),
        x, blocks, y, blocks,
        x_bins=x_bins, y_bins=y_bins,
        new_axes={rows: int(y_bins[2]), columns: int(x_bins[2])},
        adjust_chunks={axis: 1 for axis in blocks},
        dtype=np.uint64,
        meta=np.empty((0,) * (x.ndim + 2), np.uint64))
    return partials.sum(axis=blocks, dtype=np.uint64, split_every=split_every)


def _read_frames(paths, width, height):
    return np.stack([_core._read_slice(path, width, height) for path in paths])


def stack(directory):
    """A slice directory as a lazy uint16 Dask array (slices, height, width):
    the slices in stackcount's order, each in the top left corner of a frame
    of the largest width and height, the rest zeros, one slice per chunk.

    The headers are read now (a bad one raises TiffError); the pixels are
    read on the workers, which must see the directory under the same path.
    """
    paths, width, height = _core._slice_series(directory)
    names = da.from_array(np.array(paths, dtype=object), chunks=1)
    return da.map_blocks(
        _read_frames, names, width, height,
        new_axis=[1, 2],
        chunks=((1,) * len(paths), (height,), (width,)),
        dtype=np.uint16,
        meta=np.empty((0, 0, 0), np.uint16))
