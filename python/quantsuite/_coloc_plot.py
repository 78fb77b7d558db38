"""coloc's pictures and report: the scatter picture of ``coloc --plot`` and
the page of ``coloc --report``, from NumPy arrays."""

import os
from typing import Any, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _args, _core
from ._version import __version__

_PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class ColocPlot(np.ndarray):  # type: ignore[type-arg]
    """The scatter picture's pixels, an (H, W, 3) uint8 array; shown inline
    in a notebook (``_repr_png_``)."""

    def _repr_png_(self) -> bytes:
        return bytes(_core._png_bytes(np.ascontiguousarray(self, np.uint8)))


def _drawn() -> None:
    if not hasattr(_core, "_coloc_plot"):
        raise RuntimeError("quantsuite was built without pictures: they need libpng-dev and libcairo2-dev at build time")


def _names(image: Optional[str], x_name: str, y_name: str) -> Any:
    for value, name in ((image, "image"), (x_name, "x_name"), (y_name, "y_name")):
        if value is not None and not isinstance(value, str):
            raise TypeError(f"{name} must be a string, not {type(value).__name__}")
    return _core._PictureNames(image=x_name if image is None else image, x=x_name, y=y_name)


def _size(size: Any) -> int:
    return _args.integer(size, "size", 100, 8192)


def coloc_plot(x: npt.ArrayLike, y: npt.ArrayLike, labels: Optional[npt.ArrayLike] = None,
               thresholds: Optional[Tuple[Union[float, str], Union[float, str]]] = None, randomize: int = 0, block: int = 3,
               seed: int = 0, size: int = 800, x_name: str = "x", y_name: str = "y", image: Optional[str] = None,
               path: Optional[_PathLike] = None) -> Optional[ColocPlot]:
    """The scatter picture of ``coloc --plot``: the 2-D histogram of the two
    channels' values, counts on a log colour scale with its bar, axes in
    sample values titled ``x_name`` and ``y_name``, and for one unlabelled
    region Costes' line and thresholds with a legend; the title names
    ``image`` (default ``x_name``), r and the thresholds.

    Parameters
    ----------
    x, y, labels, thresholds, randomize, block, seed
        As for ``quantsuite.coloc``.
    size : int, optional
        The picture's width, 100 to 8192 (its height is 3/4 of it), as
        ``coloc --plot-size``; default 800.
    x_name, y_name : str, optional
        The channels' names, the axes' titles.
    image : str, optional
        The image's name in the title.
    path : str or path-like, optional
        Where to write the picture instead, PNG or SVG by the suffix
        (``.png``, ``.svg``), as ``coloc --plot`` writes it.

    Returns
    -------
    ColocPlot or None
        The picture, an (H, W, 3) uint8 array with the very pixels of the
        program's PNG for the same names and size; None with ``path``.

    Raises
    ------
    TypeError, ValueError, OverflowError, MemoryError
        As for ``quantsuite.coloc``; ValueError also for a size outside 100
        to 8192 and ``"PATH : a picture's name must end in .png or
        .svg."``.
    OSError
        The file cannot be written, with the program's message
        (``"PATH : file not open."``); nothing is left behind.

    Examples
    --------
    >>> import numpy as np, quantsuite as qs
    >>> x = np.arange(64, dtype=np.uint8).reshape(8, 8)
    >>> qs.coloc_plot(x, x // 2, size=400).shape
    (300, 400, 3)
    """
    _drawn()
    x, y, labels, options = _args.coloc_arguments(x, y, labels, thresholds, randomize, block, seed)
    names = _names(image, x_name, y_name)
    pixels = _core._coloc_plot(x, y, labels, *options, _size(size), names, None if path is None else os.fspath(path))
    if pixels is None:
        return None
    picture: ColocPlot = np.asarray(pixels).view(ColocPlot)
    return picture


def coloc_report(x: npt.ArrayLike, y: npt.ArrayLike, path: _PathLike, labels: Optional[npt.ArrayLike] = None,
                 thresholds: Optional[Tuple[Union[float, str], Union[float, str]]] = None, randomize: int = 0, block: int = 3,
                 seed: int = 0, size: int = 800, x_name: str = "x", y_name: str = "y",
                 image: Optional[str] = None) -> None:
    """The page of ``coloc --report`` written to ``path``: one self-contained
    HTML file with the inputs, the options in effect, the table (sortable,
    with a TSV link) as the program prints it, the scatter picture and,
    with ``randomize``, the rounds' histograms.  Written whole or not at
    all.

    Parameters are those of ``coloc_plot``; ``path`` is the page's file.

    Raises
    ------
    OSError
        The file cannot be written, with the program's message; nothing is
        left behind.

    Examples
    --------
    >>> import os, tempfile, numpy as np, quantsuite as qs
    >>> x = np.arange(64, dtype=np.uint8).reshape(8, 8)
    >>> page = os.path.join(tempfile.mkdtemp(), "r.html")
    >>> qs.coloc_report(x, x // 2, page, x_name="dna", y_name="actin")
    >>> "dna" in open(page, encoding="utf-8").read()
    True
    """
    _drawn()
    x, y, labels, options = _args.coloc_arguments(x, y, labels, thresholds, randomize, block, seed)
    names = _names(image, x_name, y_name)
    target = os.fspath(path)
    shown = target.decode(errors="replace") if isinstance(target, bytes) else target
    call = f"quantsuite.coloc_report(x, y, {shown!r}, ...)"
    _core._coloc_report(x, y, target, labels, *options, _size(size), names, call, __version__)


__all__ = ["ColocPlot", "coloc_plot", "coloc_report"]
