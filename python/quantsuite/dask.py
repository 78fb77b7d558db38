"""The suite's kernels on Dask arrays.

    joint_histogram(x, y, x_bins, y_bins)   groups of block pairs counted into
                                            one histogram each, the groups'
                                            histograms summed by a tree
    stack(directory)                        a slice directory, one slice per
                                            chunk, as stackcount reads it
    seed_map(width, height, seeds, labels)  seedmap's label map, tile by tile
    coloc(x, y, labels, thresholds, ...)    the colocalisation measures, from
                                            partial distributions merged by a
                                            tree; with randomize, the planes
                                            gathered for the significance
                                            test (see dask_coloc)
    coloc_batch(manifest, ...)              a manifest's image sets in groups,
                                            one task each (see dask_batch)

Every block is counted, read or filled on the workers by the same code as the
programs, so the results equal theirs exactly.  Arguments are converted and
checked as by the functions of quantsuite, before anything is computed.
"""

from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import dask  # type: ignore[import]
import dask.array as da  # type: ignore[import]
import numpy as np
import numpy.typing as npt
from dask.blockwise import BlockwiseDepDict  # type: ignore[import]
from dask.blockwise import blockwise as core_blockwise
from dask.highlevelgraph import HighLevelGraph, MaterializedLayer  # type: ignore[import]

from . import _args, _core
from ._dask_tasks import SLICES, cancellable, run_token, stack_of, task_count
from ._histogram import Bins, _check
from ._seeds import map_size, seed_labels
from ._tiff import Path
from ._tiff_files import tiff_info
from .dask_batch import coloc_batch
from .dask_coloc import coloc

__all__ = ["coloc", "coloc_batch", "joint_histogram", "read_tiff", "seed_map", "stack"]

# At most this many tasks in a graph that seed_map makes: a graph is built
# whole before anything runs, and each task costs the scheduler about a
# kilobyte.
MAX_TILES = 1_000_000


def _count_blocks(counters: Optional["npt.NDArray[np.uint64]"], xs: List[Any], ys: List[Any], x_bins: Any,
                  y_bins: Any, pixels: int) -> Any:
    """The next block pairs of a group counted into the group's counters
    (made by the group's first task).  The counters are the previous task's
    result, used by this task alone, so they are counted into in place
    rather than copied: one histogram per group, however many blocks.
    `pixels` is the group's size, which decides how its counters are
    laid out."""
    if counters is None:
        counters = _core._new_counters(x_bins, y_bins, pixels)
    for x, y in zip(xs, ys):
        _core._count_into(x, y, x_bins, y_bins, counters)
    return counters


def _sum_counts(blocks: List[Any], shape: Tuple[int, int]) -> "npt.NDArray[np.uint64]":
    """The sum of histograms, each of the cells of shape in order (any
    trailing spare counter left out)."""
    cells = shape[0] * shape[1]
    total = np.array(np.asarray(blocks[0]).reshape(-1)[:cells], dtype=np.uint64)
    for block in blocks[1:]:
        total += np.asarray(block).reshape(-1)[:cells]
    return total.reshape(shape)


