"""coloc: the colocalisation measures of the coloc program."""

import os
import warnings
from typing import Any, Dict, Optional, Sequence, Tuple, Union

import numpy.typing as npt

from . import _args, _core
from ._tiff import Path


class NanWarning(UserWarning):
    """Samples that are not a number were left out of coloc's measures.

    A position where either channel is NaN is left out of every measure and
    region; one warning per channel that holds any, ``"x : 12 NaN samples
    left out."``, with the channel (``"x"`` or ``"y"``) and the count as
    attributes.
    """

    def __init__(self, channel: str, count: int) -> None:
        super().__init__(f"{channel} : {count} NaN samples left out.")
        self.channel = channel
        self.count = count


def warn_nan(counts: Sequence[int], stacklevel: int = 3, names: Sequence[str] = ("x", "y")) -> None:
    """A NanWarning for each channel whose count is not 0."""
    for channel, count in zip(names, counts):
        if count:
            warnings.warn(NanWarning(channel, int(count)), stacklevel=stacklevel)


def file_names(files: Sequence[Any]) -> Tuple[str, str]:
    """The names the NaN warnings of files give: X's path, and Y's (X's for
    two channels of one file)."""
    x = os.fsdecode(files[0])
    return x, os.fsdecode(files[1]) if files[1] is not None else x


