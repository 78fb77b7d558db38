"""quantsuite.dask.coloc: the colocalisation measures of Dask arrays.

Each task builds the exact joint distribution of its block (or of its group
of slice pairs) per region; the partial distributions merge split_every at
a time, level by level, and the last task computes the measures.  A merge is
exact, so the result equals quantsuite.coloc on the whole arrays bit for
bit, however the arrays are chunked.

The significance test permutes blocks of every plane of the series at once,
so with randomize the planes are gathered into the last task, which runs the
whole of coloc on them.

The builds and the measures are cancelled, like quantsuite.dask's slice pair
counts, when a run of a local scheduler ends in error (Ctrl-C).
"""

import itertools
from typing import Any, FrozenSet, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union

import dask  # type: ignore[import]
import dask.array as da  # type: ignore[import]
import numpy as np

from . import _args, _core
from ._coloc import file_names, warn_nan
from ._dask_tasks import cancellable, run_token, stack_of, task_count

# One plane of the series: x, y and the labels (or None), each 2-D.
Plane = Tuple[Any, Any, Any]


# The failures of a block that holds an infinite sample, by channel.  A
# block's partial is then the channels that hold one, so that the run fails
# as quantsuite.coloc does (naming x when both do), whichever block is built
# first.
_INFINITE = {"x : infinite sample.": "x", "y : infinite sample.": "y"}


class _Infinite(NamedTuple):
    channels: FrozenSet[str]


def _partial(token: str, x: Any, y: Any, labels: Any = None) -> Any:
    try:
        return cancellable(token, lambda cancel: _core._coloc_partial(x, y, labels, cancel))
    except ValueError as error:
        if str(error) not in _INFINITE:
            raise
        # x is named when both hold one; whether y does too is not needed.
        return _Infinite(frozenset({_INFINITE[str(error)]}))


def _merged(parts: List[Any]) -> Any:
    infinite = [p for p in parts if isinstance(p, _Infinite)]
    if infinite:
        return _Infinite(frozenset().union(*(p.channels for p in infinite)))
    total = parts[0]
    for part in parts[1:]:
        total = _core._coloc_merge(total, part)
    return total


def _measure(token: str, partial: Any, thresholds: Optional[Tuple[Union[float, str], Union[float, str]]]) -> Any:
    if isinstance(partial, _Infinite):
        raise ValueError(f"{'x' if 'x' in partial.channels else 'y'} : infinite sample.")
    table, nan = cancellable(token, lambda cancel: _core._coloc_measure(partial, thresholds, cancel, True))
    warn_nan(nan, stacklevel=2)
    return table


def _read_group(group: Sequence[Tuple[str, ...]], cancel: Any) -> List[Plane]:
    """Slice pairs (and label slices) read on the worker, each at its own
    size, as coloc reads two directories."""
    planes: List[Plane] = []
    for paths in group:
        if cancel.is_set():
            raise KeyboardInterrupt
        images = [_core._read_tiff(p) for p in paths]
        if any(image.shape != images[0].shape for image in images):
            raise ValueError("image size not match.")
        planes.append((images[0], images[1], images[2] if len(images) > 2 else None))
    return planes


def _slices_partial(token: str, group: Sequence[Tuple[str, ...]]) -> Any:
    """A group of slice pairs read and built as one run."""
    def build(cancel: Any) -> Any:
        planes = _read_group(group, cancel)
        columns = [np.concatenate([p[k].ravel() for p in planes]) if planes and planes[0][k] is not None else None
                   for k in range(3)]
        if not planes:
            columns[:2] = [np.empty(0, np.uint16)] * 2
        return _core._coloc_partial(columns[0], columns[1], columns[2], cancel=cancel)
    return cancellable(token, build)


def _slices_planes(token: str, group: Sequence[Tuple[str, ...]]) -> List[Plane]:
    return cancellable(token, lambda cancel: _read_group(group, cancel))


