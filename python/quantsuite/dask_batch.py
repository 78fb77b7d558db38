"""quantsuite.dask.coloc_batch: a manifest's image sets spread over Dask's
workers, in groups, each group run by the library's batch as coloc --batch
runs it; the groups' tables joined in manifest order.

The manifest is read and every path checked here, before anything is
computed; the workers must see the folders under the same paths.  A set
that fails is a row of .errors, and so is each set of a group whose task
fails as a whole (no room on its worker, say): the other groups' rows stay.
"""

import itertools
import os
from typing import Any, Dict, List, Optional, Tuple, Union

import dask  # type: ignore[import]
import numpy as np

from . import _args, _batch, _core
from ._batch import ColocBatchResult, Manifest
from ._dask_tasks import cancellable, run_token


def _group(token: str, path: str, text: bytes, images: List[str], options: Tuple[Any, ...],
           chosen: Dict[str, Any]) -> Dict[str, Any]:
    try:
        return cancellable(token, lambda cancel: _core._coloc_batch(path, text, *options, cancel, **chosen))  # type: ignore[no-any-return]
    except (MemoryError, OSError, RuntimeError, ValueError) as error:
        return {"columns": None, "fields": [], "table": None, "errors": [(i, str(error)) for i in images],
                "warnings": []}


def _joined(parts: List[Dict[str, Any]]) -> ColocBatchResult:
    measured = [p for p in parts if p["columns"] is not None]
    first = measured[0] if measured else None
    joined: Dict[str, Any] = {"columns": first["columns"] if first else [], "errors": [], "warnings": []}
    joined["fields"] = [sum((p["fields"][c] for p in measured), []) for c in range(len(joined["columns"]))]
    if first is not None and first.get("frame") is not None:
        joined["frame"] = np.concatenate([p["frame"] for p in measured])
    joined["table"] = {name: np.concatenate([p["table"][name] for p in measured]) for name in (first or {"table": {}})["table"]}
    for p in parts:
        joined["errors"] += p["errors"]
        joined["warnings"] += p["warnings"]
    return _batch.frames(joined)


def coloc_batch(manifest: Manifest, *, thresholds: Optional[Tuple[Union[float, str], Union[float, str]]] = None,
                randomize: int = 0, block: int = 3, seed: int = 0, sets_per_task: int = 1,
                channels: Optional[Tuple[Union[int, str], Union[int, str]]] = None, frame: Optional[int] = None,
                per_frame: bool = False) -> Any:
    """quantsuite.coloc_batch over Dask's workers, lazily.

    Parameters
    ----------
    manifest, thresholds, randomize, block, seed, channels, frame, per_frame
        As in quantsuite.coloc_batch.
    sets_per_task : int, optional
        The image sets each task measures, one after the other (default 1).

    Returns
    -------
    dask.delayed.Delayed
        Computes to the ColocBatchResult that quantsuite.coloc_batch gives.

    Raises
    ------
    As quantsuite.coloc_batch, here, before anything is computed.

    Examples
    --------
    >>> import quantsuite.dask as qd
    >>> qd.coloc_batch([{"image": "fov1", "x": "no-such.tif", "y": "no-such.tif"}])
    Traceback (most recent call last):
    ...
    ValueError: manifest[0]: no-such.tif : not found.
    """
    _batch._pandas()
    options = _args.coloc_options(thresholds, randomize, block, seed)
    per_task = _args.integer(sets_per_task, "sets_per_task", low=1)
    chosen = _batch.selection(channels, frame, per_frame)
    listed = not isinstance(manifest, (str, os.PathLike))
    if listed:
        path, text = "manifest", _batch.manifest_text(manifest)  # type: ignore[arg-type]
        # The workers open the paths relative to this folder.
        folder_of = os.path.join(os.getcwd(), "manifest")
    else:
        path, text = os.fspath(manifest), None  # type: ignore[arg-type]
        if not isinstance(path, str):
            raise TypeError("manifest must be a path or a list of dicts")
        folder_of = os.path.abspath(path)
    try:
        data, header, lines, images = _core._manifest_lines(path, text, chosen["channel_x"] is not None)
    except ValueError as error:
        if listed:
            raise ValueError(_batch._listed(str(error))) from None
        raise
    physical = data.split(b"\n")
    run = run_token()
    tokens = (f"{run}-{k}" for k in itertools.count())
    tasks = []
    for start in range(0, len(lines), per_task):
        group = lines[start:start + per_task]
        sub = b"\n".join([physical[header - 1]] + [physical[k - 1] for k in group]) + b"\n"
        tasks.append(dask.delayed(_group, pure=True)(next(tokens), folder_of, sub, images[start:start + per_task],
                                                     tuple(options), chosen))
    return dask.delayed(_joined, pure=True)(tasks)


__all__ = ["coloc_batch"]
