"""Arguments from callers, converted by one set of rules for every entry point.

- An integer is a Python ``int`` or a NumPy integer scalar; ``bool``,
  ``numpy.bool_``, floats and strings are refused with ``TypeError``.
- A real number is an ``int``, ``float`` or NumPy integer or floating scalar;
  ``bool``, complex numbers and strings are refused with ``TypeError``.
- A number is never clamped: one beyond what the kernel can hold is an
  ``OverflowError`` and one outside what the argument means a ``ValueError``;
  both name the argument and its limit.
- A masked array is refused (``TypeError``): its mask would be ignored.

Each converter takes the argument's name as the caller wrote it, so that the
message points at the right place (``"x_bins count"``, ``"labels[3]"``).
"""

import os
from typing import Any, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from . import _core

INT32_MAX = 2 ** 31 - 1
INT64_MAX = 2 ** 63 - 1


def _kind(value: Any) -> str:
    return type(value).__name__


def integer(value: Any, name: str, low: Optional[int] = None, high: Optional[int] = None,
            limit: int = INT32_MAX) -> int:
    """value as an int in [-limit - 1, limit] (OverflowError beyond) and in
    [low, high] where given (ValueError beyond)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an integer, not {_kind(value)}")
    number = int(value)
    if not -limit - 1 <= number <= limit:
        raise OverflowError(f"{name} is {number}, beyond the limit of {limit}")
    if low is not None and number < low:
        raise ValueError(f"{name} must be at least {low}, not {number}")
    if high is not None and number > high:
        raise ValueError(f"{name} must be at most {high}, not {number}")
    return number


def real(value: Any, name: str) -> float:
    """value as a float; not a number and infinities pass (the kernels have
    rules for them)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} must be a real number, not {_kind(value)}")
    try:
        return float(value)
    except OverflowError:
        raise OverflowError(f"{name} is beyond the range of a double") from None


def items(value: Any, name: str, what: str, count: Optional[int] = None) -> List[Any]:
    """The items of a sequence (not a string or a mapping), count of them
    when given; TypeError "<name> must be <what>" otherwise."""
    if isinstance(value, (str, bytes, dict)) or not hasattr(value, "__len__") or not hasattr(value, "__iter__"):
        raise TypeError(f"{name} must be {what}")
    try:
        listed = list(value)
    except TypeError:
        raise TypeError(f"{name} must be {what}") from None
    if count is not None and len(listed) != count:
        raise TypeError(f"{name} must be {what}")
    return listed


def bins(value: Any, name: str, count_limit: int = INT32_MAX) -> Tuple[float, float, int]:
    """(base, step, count) of one axis.  A count of 0 or less passes as 0,
    for the kernels' own "bad number of pixels." (which they test after the
    steps, as the programs do)."""
    base, step, count = items(value, name, "a (base, step, count) sequence", 3)
    base = real(base, name + " base")
    step = real(step, name + " step")
    if isinstance(count, (int, np.integer)) and not isinstance(count, (bool, np.bool_)) and count <= 0:
        return base, step, 0
    return base, step, integer(count, name + " count", limit=count_limit)


def not_masked(value: Any, name: str) -> None:
    """Refuses a NumPy masked array, and a Dask array whose chunks are masked
    arrays (dask.array.ma)."""
    if isinstance(value, np.ma.MaskedArray):
        raise TypeError(f"{name} is a masked array; its mask would be ignored (pass {name}.filled(...) "
                        f"or {name}.data)")
    if isinstance(getattr(value, "_meta", None), np.ma.MaskedArray) and hasattr(value, "__dask_graph__"):
        raise TypeError(f"{name} is a Dask array of masked chunks; their masks would be ignored (pass "
                        f"dask.array.ma.filled({name}, ...))")


def reals(value: Any, name: str) -> "np.ndarray[Any, np.dtype[np.float64]]":
    """An array of real numbers as C-contiguous float64."""
    not_masked(value, name)
    try:
        array = np.asarray(value)
    except ValueError as error:  # ragged nesting
        raise ValueError(f"{name}: {error}") from None
    if array.dtype.kind not in "iuf":
        raise TypeError(f"{name} must hold real numbers, not {array.dtype if array.ndim else _kind(value)}")
    return np.ascontiguousarray(array, dtype=np.float64)


