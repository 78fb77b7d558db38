"""quantsuite.dask.coloc: the colocalisation measures of Dask arrays.

Each task builds the exact joint distribution of its block (or of its group
of slice pairs) per region; the partial distributions merge split_every at
a time, level by level, and the last task computes the measures.  A merge is
exact, so the result equals quantsuite.coloc on the whole arrays bit for
bit, however the arrays are chunked.  The builds and the measures are
cancelled, like quantsuite.dask's slice pair counts, when a run of a local
scheduler ends in error (Ctrl-C).
"""

import itertools

import dask
import dask.array as da
import numpy as np

from . import _core


def _partial(token, x, y, labels=None):
    from .dask import _cancellable
    return _cancellable(token, lambda cancel: _core._coloc_partial(x, y, labels, cancel))


def _merged(parts):
    total = parts[0]
    for part in parts[1:]:
        total = _core._coloc_merge(total, part)
    return total


def _measure(token, partial, thresholds):
    from .dask import _cancellable
    return _cancellable(token, lambda cancel: _core._coloc_measure(partial, thresholds, cancel))


def _slices_partial(token, group):
    """Slice pairs (and label slices) read on the worker, each at its own
    size, as coloc reads two directories, and built as one run."""
    from .dask import _cancellable
    return _cancellable(token, lambda cancel: _read_and_build(group, cancel))


def _read_and_build(group, cancel):
    columns = [[], [], []]
    for paths in group:
        if cancel.is_set():
            raise KeyboardInterrupt
        images = [_core._read_tiff(p) for p in paths]
        if any(image.shape != images[0].shape for image in images):
            raise ValueError("image size not match.")
        for column, image in zip(columns, images):
            column.append(image.ravel())
    return _core._coloc_partial(*(np.concatenate(c) for c in columns if c), cancel=cancel)


def _tree(partials, split_every):
    while len(partials) > 1:
        partials = [dask.delayed(_merged, pure=True)(partials[i:i + split_every])
                    for i in range(0, len(partials), split_every)]
    return partials[0]


def coloc(x, y, labels=None, thresholds=None, split_every=8):
    """The measures of quantsuite.coloc on Dask (or NumPy) arrays, as a
    dask.delayed value that computes to the same dict of columns.

    y and labels are rechunked to x's chunks where they differ.  Three
    arrays made by quantsuite.dask.stack() (labels may be None) are read a
    group of slice pairs per task, each slice at its own size, as the coloc
    program reads two directories.  Errors in the arguments (dtypes,
    shapes, thresholds) are raised here, before anything is computed.
    """
    from . import dask as qd
    x, y = da.asarray(x), da.asarray(y)
    labels = None if labels is None else da.asarray(labels)
    # The kernel's own checks of dtypes and thresholds, on empty arrays.
    _core._coloc(np.empty(0, x.dtype), np.empty(0, y.dtype),
                None if labels is None else np.empty(0, labels.dtype), thresholds)
    if x.shape != y.shape or (labels is not None and labels.shape != x.shape):
        raise ValueError("image size not match.")
    stacks = [x, y] + ([] if labels is None else [labels])
    found = [qd._stack_of(a) for a in stacks]
    # A token per task, unique to this call, by which a failed run finds
    # the builds and measures it left running.
    run = qd._run_token()
    tokens = (f"{run}-{k}" for k in itertools.count())
    if all(f is not None for f in found):
        series = list(zip(*(f[0] for f in found)))
        # One group of slices per worker thread: a partial distribution is
        # large, and each one more is one more to send and merge.
        per_task = max(1, -(-len(series) // qd._task_count(per_thread=1)))
        partials = [dask.delayed(_slices_partial, pure=True)(next(tokens), series[i:i + per_task])
                    for i in range(0, len(series), per_task)]
    else:
        if x.ndim == 0:
            stacks = [a.reshape(1) for a in stacks]
        stacks = [stacks[0]] + [a.rechunk(stacks[0].chunks) if a.chunks != stacks[0].chunks else a
                                for a in stacks[1:]]
        blocks = [list(dask.core.flatten(a.to_delayed().tolist())) for a in stacks]
        partials = [dask.delayed(_partial, pure=True)(next(tokens), *block) for block in zip(*blocks)]
    return dask.delayed(_measure, pure=True)(next(tokens), _tree(partials, split_every), thresholds)
