"""The suite's kernels on Dask arrays.

    joint_histogram(x, y, x_bins, y_bins)   one partial histogram per block
                                            pair, summed by a tree reduction
    stack(directory)                        a slice directory, one slice per
                                            chunk, as stackcount reads it
    seed_map(width, height, seeds, labels)  seedmap's label map, tile by tile
    coloc(x, y, labels, thresholds)         the colocalisation measures, from
                                            partial distributions merged by a
                                            tree (see dask_coloc)

Every block is counted, read or filled on the workers by the same code as the
programs, so the results equal theirs exactly.
"""

import dask
import dask.array as da
import numpy as np
from dask.blockwise import BlockwiseDepDict
from dask.blockwise import blockwise as core_blockwise
from dask.highlevelgraph import HighLevelGraph

from . import _core

__all__ = ["coloc", "joint_histogram", "seed_map", "stack"]


def _partial_histogram(x, y, x_bins, y_bins):
    counts = _core.joint_histogram(x, y, x_bins, y_bins)
    return counts.reshape((1,) * x.ndim + counts.shape)


def joint_histogram(x, y, x_bins, y_bins, split_every=8):
    """The joint histogram of two Dask (or NumPy) arrays of one shape, as a
    lazy uint64 Dask array of shape (y_count, x_count) in one chunk.

    Each pair of blocks is counted on a worker by quantsuite.joint_histogram;
    the partial histograms are summed split_every at a time.  y is rechunked
    to x's chunks when they differ.  Two whole arrays made by stack() are
    counted a slice pair per task, each task reading both slices and
    counting them in one call.  Errors are those of
    quantsuite.joint_histogram, raised here before anything is computed.
    """
    x = da.asarray(x)
    y = da.asarray(y)
    _core._check_joint_histogram(x.dtype, y.dtype, x.shape == y.shape, x_bins, y_bins)
    x_bins, y_bins = tuple(x_bins), tuple(y_bins)
    if x.name in _stacks and y.name in _stacks:
        return _tree_sum(_slice_pair_histograms(x, y, x_bins, y_bins), (int(y_bins[2]), int(x_bins[2])), split_every)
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
    return _tree_sum(partials, (int(y_bins[2]), int(x_bins[2])), split_every)


def _sum_counts(blocks):
    total = np.array(blocks[0], dtype=np.uint64).reshape(blocks[0].shape[-2:])
    for block in blocks[1:]:
        total += block.reshape(total.shape)
    return total


def _tree_sum(partials, shape, split_every):
    """The partial histograms summed split_every at a time, level by level,
    into one (y_count, x_count) chunk."""
    name = "joint-histogram-" + dask.base.tokenize(partials.name, split_every)
    keys = list(dask.core.flatten(partials.__dask_keys__()))
    layer = {}
    level = 0
    while len(keys) > split_every:
        level_name = f"{name}-level{level}"
        groups = [keys[i:i + split_every] for i in range(0, len(keys), split_every)]
        for i, group in enumerate(groups):
            layer[(level_name, i)] = (_sum_counts, group)
        keys = [(level_name, i) for i in range(len(groups))]
        level += 1
    layer[(name, 0, 0)] = (_sum_counts, keys)
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[partials])
    return da.Array(graph, name, ((shape[0],), (shape[1],)), dtype=np.uint64, meta=np.empty((0, 0), np.uint64))


# The slice lists behind the arrays stack() made, by array name.
_stacks = {}


def _task_count():
    """How many tasks a stack's slice pairs are split into: four per worker
    thread of the current cluster (so that every thread stays busy to the
    end), or 16 without one.  Fewer, larger tasks mean fewer partial
    histograms to move and add than one task per slice pair."""
    try:
        from distributed import get_client
        return max(1, 4 * sum(get_client().nthreads().values()))
    except (ImportError, ValueError):
        return 16