def joint_histogram(x: Any, y: Any, x_bins: Bins, y_bins: Bins, split_every: int = 8) -> Any:
    """The joint histogram of two Dask (or NumPy) arrays of one shape.

    The blocks are split into groups (four per worker thread of a cluster,
    or one per thread of the local scheduler); a group's block pairs are
    counted one after the other into one histogram by
    `quantsuite.joint_histogram`, and the groups' histograms are summed
    ``split_every`` at a time.  ``y`` is rechunked to
    ``x``'s chunks when they differ.  Two whole arrays made by `stack` are
    counted a group of slice pairs per task, each task reading the slices
    itself.

    Parameters
    ----------
    x, y : dask.array.Array or array_like of uint8 or uint16
        Arrays of one shape.
    x_bins, y_bins : tuple of (float, float, int)
        ``(base, step, count)`` as for `quantsuite.joint_histogram`.
    split_every : int, optional
        How many histograms one task of the final sum adds, at least 2.

    Returns
    -------
    dask.array.Array of uint64, shape (y_count, x_count)
        The counts, lazy, in one chunk.

    Raises
    ------
    TypeError, ValueError, OverflowError
        As `quantsuite.joint_histogram`, raised here before anything is
        computed; ``split_every`` below 2 or beyond 2**31 - 1.

    Examples
    --------
    >>> import dask.array as da, numpy as np, quantsuite.dask as qd
    >>> x = da.from_array(np.arange(6, dtype=np.uint8).reshape(2, 3), chunks=1)
    >>> qd.joint_histogram(x, x, (0, 3, 2), (0, 6, 1)).compute()
    array([[3, 3]], dtype=uint64)
    """
    x, y = _lazy(x, "x"), _lazy(y, "y")
    xb, yb = _check(x, y, x_bins, y_bins)
    x, y = da.asarray(x), da.asarray(y)
    every = _args.integer(split_every, "split_every", low=2)
    shape = (yb[2], xb[2])
    x_stack, y_stack = stack_of(x), stack_of(y)
    if x_stack is not None and y_stack is not None:
        return _tree_sum(_slice_pair_histograms(x_stack, y_stack, xb, yb), shape, every)
    if x.ndim == 0:
        x, y = x.reshape(1), y.reshape(1)
    if y.chunks != x.chunks:
        y = y.rechunk(x.chunks)
    x_keys, y_keys = _blocks_of(x), _blocks_of(y)
    groups = min(len(x_keys), task_count())
    # A task counts a run of blocks of about a million positions (at least
    # one block) of its group, so that small blocks cost few tasks.
    per_task = max(1, min(256, (1 << 20) // max(1, int(np.prod(x.chunksize)))))
    name = "joint-histogram-groups-" + dask.base.tokenize(x.name, y.name, xb, yb, groups)
    layer: Dict[Any, Any] = {}
    ends = []
    for g in range(groups):
        previous = None
        mine = list(range(g, len(x_keys), groups))
        pixels = len(mine) * int(np.prod(x.chunksize))
        for start in range(0, len(mine), per_task):
            run = mine[start:start + per_task]
            key = (name, len(layer), 0)
            layer[key] = (_count_blocks, previous, [x_keys[k] for k in run], [y_keys[k] for k in run], xb, yb, pixels)
            previous = key
        ends.append(previous)
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[x, y])
    # Each task's result is a group's counters so far (cells and two spares).
    partials = da.Array(graph, name, ((1,) * len(layer), (shape[0] * shape[1] + 2,)), dtype=np.uint64,
                        meta=np.empty((0, 0), np.uint64))
    return _tree_sum(partials, shape, every, ends)


def _blocks_of(array: Any) -> List[Any]:
    """The array's blocks in order: each a key of its graph, or the block
    itself where the graph holds it as a NumPy array (as `from_array` does
    with one), so that the scheduler is not asked to hand over a thousand
    arrays it already has, one task each."""
    keys = list(dask.core.flatten(array.__dask_keys__()))
    layer = array.dask.layers.get(array.name)
    if not isinstance(layer, MaterializedLayer):
        return keys
    blocks = []
    for key in keys:
        block = getattr(layer, "mapping", {}).get(key)
        blocks.append(block if type(block) is np.ndarray else key)
    return blocks


def _lazy(array: Any, name: str) -> Any:
    """A Dask array as it is; anything else as a NumPy array, its dtype
    checked by joint_histogram's rules before Dask sees it."""
    _args.not_masked(array, name)
    if isinstance(array, da.Array):
        return array
    return np.asarray(array)


def _tree_sum(partials: Any, shape: Tuple[int, int], split_every: int, keys: Optional[List[Any]] = None) -> Any:
    """The histograms under `keys` (all of partials' by default) summed
    split_every at a time, level by level, into one (y_count, x_count)
    chunk."""
    name = "joint-histogram-" + dask.base.tokenize(partials.name, split_every)
    keys = list(dask.core.flatten(partials.__dask_keys__())) if keys is None else keys
    layer = {}
    level = 0
    while len(keys) > split_every:
        level_name = f"{name}-level{level}"
        groups = [keys[i:i + split_every] for i in range(0, len(keys), split_every)]
        for i, group in enumerate(groups):
            layer[(level_name, i)] = (_sum_counts, group, shape)
        keys = [(level_name, i) for i in range(len(groups))]
        level += 1
    layer[(name, 0, 0)] = (_sum_counts, keys, shape)
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[partials])
    return da.Array(graph, name, ((shape[0],), (shape[1],)), dtype=np.uint64, meta=np.empty((0, 0), np.uint64))


def _count_pairs(pairs: Any, width: int, height: int, x_bins: Any, y_bins: Any, token: str) -> Any:
    counts = cancellable(token, lambda cancel: _core._count_slice_pairs(pairs, width, height, x_bins, y_bins, cancel))
    return counts.reshape((1, 1, 1) + counts.shape)