def coloc(x: Union[npt.ArrayLike, Path], y: Union[npt.ArrayLike, Path, None] = None,
          labels: Union[npt.ArrayLike, Path, None] = None, thresholds: Optional[Tuple[Union[float, str], Union[float, str]]] = None,
          randomize: int = 0, block: int = 3, seed: int = 0, *,
          channels: Optional[Tuple[Union[int, str], Union[int, str]]] = None, frame: Optional[int] = None,
          per_frame: bool = False) -> Dict[str, "npt.NDArray[Any]"]:
    """Colocalisation measures of two channels, per region, as ``coloc`` prints them.

    Every measure comes from the exact joint distribution of the two
    channels' values in a region: Pearson, Spearman, Kendall's tau-b,
    Manders' M1 and M2, overlap, k1, k2, Li's ICQ, Costes' regression and
    automatic thresholds with the coefficients below and above them.  Sums
    are exact integers; each real is made once from them, so the result is
    the same bit for bit however the data is cut (see
    ``quantsuite.dask.coloc``).  With ``randomize``, Costes' significance
    test: rounds of block permutations drawn from a seeded generator, equal
    on every machine and to ``coloc --randomize``.  Ctrl-C stops the call
    at any stage.

    Given paths, the files are read as the ``coloc`` program reads them:
    every Z plane of the chosen channels adds to each region, and the table
    is the program's, column for column.

    Parameters
    ----------
    x, y : ndarray of uint8, uint16, uint32, int8, int16, int32, float32 or float64, or paths
        The two channels, of one shape (any strides or byte order).  The
        trailing two axes are each slice's rows and columns; a (Z, Y, X)
        array is Z slices of one series, as coloc reads two directories.
        Or two TIFF files (str, bytes or os.PathLike), or one file and
        ``channels`` with y None.
        Channels of different kinds are both widened to the narrowest kind
        that holds every value of each exactly (uint8 with int8 in int16,
        uint16 with int16 in int32, uint32 with a signed kind in float64,
        16-bit integers with float32 in float32, 32-bit integers with
        float32 in float64).  8- and 16-bit unsigned samples are measured
        as they always were; every other kind from the exact distribution
        of its values: sums exact, each real rounded once, ranks and ties by
        exact equality (+0 and -0 one value).  Costes' walk goes through
        every integer from the largest x down to 0 for unsigned kinds, down
        to the smallest x where that is below 0 for signed integer kinds,
        and through the distinct x values for reals.  A position where
        either channel is NaN is left out, with a `NanWarning` per channel;
        an infinite sample is a ValueError naming its channel.  Complex,
        bool, object and string arrays are refused.
    labels : ndarray of integers or a path, optional
        One region per distinct non-zero label, in increasing order; 0 is
        background.  None gives one region, label 0, of every pixel.  For a
        (Z, Y, X) x, one (Y, X) plane of labels applies to every Z plane.
        With paths, a label file as ``coloc --labels`` takes it (TIFF, PNG
        or a text raster; one plane or one per Z plane).
    thresholds : tuple of two (float or str), optional
        (T1, T2), each a real, ``"P%"`` (P percent of the channel's maximum
        in each region, P from 0 to 100), ``"otsu"`` (Otsu's threshold of the
        channel's values in each region) or ``"costes"``: the above set is
        x >= T1 and y >= T2, and Manders' M1 and M2 become
        sum(x where y >= T2) / sum(x) and sum(y where x >= T1) / sum(y).
        None, or ``("costes", "costes")``, gives Costes' automatic
        thresholds and Manders' coefficients of y > 0 and x > 0.
    randomize : int, optional
        N > 0 adds the significance test, N rounds (at most 4294967295, as
        ``coloc --randomize``): the columns
        ``random_rounds``, ``random_pearson_mean``, ``random_pearson_sd`` and
        ``p_value``.
    block : int, optional
        The permuted blocks' side B (B x B pixels), at least 1; default 3.
    seed : int, optional
        The draws' seed, 0 to 2**64 - 1; default 0.
    channels : tuple of (int or str, int or str), optional
        With paths, as ``coloc --channels A,B``: channel A of x and B of y,
        or both of x when y is None; each a 0-based index or a channel name
        from the file's metadata.
    frame : int, optional
        With paths, the time point taken (``--frame``), from 0.
    per_frame : bool, optional
        With paths, every time point (``--per-frame``): a first column
        ``frame``, the rows frame by frame.

    Warns
    -----
    NanWarning
        ``"x : 12 NaN samples left out."``, for each channel with NaN
        samples at the positions of the regions.

    Returns
    -------
    dict of str to numpy.ndarray
        The program's columns, one entry per region: ``label`` and
        ``pixels`` int64, the rest float64, NaN where a measure is
        undefined; with ``per_frame``, ``frame`` int64 first.

    Raises
    ------
    TypeError
        Samples of another dtype (the message names the accepted kinds),
        labels not of an integer dtype,
        thresholds that are not a pair of reals; randomize, block or seed
        not an integer; a masked array.
    ValueError
        ``"image size not match."`` for unequal shapes; ``"x : infinite
        sample."`` (or y) for an infinite sample; non-finite
        thresholds; randomize, block or seed out of range (randomize above
        4294967295 too).
    OverflowError
        randomize, block or seed beyond 2**64 - 1.
    MemoryError
        The distribution does not fit in memory.
    TiffError
        With paths, the program's line for a file it refuses, for example
        ``"cells.ome.tif : 3 channels; choose two with --channels."``.

    Examples
    --------
    >>> import numpy as np, quantsuite as qs
    >>> t = qs.coloc(np.array([1, 2], np.uint8), np.array([2, 4], np.uint8))
    >>> float(t["pearson"][0]), float(t["threshold_x"][0]), float(t["threshold_y"][0])
    (1.0, 2.0, 4.0)
    >>> import os, tempfile, tifffile
    >>> path = os.path.join(tempfile.mkdtemp(), "two.tif")
    >>> tifffile.imwrite(path, np.array([[[1, 2]], [[2, 4]]], np.uint8), imagej=True, metadata={"axes": "CYX"})
    >>> float(qs.coloc(path, channels=(0, 1))["pearson"][0])
    1.0
    """
    if _args.is_path(x):
        files, options = _args.coloc_file_arguments(x, y, labels, channels, frame, per_frame, thresholds, randomize,
                                                    block, seed)
        on_files: Dict[str, "npt.NDArray[Any]"]
        on_files, nan = _core._coloc_files(*files, *options, nan_counts=True)
        warn_nan(nan, names=file_names(files))
        return on_files
    if channels is not None or frame is not None or per_frame is not False:
        raise TypeError("channels, frame and per_frame are taken with paths only")
    if y is None:
        raise TypeError("y is needed with arrays")
    xa, ya, la, options = _args.coloc_arguments(x, y, labels, thresholds, randomize, block, seed)
    table: Dict[str, "npt.NDArray[Any]"]
    table, nan = _core._coloc(xa, ya, la, *options, nan_counts=True)
    warn_nan(nan)
    return table


__all__ = ["NanWarning", "coloc"]
