"""read_tiff and tiff_info: whole TIFF files, every page, as tifffile shapes them."""

import os
from dataclasses import dataclass
from typing import Any, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _core

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

__all__ = ["TiffInfo", "read_tiff", "tiff_info"]


@dataclass(frozen=True)
class TiffInfo:
    """The first image series of a TIFF file, as `tiff_info` gives it.

    Attributes
    ----------
    axes : str
        tifffile's axis letters, outermost first: ``T`` time, ``Z`` planes,
        ``C`` channels, ``Q`` a dimension of tifffile's own shape, ``I`` a
        plain sequence of pages, ``S`` samples of a pixel, ``Y``, ``X``.
    shape : tuple of int
        The size along each axis.
    dtype : numpy.dtype
        The samples' type.
    channel_names : tuple of str
        One name per channel where the metadata names them all, else empty.
    channels, slices, frames : int
        Channels (each sample of a pixel one), Z planes and time points.
    """

    axes: str
    shape: Tuple[int, ...]
    dtype: np.dtype  # type: ignore[type-arg]
    channel_names: Tuple[str, ...]
    channels: int
    slices: int
    frames: int


def tiff_info(path: Path) -> TiffInfo:
    """The axes, shape, sample type and channel names of a TIFF file's first series.

    The series is the one `read_tiff` reads: fixed by OME-XML, an ImageJ
    description or tifffile's shape where the file has one, else the
    full-resolution pages of the first page's shape.  Only the directories
    are read.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file.

    Returns
    -------
    TiffInfo

    Raises
    ------
    TiffError
        A file the reader refuses (``"PATH : message"``).

    Examples
    --------
    >>> import numpy as np, quantsuite as qs, tempfile, os, tifffile
    >>> path = os.path.join(tempfile.mkdtemp(), "stack.tif")
    >>> tifffile.imwrite(path, np.zeros((2, 4, 5), np.uint16), metadata=None)
    >>> info = qs.tiff_info(path)
    >>> info.axes, info.shape, info.dtype
    ('IYX', (2, 4, 5), dtype('uint16'))
    """
    d = _core._tiff_info(path)
    return TiffInfo(axes=d["axes"], shape=tuple(d["shape"]), dtype=np.dtype(d["dtype"]),
                    channel_names=tuple(d["channel_names"]), channels=d["channels"], slices=d["slices"],
                    frames=d["frames"])


def read_tiff(path: Path) -> "npt.NDArray[Any]":
    """The first image series of a TIFF file, whole, with tifffile's shape, axes and dtype.

    Reads classic TIFF and BigTIFF, strips and tiles, uncompressed, LZW,
    PackBits, Deflate and Zstd, unsigned, signed and float samples, one or
    several samples per pixel, every page of the series; `tiff_info` names
    the axes.  The pages are decoded on every core.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file.

    Returns
    -------
    numpy.ndarray
        For example (Y, X), (C, Y, X), (Z, C, Y, X), (T, Z, C, Y, X) or
        (Y, X, S) for RGB.

    Raises
    ------
    TiffError
        A file the reader refuses; ``str()`` is the line the programs print
        (``"PATH : message"``).
    MemoryError
        No room for the array.
    ValueError
        A path with an embedded null byte.

    Warns
    -----
    TiffWarning
        A defect the reader tolerates.

    Examples
    --------
    >>> import quantsuite as qs
    >>> qs.read_tiff("no-such.tif")
    Traceback (most recent call last):
        ...
    quantsuite.TiffError: no-such.tif : file not found.
    """
    return _core._read_tiff_series(path)
