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

from typing import Any, List, Optional, Sequence, Tuple

import numpy as np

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
    if isinstance(value, np.ma.MaskedArray):
        raise TypeError(f"{name} is a masked array; its mask would be ignored (pass {name}.filled(...) "
                        f"or {name}.data)")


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