def _block_planes(x: Any, y: Any, labels: Any = None) -> List[Plane]:
    """The planes of blocks whole along their trailing two axes, in C order;
    a 1-D block is one row."""
    height, width = (1, x.shape[-1]) if x.ndim == 1 else x.shape[-2:]
    count = int(np.prod(x.shape[:-2], dtype=np.int64)) if x.ndim > 2 else 1
    shaped = [None if a is None else np.asarray(a).reshape(count, height, width) for a in (x, y, labels)]
    return [(shaped[0][k], shaped[1][k], None if shaped[2] is None else shaped[2][k]) for k in range(count)]


def _planes_table(token: str, groups: List[List[Plane]], labelled: bool, thresholds: Optional[Tuple[Union[float, str], Union[float, str]]],
                  randomize: int, block: int, seed: int) -> Any:
    # No planes at all (a series of none) measure as one empty plane.
    empty = np.empty((0, 0), np.uint16)
    planes = [plane for group in groups for plane in group] or [(empty, empty, empty if labelled else None)]
    table, nan = cancellable(token, lambda cancel: _core._coloc_planes(planes, thresholds, randomize, block, seed,
                                                                      cancel, True))
    warn_nan(nan, stacklevel=2)
    return table


def _tree(partials: List[Any], split_every: int) -> Any:
    while len(partials) > 1:
        partials = [dask.delayed(_merged, pure=True)(partials[i:i + split_every])
                    for i in range(0, len(partials), split_every)]
    return partials[0]


def _blocks(arrays: List[Any], whole_planes: bool) -> List[Tuple[Any, ...]]:
    """The arrays' blocks side by side, in C order, all in the first array's
    chunks (whole along the trailing two axes when whole_planes)."""
    if arrays[0].ndim == 0:
        arrays = [a.reshape(1) for a in arrays]
    chunks = arrays[0].chunks
    if whole_planes:
        chunks = chunks[:-2] + tuple((sum(c),) for c in chunks[-2:])
    arrays = [a.rechunk(chunks) if a.chunks != chunks else a for a in arrays]
    return list(zip(*(dask.core.flatten(a.to_delayed().tolist()) for a in arrays)))


def _files_table(files: Any, options: Any) -> Any:
    table, nan = _core._coloc_files(*files, *options, nan_counts=True)
    warn_nan(nan, stacklevel=2, names=file_names(files))
    return table


