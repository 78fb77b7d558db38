"""read_tiff, tiff_size and slice_paths: the suite's TIFF reader."""

import os
from typing import List, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _core
from ._core import TiffError, TiffWarning

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

__all__ = ["TiffError", "TiffWarning", "read_tiff", "slice_paths", "tiff_size"]


def read_tiff(path: Path) -> "npt.NDArray[np.uint16]":
    """The first image of a TIFF file as its stored samples, read by the programs' reader.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file.

    Returns
    -------
    numpy.ndarray of uint16, shape (height, width)
        The samples as stored (no photometric mapping), whatever their depth.

    Raises
    ------
    TiffError
        A file the reader refuses; ``str()`` is the line the programs print
        (``"PATH : message"``).
    ValueError
        A path with an embedded null byte.

    Warns
    -----
    TiffWarning
        A defect the reader tolerates, in the programs' words.

    Examples
    --------
    >>> import quantsuite as qs
    >>> qs.read_tiff("no-such.tif")
    Traceback (most recent call last):
        ...
    quantsuite.TiffError: no-such.tif : file not found.
    """
    return _core._read_tiff(path)


def tiff_size(path: Path) -> Tuple[int, int]:
    """(width, height) of a TIFF file's first image, from its header.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file.

    Returns
    -------
    tuple of (int, int)
        Width and height.

    Raises
    ------
    TiffError
        As for `read_tiff`.

    Examples
    --------
    >>> import quantsuite as qs
    >>> qs.tiff_size("no-such.tif")
    Traceback (most recent call last):
        ...
    quantsuite.TiffError: no-such.tif : file not found.
    """
    return _core._tiff_size(path)


def slice_paths(directory: Path) -> List[str]:
    """The slices of a directory in the order ``stackcount`` takes them.

    Every entry but ``.`` and ``..`` is a slice, in byte order of the names,
    and every slice's header is read on the way.

    Parameters
    ----------
    directory : str, bytes or os.PathLike
        The folder of slices.

    Returns
    -------
    list of str
        The slices' paths.

    Raises
    ------
    TiffError
        ``stackcount``'s line for the directory or the first bad slice.

    Examples
    --------
    >>> import quantsuite as qs
    >>> qs.slice_paths("no-such-folder")
    Traceback (most recent call last):
        ...
    quantsuite.TiffError: no-such-folder : directory not open.
    """
    return list(_core._slice_series(directory)[0])