def labels(value: Any, name: str, count: int) -> "np.ndarray[Any, np.dtype[np.int32]]":
    """count labels, each a whole number from 0 to 2^31 - 1 (int32), as an
    int32 array.  Integral floats pass; the first label that is negative,
    not integral, not a number or too large is a ValueError with its
    index."""
    not_masked(value, name)
    try:
        array = np.asarray(value)
    except ValueError as error:
        raise ValueError(f"{name}: {error}") from None
    if array.dtype.kind not in "iuf":
        raise TypeError(f"{name} must hold integers, not {array.dtype if array.ndim else _kind(value)}")
    if array.ndim != 1 or array.shape[0] != count:
        raise ValueError(f"{name} must be one label per point ({count}), not an array of shape {array.shape}")
    if array.dtype.kind == "f":
        with np.errstate(invalid="ignore"):
            bad = ~((array >= 0) & (array <= INT32_MAX) & (np.floor(array) == array))
    elif array.dtype.kind == "u":
        bad = array > INT32_MAX
    else:
        bad = (array < 0) | (array > INT32_MAX)
    if bad.any():
        k = int(np.argmax(bad))
        raise ValueError(f"{name}[{k}] is {array[k]!r}: a label is a whole number from 0 to {INT32_MAX}")
    return array.astype(np.int32)


def points(value: Any, name: str, columns: int, message: str) -> "np.ndarray[Any, np.dtype[np.float64]]":
    """An (N, columns) array of coordinates as C-contiguous float64;
    ValueError(message) for another shape."""
    array = reals(value, name)
    if array.ndim != 2 or array.shape[1] != columns:
        raise ValueError(message)
    return array


def integer_pair(value: Any, name: str) -> Tuple[int, int]:
    first, second = items(value, name, "a pair of integers", 2)
    return integer(first, name + "[0]"), integer(second, name + "[1]")


def real_list(value: Any, name: str) -> List[float]:
    return [real(v, f"{name}[{i}]") for i, v in enumerate(items(value, name, "a sequence of real numbers"))]



# coloc's arguments, checked in one place for quantsuite.coloc and
# quantsuite.dask.coloc: the same bad call raises the same exception with the
# same message from both, before anything is read or computed.

UINT64_MAX = 2 ** 64 - 1
# The most rounds of the significance test, as the program's --randomize.
ROUNDS_MAX = 2 ** 32 - 1


# One channel's threshold: a real, or "P%", "otsu" or "costes".
Threshold = Union[float, str]
THRESHOLD_FORMS = "a real, 'P%' (P from 0 to 100, at most 6 decimals), 'otsu' or 'costes'"


def threshold(value: Any, name: str) -> Threshold:
    """One channel's threshold: a finite real, or a form's text."""
    if isinstance(value, str):
        try:
            float(value)
        except ValueError:
            if _core._threshold_form(value):  # the program's own spelling
                return value
            raise ValueError(f"{name} is {value!r}, not {THRESHOLD_FORMS}") from None
        raise TypeError(f"{name} must be a real number, not str")
    given = real(value, name)
    if not np.isfinite(given):
        raise ValueError("thresholds must be finite")
    return given


class ColocOptions(NamedTuple):
    thresholds: Optional[Tuple[Threshold, Threshold]]
    randomize: int
    block: int
    seed: int


# The kinds of samples that coloc takes, as its messages name them.
SAMPLE_KINDS = "uint8, uint16, int8, int16, int32, uint32, float32 or float64"


def sample_kind(dtype: Any) -> bool:
    """True for a dtype of one of SAMPLE_KINDS (in any byte order)."""
    return bool((dtype.kind in "ui" and dtype.itemsize in (1, 2, 4)) or (dtype.kind == "f" and dtype.itemsize in (4, 8)))


def _is_dask(value: Any) -> bool:
    return hasattr(value, "__dask_graph__") and hasattr(value, "dtype") and hasattr(value, "shape")


def sample_array(value: Any, name: str) -> Any:
    """value as an array with a dtype and a shape: a NumPy or Dask array as it
    is, anything else through numpy.asarray (TypeError when it makes none)."""
    if isinstance(value, np.ndarray) or _is_dask(value):
        return value
    try:
        return np.asarray(value)
    except (TypeError, ValueError):  # ragged nesting, or what no array holds
        raise TypeError(f"{name} must be an array of samples") from None


def _known_shape(array: Any, name: str) -> None:
    """A Dask array's shape must be known (not after a boolean index, say)
    to be compared."""
    if any(extent != extent for extent in array.shape):
        raise ValueError(f"{name} has chunks of unknown size (call {name}.compute_chunk_sizes() first)")


def coloc_options(thresholds: Any, randomize: Any, block: Any, seed: Any) -> ColocOptions:
    """coloc's options, checked in this order: thresholds, randomize, block,
    seed."""
    given: Optional[Tuple[Threshold, Threshold]] = None
    if thresholds is not None:
        pair = items(thresholds, "thresholds", "a pair of reals (T1, T2)", 2)
        first = real(pair[0], "thresholds[0]") if not isinstance(pair[0], str) else pair[0]
        second = real(pair[1], "thresholds[1]") if not isinstance(pair[1], str) else pair[1]
        given = (threshold(first, "thresholds[0]"), threshold(second, "thresholds[1]"))
    return ColocOptions(given, integer(randomize, "randomize", low=0, high=ROUNDS_MAX, limit=UINT64_MAX),
                        integer(block, "block", low=1, limit=UINT64_MAX), integer(seed, "seed", low=0, limit=UINT64_MAX))