def _slice_pair_histograms(x: Tuple[List[str], int, int], y: Tuple[List[str], int, int], x_bins: Any,
                           y_bins: Any) -> Any:
    """Two whole stacks: each task reads a group of slice pairs and counts
    them into one histogram in a single call, the slices never leaving it."""
    (x_paths, width, height), (y_paths, _, _) = x, y
    pairs = list(zip(x_paths, y_paths))
    per_task = max(1, -(-len(pairs) // task_count()))
    groups = [pairs[i:i + per_task] for i in range(0, len(pairs), per_task)]
    name = "slice-pair-histogram-" + dask.base.tokenize(x, y, x_bins, y_bins)
    # A token per task, unique to this call, by which a failed run finds
    # the counts it left running.
    run = run_token()
    layer = {(name, k, 0, 0, 0, 0): (_count_pairs, group, width, height, x_bins, y_bins, f"{run}-{k}")
             for k, group in enumerate(groups)}
    chunks = ((1,) * len(groups), (1,), (1,), (int(y_bins[2]),), (int(x_bins[2]),))
    return da.Array(HighLevelGraph.from_collections(name, layer, dependencies=[]), name, chunks, dtype=np.uint64,
                    meta=np.empty((0,) * 5, np.uint64))


def _read_frame(path: str, width: int, height: int) -> Any:
    return _core._read_slice(path, width, height)[None]


def stack(directory: Path) -> Any:
    """A slice directory as a lazy uint16 Dask array (slices, height, width).

    The slices come in ``stackcount``'s order, each in the top left corner
    of a frame of the largest width and height, the rest zeros, one slice
    per chunk.  The headers are read now; the pixels are read on the
    workers, which must see the directory under the same path.

    Parameters
    ----------
    directory : str, bytes or os.PathLike
        The folder of slices.

    Returns
    -------
    dask.array.Array of uint16, shape (slices, height, width)
        The slices, lazy.

    Raises
    ------
    TiffError
        ``stackcount``'s line for the directory or a bad header.

    Examples
    --------
    >>> import quantsuite.dask as qd
    >>> qd.stack("no-such-folder")
    Traceback (most recent call last):
        ...
    quantsuite.TiffError: no-such-folder : directory not open.
    """
    paths, width, height = _core._slice_series(directory)
    # Each path goes into the task that reads its slice, as a blockwise
    # input, so that once the graph is optimised a single task reads a slice
    # pair and counts it.
    name = "slice-stack-" + dask.base.tokenize(paths, width, height)
    layer = core_blockwise(_read_frame, name, "kij", BlockwiseDepDict({(k,): p for k, p in enumerate(paths)}), "k",
                           width, None, height, None, new_axes={"i": 1, "j": 1}, numblocks={})
    setattr(layer, SLICES, (list(paths), width, height))
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[])
    return da.Array(graph, name, ((1,) * len(paths), (height,), (width,)), dtype=np.uint16,
                    meta=np.empty((0, 0, 0), np.uint16))


def _fill_tile(packed: bytes, col0: int, row0: int, width: int, height: int) -> Any:
    return _core._fill_tile(packed, col0, row0, width, height)


def _tile_chunks(chunks: Any, shape: Tuple[int, int]) -> Tuple[Tuple[int, ...], Tuple[int, ...]]:
    """The rows and columns of each tile: chunks is one tile size, a
    (rows, columns) pair of sizes, or a pair of explicit size lists summing
    to the map's height and width."""
    what = "a tile size, a (rows, columns) pair of sizes or a pair of lists of sizes"
    per_axis = [chunks, chunks] if isinstance(chunks, (int, np.integer)) else _args.items(chunks, "chunks", what, 2)
    result = []
    for axis, (given, extent) in enumerate(zip(per_axis, shape)):
        name = f"chunks[{axis}]"
        if isinstance(given, (int, np.integer)) and not isinstance(given, (bool, np.bool_)):
            size = _args.integer(given, name, low=1)
            count = -(-extent // size)
            if count > MAX_TILES:
                raise ValueError(f"{name} = {size} makes {count} tiles along an axis; at most {MAX_TILES} tiles")
            result.append((size,) * (extent // size) + ((extent % size,) if extent % size else ()))
        else:
            sizes = tuple(_args.integer(s, f"{name}[{i}]", low=1)
                          for i, s in enumerate(_args.items(given, name, what)))
            if sum(sizes) != extent:
                raise ValueError(f"{name} sums to {sum(sizes)}, not the map's {extent}")
            result.append(sizes)
    tiles = len(result[0]) * len(result[1])
    if tiles > MAX_TILES:
        raise ValueError(f"chunks make {tiles} tiles; at most {MAX_TILES} are allowed")
    return result[0], result[1]


def seed_map(width: int, height: int, seeds: npt.ArrayLike, labels: npt.ArrayLike,
             chunks: Union[int, Sequence[Any]] = 1024) -> Any:
    """``seedmap``'s label map as a lazy int32 Dask array (height, width).

    Each chunk is a tile filled on its own by the fill of
    `quantsuite.seed_map`, equal to that part of the whole map.  The seed
    list is one value of the graph, sent to each worker once rather than
    with every tile.

    Parameters
    ----------
    width, height : int
        The map's size, from 1 to 2**31 - 1.
    seeds, labels : array_like
        As for `quantsuite.seed_map`.
    chunks : int or pair, optional
        The tile size (rows = columns), a (rows, columns) pair, or a pair of
        lists of tile sizes; at most a million tiles.

    Returns
    -------
    dask.array.Array of int32, shape (height, width)
        The labels, lazy.

    Raises
    ------
    TypeError, ValueError, OverflowError
        As `quantsuite.seed_map`; chunks below 1 or making more than a
        million tiles.

    Examples
    --------
    >>> import quantsuite.dask as qd
    >>> qd.seed_map(4, 2, [(0, 0), (3, 1)], [1, 2], chunks=2).compute()
    array([[1, 1, 2, 2],
           [1, 1, 2, 2]], dtype=int32)
    """
    w, h = map_size(width, height)
    xy, ids = seed_labels(seeds, labels)
    packed = _core._pack_seeds(xy, ids)
    rows, columns = _tile_chunks(chunks, (h, w))
    seed_list = dask.delayed(packed, name="seeds-" + dask.base.tokenize(packed))
    name = "seed-map-" + dask.base.tokenize(packed, rows, columns)
    tiles = {}
    row0 = 0
    for i, height_i in enumerate(rows):
        col0 = 0
        for j, width_j in enumerate(columns):
            tiles[(name, i, j)] = (_fill_tile, seed_list.key, col0, row0, width_j, height_i)
            col0 += width_j
        row0 += height_i
    graph = HighLevelGraph.from_collections(name, tiles, dependencies=[seed_list])
    return da.Array(graph, name, (rows, columns), dtype=np.int32, meta=np.empty((0, 0), np.int32))


# read_tiff: a TIFF file's first series as a lazy array, one chunk per page
# (a plane, or a page of several samples), each read by the suite's reader
# when the chunk is computed.


def _read_tiff_chunk(path: Any, lead: Tuple[int, ...], page_ndim: int, block_id: Any = None) -> Any:
    index = int(np.ravel_multi_index(block_id[:len(lead)], lead)) if lead else 0
    page = _core._read_tiff_page(path, index)
    return page.reshape((1,) * len(lead) + page.shape)


def read_tiff(path: Path) -> Any:
    """A TIFF file's first image series as a Dask array, one chunk per page.

    The same array as `quantsuite.read_tiff`, with tifffile's shape, axes
    and dtype; each chunk is one page of the series, read by the same reader
    when it is computed.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file.

    Returns
    -------
    dask.array.Array

    Raises
    ------
    TiffError
        A file the reader refuses, when the series is looked at (at once) or
        a page is read (at compute).

    Examples
    --------
    >>> import numpy as np, quantsuite.dask as qd, tempfile, os, tifffile
    >>> path = os.path.join(tempfile.mkdtemp(), "stack.tif")
    >>> tifffile.imwrite(path, np.arange(30, dtype=np.uint8).reshape(2, 3, 5), metadata=None)
    >>> lazy = qd.read_tiff(path)
    >>> lazy.chunks
    ((1, 1), (3,), (5,))
    >>> int(lazy.sum().compute())
    435
    """
    info = tiff_info(path)
    page_ndim = 3 if "S" in info.axes else 2
    lead = tuple(info.shape[:len(info.shape) - page_ndim])
    chunks = tuple((1,) * n for n in lead) + tuple((n,) for n in info.shape[len(lead):])
    return da.map_blocks(_read_tiff_chunk, path, lead, page_ndim, chunks=chunks, dtype=info.dtype,
                         meta=np.empty((0,) * len(info.shape), info.dtype))
