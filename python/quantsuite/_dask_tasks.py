"""What quantsuite.dask's graphs share: how many tasks to split work into,
where a stack keeps its slice list, and the cancel flags of long kernel calls
that a failed run of a local scheduler leaves running."""

import threading
import uuid
from typing import Any, Dict, List, Optional, Tuple

import dask  # type: ignore[import]

from . import _core


def task_count(per_thread: int = 4) -> int:
    """How many groups blocks are counted in: `per_thread` per worker thread
    of the current cluster (four by default, so that every thread stays
    busy to the end), or one per thread of the local scheduler, which runs
    them side by side.  Each group keeps one histogram, so memory and the
    final sum are bounded by the threads, not by the blocks."""
    try:
        from distributed import get_client  # type: ignore[import]
        return max(1, per_thread * sum(get_client().nthreads().values()))
    except (ImportError, ValueError):
        return max(1, int(dask.config.get("num_workers", None) or dask.system.CPU_COUNT))


# The attribute of a stack's graph layer that holds its slice list, width
# and height: the array carries what a histogram of two stacks needs, and
# nothing outlives it.
SLICES = "quantsuite_slices"


def stack_of(array: Any) -> Optional[Tuple[List[str], int, int]]:
    layer = array.dask.layers.get(array.name) if hasattr(array.dask, "layers") else None
    return getattr(layer, SLICES, None)


# The long kernel calls (slice pair counts, coloc's builds and measures)
# running on this process's threads, by the token in their task: a worker
# thread sees no signals, so when a run of the local scheduler ends in error
# (Ctrl-C in the thread that waits for it) the calls it leaves running are
# cancelled rather than carried to the end.
_running: Dict[str, List[Any]] = {}
_running_lock = threading.Lock()
_watching = False


def _tokens_in(task: Any, found: List[str]) -> None:
    if isinstance(task, str):
        if task in _running:
            found.append(task)
    elif isinstance(task, (tuple, list)):
        for part in task:
            _tokens_in(part, found)


def _cancel_running_counts(dsk: Any, state: Any, errored: bool) -> None:
    if not errored or not _running:
        return
    found: List[str] = []
    for key in (state or {}).get("running", ()):
        _tokens_in(dsk.get(key), found)
    with _running_lock:
        for token in found:
            for cancel in _running.get(token, ()):
                cancel.set()


def _watch_local_runs() -> None:
    """Registers, once, the local schedulers' callback that cancels the
    kernel calls of a run that ends in error."""
    global _watching
    with _running_lock:
        if not _watching:
            from dask.callbacks import Callback  # type: ignore[import]
            Callback(finish=_cancel_running_counts).register()
            _watching = True


def run_token() -> str:
    """A token unique to one graph, for its tasks to name their calls by."""
    _watch_local_runs()
    return f"quantsuite-run-{uuid.uuid4().hex}"


def cancellable(token: str, call: Any) -> Any:
    """call(cancel), with a cancel flag of its own registered under the
    task's token while it runs."""
    cancel = _core._CancelFlag()
    with _running_lock:
        _running.setdefault(token, []).append(cancel)
    try:
        return call(cancel)
    finally:
        with _running_lock:
            _running[token].remove(cancel)
            if not _running[token]:
                del _running[token]