def coloc_arguments(x: Any, y: Any, labels: Any, thresholds: Any, randomize: Any, block: Any,
                    seed: Any) -> Tuple[Any, Any, Any, ColocOptions]:
    """x, y and labels as arrays (NumPy or Dask, as given) and the options,
    checked in this order: masks, thresholds, randomize, block, seed, the
    samples' dtypes, their shapes, the labels' dtype and shape.  What only
    the values can tell (labels beyond int64) is left to the kernel."""
    for value, name in ((x, "x"), (y, "y"), (labels, "labels")):
        not_masked(value, name)
    options = coloc_options(thresholds, randomize, block, seed)
    x, y = sample_array(x, "x"), sample_array(y, "y")
    for array, name in ((x, "x"), (y, "y")):
        if not sample_kind(array.dtype):
            raise TypeError(f"{name} has dtype {array.dtype}; samples are {SAMPLE_KINDS}")
    for array, name in ((x, "x"), (y, "y")):
        _known_shape(array, name)
    if tuple(x.shape) != tuple(y.shape):
        raise ValueError("image size not match.")
    if labels is not None:
        try:
            labels = sample_array(labels, "labels")
        except TypeError:
            raise TypeError("labels must be an array of integers") from None
        if labels.dtype.kind not in "iu":
            raise TypeError(f"labels has dtype {labels.dtype}; an integer dtype is needed")
        _known_shape(labels, "labels")
        if x.ndim == 3 and tuple(labels.shape) == tuple(x.shape[1:]):
            # One plane of labels for every Z plane.
            if _is_dask(labels):
                labels = labels[None].repeat(x.shape[0], axis=0)
            else:
                labels = np.broadcast_to(labels, x.shape)
        if tuple(labels.shape) != tuple(x.shape):
            raise ValueError("image size not match.")
    return x, y, labels, options


def is_path(value: Any) -> bool:
    """A file name: str, bytes or os.PathLike (an array is never one)."""
    return isinstance(value, (str, bytes, os.PathLike))


def _path(value: Any, name: str) -> Any:
    if not is_path(value):
        raise TypeError(f"{name} must be a path (str, bytes or os.PathLike) when x is one")
    return os.fsencode(value)


def _channel(value: Any, name: str) -> str:
    """A channel as the program's --channels takes it: a 0-based index or a
    channel name from the file's metadata."""
    if isinstance(value, str):
        if value == "" or "," in value:
            raise ValueError(f"{name} must be a channel name without commas, not {value!r}")
        return value
    return str(integer(value, name, low=0, limit=UINT64_MAX))


def coloc_selection(channels: Any, frame: Any, per_frame: Any) -> Tuple[Optional[str], Optional[str], Optional[int],
                                                                        bool]:
    """The channels (A, B) or None, the time point or None and per_frame,
    checked in that order, as (channel_x, channel_y, frame, per_frame)."""
    cx = cy = None
    if channels is not None:
        pair = items(channels, "channels", "a pair of channels (A, B), indices or names", 2)
        cx, cy = _channel(pair[0], "channels[0]"), _channel(pair[1], "channels[1]")
    at = None if frame is None else integer(frame, "frame", low=0, high=2 ** 32 - 1, limit=UINT64_MAX)
    if not isinstance(per_frame, (bool, np.bool_)):
        raise TypeError(f"per_frame must be a bool, not {_kind(per_frame)}")
    if at is not None and per_frame:
        raise ValueError("per_frame is not taken with frame")
    return cx, cy, at, bool(per_frame)


class ColocFileOptions(NamedTuple):
    x: bytes
    y: Optional[bytes]
    labels: Optional[bytes]
    channel_x: Optional[str]
    channel_y: Optional[str]
    frame: Optional[int]
    per_frame: bool


def coloc_file_arguments(x: Any, y: Any, labels: Any, channels: Any, frame: Any, per_frame: Any,
                         thresholds: Any, randomize: Any, block: Any, seed: Any) -> Tuple[ColocFileOptions,
                                                                                        ColocOptions]:
    """coloc on files, as the program takes them: x a path, y a path or None
    (then channels must name two channels of x), labels a path or None,
    channels (A, B), frame a time point, per_frame a bool; then the options
    of coloc_arguments, in the same order and with the same messages."""
    xp = _path(x, "x")
    yp = None if y is None else _path(y, "y")
    lp = None if labels is None else _path(labels, "labels")
    if channels is None and yp is None:
        raise TypeError("y is needed unless channels names two channels of x")
    cx, cy, at, every = coloc_selection(channels, frame, per_frame)
    _, _, _, options = coloc_arguments(np.zeros(0, np.uint8), np.zeros(0, np.uint8), None, thresholds, randomize,
                                       block, seed)
    return ColocFileOptions(xp, yp, lp, cx, cy, at, every), options
