"""quantsuite: the suite's exact kernels on NumPy arrays.

joint_histogram, bin_index, read_tiff, slice_paths, seed_map and fit_markers
run the very code of the command-line programs, with the interpreter lock
released while they work; quantsuite.dask applies them to Dask arrays.
"""

from collections import namedtuple

from ._core import (TiffError, TiffWarning, bin_index, coloc, joint_histogram, read_tiff, seed_map, slice_paths,
                    tiff_size)
from ._core import _fit_markers

__all__ = ["MarkerFit", "TiffError", "TiffWarning", "bin_index", "coloc", "fit_markers", "joint_histogram", "read_tiff",
           "seed_map", "slice_paths", "tiff_size"]

MarkerFit = namedtuple("MarkerFit", "angles matrix translation rms residuals")
MarkerFit.__doc__ = """fidaudit's result: angles (degrees, each in [-180, 180)), the 3 x 3 matrix
(rows x, y, z; columns h, v, d; unit ratios included), the translation in xyz
units, the rms residual and every pair's residual distance."""


def fit_markers(xyz, hvd, units):
    """fidaudit's fit of the marker pairs: xyz and hvd are (N, 3) arrays of
    coordinates as a marker file holds them (0.5 is added to each, the cell
    centre, as fidaudit does); units is a 1-, 4- or 6-tuple as the three
    forms of its command line.  Its warning goes through warnings.warn, its
    errors are ValueError with its texts."""
    return MarkerFit(*_fit_markers(xyz, hvd, units))
