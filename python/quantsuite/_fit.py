"""fit_markers: fidaudit's audit of marker pairs."""

from typing import NamedTuple, Sequence

import numpy as np
import numpy.typing as npt

from . import _args, _core


class MarkerFit(NamedTuple):
    """fidaudit's result.

    Attributes
    ----------
    angles : numpy.ndarray of float64, shape (3,)
        The rotation's angles in degrees, each in [-180, 180).
    matrix : numpy.ndarray of float64, shape (3, 3)
        Rows x, y, z; columns h, v, d; the unit ratios included.
    translation : numpy.ndarray of float64, shape (3,)
        In xyz units.
    rms : float
        The root mean square residual.
    residuals : numpy.ndarray of float64, shape (N,)
        Every pair's residual distance.
    """

    angles: "npt.NDArray[np.float64]"
    matrix: "npt.NDArray[np.float64]"
    translation: "npt.NDArray[np.float64]"
    rms: float
    residuals: "npt.NDArray[np.float64]"


def fit_markers(xyz: npt.ArrayLike, hvd: npt.ArrayLike, units: Sequence[float]) -> MarkerFit:
    """fidaudit's fit of marker pairs by a rotation plus translation.

    Parameters
    ----------
    xyz, hvd : array_like, shape (N, 3)
        The pairs' coordinates as a marker file holds them (0.5 is added to
        each, the cell centre, as fidaudit does).
    units : sequence of float
        1, 4 or 6 unit sizes, as the three forms of fidaudit's command line.

    Returns
    -------
    MarkerFit
        ``(angles, matrix, translation, rms, residuals)``.

    Raises
    ------
    TypeError
        Coordinates or units that are not real numbers; masked arrays.
    ValueError
        fidaudit's texts (``"too few markers."``, ``"too small unit."``, ...),
        or arrays or units of the wrong shape.

    Warns
    -----
    UserWarning
        fidaudit's warning, in its words.

    Examples
    --------
    >>> import numpy as np, quantsuite as qs
    >>> hvd = np.array([[0, 0, 0], [10, 0, 0], [0, 10, 0], [0, 0, 10], [5, 5, 5]])
    >>> fit = qs.fit_markers(hvd + [1, 2, 3], hvd, (1.0,))
    >>> print(np.round(fit.translation, 6), round(fit.rms, 6))
    [1. 2. 3.] 0.0
    """
    message = "xyz and hvd must be (N, 3) arrays of one length"
    a = _args.points(xyz, "xyz", 3, message)
    b = _args.points(hvd, "hvd", 3, message)
    if a.shape != b.shape:
        raise ValueError(message)
    return MarkerFit(*_core._fit_markers(a, b, _args.real_list(units, "units")))
