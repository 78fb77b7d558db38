"""seed_map: the nearest-seed label map of seedmap."""

from typing import Optional, Tuple

import numpy as np
import numpy.typing as npt

from . import _args, _core


def seed_labels(seeds: npt.ArrayLike, labels: npt.ArrayLike, name: str = "seeds") -> tuple:  # type: ignore[type-arg]
    """(N, 2) float64 coordinates and N int32 labels, checked."""
    xy = _args.points(seeds, name, 2, f"{name} must be an (N, 2) array of x, y")
    return xy, _args.labels(labels, "labels" if name == "seeds" else name + "_labels", xy.shape[0])


def map_size(width: int, height: int) -> Tuple[int, int]:
    w = _args.integer(width, "width")
    h = _args.integer(height, "height")
    if w <= 0 or h <= 0:
        raise ValueError("bad map size.")
    return w, h


def seed_map(width: int, height: int, seeds: npt.ArrayLike, labels: npt.ArrayLike,
             boundary: Optional[npt.ArrayLike] = None, boundary_labels: Optional[npt.ArrayLike] = None,
             origin: Tuple[int, int] = (0, 0)) -> "npt.NDArray[np.int32]":
    """The label map of ``seedmap``: each pixel the label of its nearest seed.

    Pixel (column i, row r) takes the label of the seed nearest to (i, r),
    the later seed on a tie, distances compared in extended precision; then
    each boundary point sets the single pixel it falls on.  With ``origin``,
    the tile of a larger map whose top-left pixel is ``origin``: equal to
    that part of the whole map.  Ctrl-C stops the call.

    Parameters
    ----------
    width, height : int
        The map's size in pixels, from 1 to 2**31 - 1.
    seeds : array_like, shape (N, 2)
        The seeds' x, y.
    labels : array_like of int, shape (N,)
        Each seed's label, a whole number from 0 to 2**31 - 1.
    boundary, boundary_labels : array_like, optional
        Boundary points (M, 2) and their M labels, set after the fill (on a
        whole map only).
    origin : tuple of (int, int), optional
        (col0, row0) of the tile.

    Returns
    -------
    numpy.ndarray of int32, shape (height, width)
        The labels.

    Raises
    ------
    TypeError
        An argument not of its kind (an integer, an array of numbers), a
        masked array, or only one of boundary and boundary_labels.
    ValueError
        ``"bad map size."``, ``"no Voronoi point."``; a label that is
        negative, not whole or too large, named by its index; arrays of the
        wrong shape; boundary points with an origin.
    OverflowError
        A size or origin beyond 2**31 - 1.
    MemoryError
        No room for the map.

    Examples
    --------
    >>> import quantsuite as qs
    >>> qs.seed_map(4, 2, [(0, 0), (3, 1)], [1, 2])
    array([[1, 1, 2, 2],
           [1, 1, 2, 2]], dtype=int32)
    """
    w, h = map_size(width, height)
    col0, row0 = _args.integer_pair(origin, "origin")
    if (boundary is None) != (boundary_labels is None):
        raise TypeError("boundary and boundary_labels go together")
    if boundary is not None and (col0, row0) != (0, 0):
        raise ValueError("boundary points are set on a whole map: origin must be (0, 0)")
    xy, ids = seed_labels(seeds, labels)
    edge, edge_ids = None, None
    if boundary is not None and boundary_labels is not None:
        edge, edge_ids = seed_labels(boundary, boundary_labels, "boundary")
    return _core._seed_map(w, h, xy, ids, edge, edge_ids, col0, row0)
