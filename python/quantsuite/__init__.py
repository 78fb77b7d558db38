"""quantsuite: the suite's exact kernels on NumPy arrays.

joint_histogram, bin_index, read_tiff, slice_paths, seed_map and fit_markers
run the very code of the command-line programs; quantsuite.dask applies them
to Dask arrays.
"""

from ._core import TiffError, TiffWarning, bin_index, joint_histogram, read_tiff, slice_paths, tiff_size

__all__ = ["TiffError", "TiffWarning", "bin_index", "joint_histogram", "read_tiff", "slice_paths", "tiff_size"]