def coloc(x: Any, y: Any = None, labels: Any = None, thresholds: Optional[Tuple[Union[float, str], Union[float, str]]] = None,
          randomize: int = 0, block: int = 3, seed: int = 0, split_every: int = 8, *,
          channels: Optional[Tuple[Union[int, str], Union[int, str]]] = None, frame: Optional[int] = None,
          per_frame: bool = False) -> Any:
    """The measures of `quantsuite.coloc` on Dask (or NumPy) arrays, lazily.

    Each task builds the exact joint distribution of its block per region,
    and the partial distributions are merged ``split_every`` at a time; the
    merge is exact, so the table equals `quantsuite.coloc` on the whole
    arrays bit for bit, however they are chunked.  ``y`` and ``labels`` are
    rechunked to ``x``'s chunks where they differ.  Three arrays made by
    `quantsuite.dask.stack` (labels may be None) are read a group of slice
    pairs per task, each slice at its own size, as the coloc program reads
    two directories.

    With ``randomize``, Costes' significance test permutes blocks of every
    plane at once: the planes (or the slices of stacks) are gathered into
    the last task, which then holds the whole of ``x``, ``y`` and
    ``labels`` in memory, and runs `quantsuite.coloc` on them.

    Given paths (with ``channels``, ``frame`` and ``per_frame`` as
    `quantsuite.coloc` takes them), one task reads the files as the
    ``coloc`` program does and computes to its table.

    Parameters
    ----------
    x, y : dask.array.Array or array_like of uint8, uint16, uint32, int8, int16, int32, float32 or float64, or paths
        The two channels, of one shape; the trailing two axes are each
        slice's rows and columns.  Kinds are widened and NaN left out as
        `quantsuite.coloc` does (a `quantsuite.NanWarning` per channel when
        computed), with the same bits for any chunking.  Or TIFF files, as
        `quantsuite.coloc` takes them.
    labels : dask.array.Array or array_like of integers, or a path, optional
        One region per distinct non-zero label; None gives one region of
        every pixel; one (Y, X) plane applies to every plane of a (Z, Y, X)
        x.
    thresholds : tuple of two (float or str), optional
        (T1, T2), each a real, ``"P%"``, ``"otsu"`` or ``"costes"``, as in
        quantsuite.coloc.
    randomize : int, optional
        N > 0 adds the significance test of N rounds, at most 4294967295.
    block : int, optional
        The permuted blocks' side, at least 1; default 3.
    seed : int, optional
        The draws' seed, 0 to 2**64 - 1; default 0.
    split_every : int, optional
        How many partial distributions one task of the merge takes, at
        least 2.
    channels, frame, per_frame : optional
        With paths, as `quantsuite.coloc` takes them.

    Returns
    -------
    dask.delayed.Delayed
        Computes to the dict of columns that `quantsuite.coloc` returns.

    Raises
    ------
    TypeError, ValueError, OverflowError
        As `quantsuite.coloc`, with the same messages, raised here before
        anything is computed; a Dask array of masked chunks is refused as a
        masked array is; ``split_every`` below 2 or beyond 2**31 - 1.
    TiffError
        When computed: a slice of a stack that cannot be read.

    Examples
    --------
    >>> import dask.array as da, numpy as np, quantsuite.dask as qd
    >>> x = da.from_array(np.array([1, 2, 3, 4], np.uint8), chunks=2)
    >>> t = qd.coloc(x, 2 * x).compute()
    >>> int(t["pixels"][0]), float(t["pearson"][0])
    (4, 1.0)
    """
    if _args.is_path(x):
        files, file_options = _args.coloc_file_arguments(x, y, labels, channels, frame, per_frame, thresholds,
                                                         randomize, block, seed)
        _args.integer(split_every, "split_every", low=2)
        return dask.delayed(_files_table, pure=True)(files, file_options)
    if channels is not None or frame is not None or per_frame is not False:
        raise TypeError("channels, frame and per_frame are taken with paths only")
    if y is None:
        raise TypeError("y is needed with arrays")
    x, y, labels, options = _args.coloc_arguments(x, y, labels, thresholds, randomize, block, seed)
    every = _args.integer(split_every, "split_every", low=2)
    x, y = da.asarray(x), da.asarray(y)
    labels = None if labels is None else da.asarray(labels)
    arrays = [x, y] + ([] if labels is None else [labels])
    found = [stack_of(a) for a in arrays]
    # A token per task, unique to this call, by which a failed run finds
    # the builds and measures it left running.
    run = run_token()
    tokens: Iterator[str] = (f"{run}-{k}" for k in itertools.count())
    if all(f is not None for f in found):
        series = list(zip(*(f[0] for f in found)))  # type: ignore[index]
        # One group of slices per worker thread: a partial distribution is
        # large, and each one more is one more to send and merge.
        per_task = max(1, -(-len(series) // task_count(per_thread=1)))
        groups = [series[i:i + per_task] for i in range(0, len(series), per_task)] or [[]]
        if options.randomize > 0:
            planes = [dask.delayed(_slices_planes, pure=True)(next(tokens), g) for g in groups]
            return dask.delayed(_planes_table, pure=True)(next(tokens), planes, labels is not None, *options)
        partials = [dask.delayed(_slices_partial, pure=True)(next(tokens), g) for g in groups]
    elif options.randomize > 0:
        planes = [dask.delayed(_block_planes, pure=True)(*b) for b in _blocks(arrays, True)]
        return dask.delayed(_planes_table, pure=True)(next(tokens), planes, labels is not None, *options)
    else:
        partials = [dask.delayed(_partial, pure=True)(next(tokens), *b) for b in _blocks(arrays, False)]
    return dask.delayed(_measure, pure=True)(next(tokens), _tree(partials, every), options.thresholds)


__all__ = ["coloc"]