def _count_pairs(pairs, width, height, x_bins, y_bins):
    counts = _core._count_slice_pairs(pairs, width, height, x_bins, y_bins)
    return counts.reshape((1, 1, 1) + counts.shape)


def _slice_pair_histograms(x, y, x_bins, y_bins):
    """Two whole stacks: each task reads a group of slice pairs and counts
    them into one histogram in a single call, the slices never leaving it."""
    (x_paths, width, height), (y_paths, _, _) = _stacks[x.name], _stacks[y.name]
    pairs = list(zip(x_paths, y_paths))
    per_task = max(1, -(-len(pairs) // _task_count()))
    groups = [pairs[i:i + per_task] for i in range(0, len(pairs), per_task)]
    name = "slice-pair-histogram-" + dask.base.tokenize(x.name, y.name, x_bins, y_bins)
    layer = {(name, k, 0, 0, 0, 0): (_count_pairs, group, width, height, x_bins, y_bins)
             for k, group in enumerate(groups)}
    chunks = ((1,) * len(groups), (1,), (1,), (int(y_bins[2]),), (int(x_bins[2]),))
    return da.Array(HighLevelGraph.from_collections(name, layer, dependencies=[]), name, chunks, dtype=np.uint64,
                    meta=np.empty((0,) * 5, np.uint64))


def _read_frame(path, width, height):
    return _core._read_slice(path, width, height)[None]


def stack(directory):
    """A slice directory as a lazy uint16 Dask array (slices, height, width):
    the slices in stackcount's order, each in the top left corner of a frame
    of the largest width and height, the rest zeros, one slice per chunk.

    The headers are read now (a bad one raises TiffError); the pixels are
    read on the workers, which must see the directory under the same path.
    """
    paths, width, height = _core._slice_series(directory)
    # Each path goes into the task that reads its slice, as a blockwise
    # input, so that once the graph is optimised a single task reads a slice
    # pair and counts it.
    name = "slice-stack-" + dask.base.tokenize(paths, width, height)
    layer = core_blockwise(_read_frame, name, "kij", BlockwiseDepDict({(k,): p for k, p in enumerate(paths)}), "k",
                           width, None, height, None, new_axes={"i": 1, "j": 1}, numblocks={})
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[])
    _stacks[name] = (list(paths), width, height)
    return da.Array(graph, name, ((1,) * len(paths), (height,), (width,)), dtype=np.uint16,
                    meta=np.empty((0, 0, 0), np.uint16))


def _fill_tile(packed, col0, row0, width, height):
    return _core._fill_tile(packed, col0, row0, width, height)


def seed_map(width, height, seeds, labels, chunks=1024):
    """seedmap's label map as a lazy int32 Dask array (height, width): each
    chunk is a tile filled on its own by the fill of quantsuite.seed_map,
    equal to that part of the whole map.  The seed list is one value of the
    graph, sent to each worker once rather than with every tile.  Errors
    (bad map size, no seed) are raised here.
    """
    for size in (width, height):
        if not 0 < int(size) < 2 ** 31:
            raise ValueError("bad map size.")
    packed = _core._pack_seeds(seeds, labels)
    shape = (int(height), int(width))
    chunks = da.core.normalize_chunks(chunks, shape, dtype=np.int32)
    seed_list = dask.delayed(packed, name="seeds-" + dask.base.tokenize(packed))
    name = "seed-map-" + dask.base.tokenize(packed, chunks)
    tiles = {}
    row0 = 0
    for i, rows in enumerate(chunks[0]):
        col0 = 0
        for j, cols in enumerate(chunks[1]):
            tiles[(name, i, j)] = (_fill_tile, seed_list.key, col0, row0, cols, rows)
            col0 += cols
        row0 += rows
    graph = HighLevelGraph.from_collections(name, tiles, dependencies=[seed_list])
    return da.Array(graph, name, chunks, dtype=np.int32, meta=np.empty((0, 0), np.int32))


from .dask_coloc import coloc  # noqa: E402  (it looks up stack()'s series here)
