"""joint_histogram and bin_index: the programs' binning rule and counting."""

from typing import Any, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

from . import _args, _core

Bins = Sequence[Union[int, float]]


def joint_histogram(x: npt.ArrayLike, y: npt.ArrayLike, x_bins: Bins, y_bins: Bins,
                    out: Optional["npt.NDArray[np.uint64]"] = None) -> "npt.NDArray[np.uint64]":
    """Joint histogram of two sample arrays of one shape, as ``jointcount`` counts it.

    Every position of ``x`` and ``y`` whose X value falls in an X bin and
    whose Y value falls in a Y bin is counted in that cell.  Bin ``k`` of an
    axis ``(base, step, count)`` holds the values from ``base + k*step`` up
    to, not including, ``base + (k+1)*step``, decided in extended (80-bit)
    precision; values outside the bins are left out.  The interpreter lock
    is released while counting, and Ctrl-C stops the call.

    Parameters
    ----------
    x, y : array_like of uint8, uint16, int8, int16, int32, uint32, float32 or float64
        Sample arrays of one shape, any layout and byte order (read in place
        or block by block, never copied whole).  Every kind is binned by the
        same rule; not a number falls in no bin.  Masked arrays are refused.
    x_bins, y_bins : tuple of (float, float, int)
        ``(base, step, count)`` of each axis: the step at least 1, the count
        from 1 to 2**31 - 1.
    out : numpy.ndarray of uint64, shape (y_count, x_count), optional
        A writeable C-contiguous histogram to add the counts into, unchanged
        when the call fails.

    Returns
    -------
    numpy.ndarray of uint64, shape (y_count, x_count)
        The counts, row = Y bin, column = X bin (``out`` when given).

    Raises
    ------
    TypeError
        A sample array of another dtype, a masked array, bins that are not
        a (base, step, count) sequence of numbers, a bad ``out``.
    ValueError
        The programs' texts: ``"image size not match."``, ``"bad pixel value
        step."``, ``"bad number of pixels."``; or an ``out`` of the wrong
        shape.
    OverflowError
        A count beyond 2**31 - 1.
    MemoryError
        ``"memory allocation error."``: no room for the counters.

    Examples
    --------
    >>> import numpy as np, quantsuite as qs
    >>> x = np.array([[0, 9], [3, 12]], np.uint16)
    >>> y = np.array([[1, 1], [9, 9]], np.uint8)
    >>> qs.joint_histogram(x, y, (0, 8, 2), (0, 4, 3))
    array([[1, 1],
           [0, 0],
           [1, 1]], dtype=uint64)
    """
    _args.not_masked(x, "x")
    _args.not_masked(y, "y")
    _args.not_masked(out, "out")
    return _core._joint_histogram(x, y, _args.bins(x_bins, "x_bins"), _args.bins(y_bins, "y_bins"), out)


def bin_index(values: npt.ArrayLike, base: float, step: float, count: int) -> "npt.NDArray[np.int64]":
    """The bin of each value under the programs' rule, -1 for none.

    Parameters
    ----------
    values : array_like of uint8, uint16, int8, int16, int32, uint32, float32 or float64
        Samples of any shape and layout; masked arrays are refused.
    base, step : float
        The axis: bin ``k`` holds ``base + k*step`` up to, not including,
        ``base + (k+1)*step``, decided in extended precision; the step at
        least 1.
    count : int
        The number of bins, from 1 to 2**63 - 1.

    Returns
    -------
    numpy.ndarray of int64, the shape of ``values``
        Each value's bin, or -1 where it falls in none.

    Raises
    ------
    TypeError
        Samples of another dtype, a masked array, or an argument that is
        not a number of its kind.
    ValueError
        ``"bad pixel value step."`` or ``"bad number of pixels."``.
    OverflowError
        A count beyond 2**63 - 1.

    Examples
    --------
    >>> import numpy as np, quantsuite as qs
    >>> qs.bin_index(np.array([0, 11, 200], np.uint16), 0, 1.1, 100)
    array([ 0,  9, -1])
    """
    _args.not_masked(values, "values")
    base_, step_, count_ = _args.bins((base, step, count), "bins", count_limit=_args.INT64_MAX)
    return _core._bin_index(values, base_, step_, count_)


def _check(x: Any, y: Any, x_bins: Any, y_bins: Any) -> tuple:  # type: ignore[type-arg]
    """joint_histogram's checks on two arrays' dtypes and shapes, for arrays
    counted elsewhere (a Dask array's blocks are masked when its meta is);
    the converted bins."""
    _args.not_masked(getattr(x, "_meta", x), "x")
    _args.not_masked(getattr(y, "_meta", y), "y")
    bins = _args.bins(x_bins, "x_bins"), _args.bins(y_bins, "y_bins")
    _core._check_joint_histogram(x.dtype, y.dtype, x.shape == y.shape, *bins)
    return bins
