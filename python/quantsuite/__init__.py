"""quantsuite: the suite's exact kernels on NumPy arrays.

`joint_histogram`, `bin_index`, `read_tiff`, `tiff_size`, `slice_paths`,
`seed_map`, `fit_markers`, `coloc`, `coloc_batch`, `coloc_plot` and `coloc_report` run the very code of the command-line programs,
with the interpreter lock released while they work; `quantsuite.dask`
applies them to Dask arrays.  Every argument is converted by one set of
rules: integers are integers (NumPy integer scalars too, never bools or
strings), reals are reals, no number is silently clamped, masked arrays are
refused; long calls stop at Ctrl-C.
"""

from ._batch import ColocBatchResult, coloc_batch
from ._coloc import NanWarning, coloc
from ._coloc_plot import ColocPlot, coloc_plot, coloc_report
from ._fit import MarkerFit, fit_markers
from ._histogram import bin_index, joint_histogram
from ._seeds import seed_map
from ._tiff import TiffError, TiffWarning, slice_paths, tiff_size
from ._tiff_files import TiffInfo, read_tiff, tiff_info
from ._version import __version__

__all__ = ["ColocBatchResult", "ColocPlot", "MarkerFit", "NanWarning", "TiffError", "TiffInfo", "TiffWarning", "__version__",
           "bin_index", "coloc", "coloc_batch", "coloc_plot", "coloc_report", "fit_markers", "joint_histogram", "read_tiff",
           "seed_map", "slice_paths", "tiff_info", "tiff_size"]
