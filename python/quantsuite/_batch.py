"""coloc over a whole experiment: every image set of a manifest in one table."""

import importlib
import os
import re
import warnings
from typing import Any, Dict, List, Mapping, NamedTuple, Optional, Sequence, Tuple, Union

from . import _args, _core
from ._core import TiffWarning
from ._version import __version__

PANDAS_MISSING = ("quantsuite.coloc_batch needs pandas: pip install 'quantsuite[pandas]', "
                  "or the Debian package python3-pandas")

Manifest = Union[str, "os.PathLike[str]", Sequence[Mapping[str, Any]]]


class ColocBatchResult(NamedTuple):
    """What coloc_batch gives: ``table``, a pandas.DataFrame of every
    measured set's rows, and ``errors``, a pandas.DataFrame of ``image`` and
    ``message`` with one row per failed set."""
    table: Any
    errors: Any


def _pandas() -> Any:
    try:
        return importlib.import_module("pandas")
    except ImportError:
        raise ImportError(PANDAS_MISSING) from None


def _field(value: Any, where: str) -> str:
    if value is None:
        return ""
    text: Any = os.fspath(value) if isinstance(value, os.PathLike) else str(value)
    if not isinstance(text, str):
        raise TypeError(f"{where} must be text or a path of text")
    if any(c in text for c in "\t\r\n"):
        raise ValueError(f"{where} holds a tab or a line end")
    return text


def manifest_text(sets: Sequence[Mapping[str, Any]]) -> str:
    """The manifest of a list of dicts, the keys in the order first met, an
    absent key an empty field."""
    if isinstance(sets, (str, bytes)) or not isinstance(sets, Sequence):
        raise TypeError("manifest must be a path or a list of dicts")
    if len(sets) == 0:
        raise ValueError("manifest has no image sets")
    columns: Dict[str, None] = {}
    for k, entry in enumerate(sets):
        if not isinstance(entry, Mapping):
            raise TypeError(f"manifest[{k}] must be a dict, not {type(entry).__name__}")
        for key in entry:
            if not isinstance(key, str):
                raise TypeError(f"manifest[{k}] has a key that is not a str: {key!r}")
            columns.setdefault(_field(key, f"manifest[{k}]'s key {key!r}"))
    lines = ["\t".join(columns)]
    for k, entry in enumerate(sets):
        lines.append("\t".join(_field(entry.get(c), f"manifest[{k}][{c!r}]") for c in columns))
    return "\n".join(lines) + "\n"


_LINE = re.compile(r"manifest:(\d+): ")


def _listed(message: str) -> str:
    """A fault of the listed manifest by its index: line 1 is the keys, line
    k + 2 the dict k."""
    found = _LINE.match(message)
    if not found:
        return message
    line = int(found.group(1))
    where = "manifest" if line == 1 else f"manifest[{line - 2}]"
    rest = re.sub(r"is also on line (\d+)\.", lambda m: f"is also manifest[{int(m.group(1)) - 2}]'s.",
                  message[found.end():])
    return where + ": " + rest


def selection(channels: Any, frame: Any, per_frame: Any) -> Dict[str, Any]:
    """The channels and time points, checked, as the binding's keywords."""
    cx, cy, at, every = _args.coloc_selection(channels, frame, per_frame)
    return {"channel_x": cx, "channel_y": cy, "frame": at, "per_frame": every}


def _report(report: Any, manifest: Manifest) -> Dict[str, Any]:
    """The binding's keywords for a report at path `report`, or none."""
    if report is None:
        return {}
    if not isinstance(report, (str, bytes, os.PathLike)):
        raise TypeError(f"report must be a path (str, bytes or os.PathLike), not {type(report).__name__}")
    target = os.fsencode(report)
    given = repr(os.fspath(manifest)) if isinstance(manifest, (str, os.PathLike)) else "[...]"
    call = f"quantsuite.coloc_batch({given}, report={os.fsdecode(target)!r}, ...)"
    return {"report": target, "call": call, "version": __version__}


def run_batch(manifest: Manifest, thresholds: Any, randomize: Any, block: Any, seed: Any, channels: Any = None,
              frame: Any = None, per_frame: Any = False, cancel: Any = None, report: Any = None) -> Dict[str, Any]:
    options = _args.coloc_options(thresholds, randomize, block, seed)
    chosen = selection(channels, frame, per_frame)
    chosen.update(_report(report, manifest))
    if isinstance(manifest, (str, os.PathLike)):
        path, text = os.fspath(manifest), None
        if not isinstance(path, str):
            raise TypeError("manifest must be a path or a list of dicts")
        return _core._coloc_batch(path, text, *options, cancel, **chosen)
    text = manifest_text(manifest)
    try:
        return _core._coloc_batch("manifest", text, *options, cancel, **chosen)
    except ValueError as error:
        raise ValueError(_listed(str(error))) from None


def frames(raw: Dict[str, Any]) -> ColocBatchResult:
    """The binding's columns as the two DataFrames."""
    pandas = _pandas()
    for line in raw["warnings"]:
        warnings.warn(line, TiffWarning, stacklevel=3)
    columns: Dict[str, Any] = {}
    for name, fields in zip(raw["columns"], raw["fields"]):
        columns[name] = pandas.Series(fields, dtype=object)
    if raw.get("frame") is not None:
        columns["frame"] = raw["frame"]
    for name, values in raw["table"].items():
        columns[name] = values
    table = pandas.DataFrame(columns)
    errors = pandas.DataFrame({"image": pandas.Series([e[0] for e in raw["errors"]], dtype=object),
                               "message": pandas.Series([e[1] for e in raw["errors"]], dtype=object)})
    return ColocBatchResult(table, errors)


def coloc_batch(manifest: Manifest, *, thresholds: Optional[Tuple[Union[float, str], Union[float, str]]] = None,
                randomize: int = 0, block: int = 3, seed: int = 0,
                channels: Optional[Tuple[Union[int, str], Union[int, str]]] = None, frame: Optional[int] = None,
                per_frame: bool = False, report: Optional[Union[str, bytes, "os.PathLike[str]"]] = None
                ) -> ColocBatchResult:
    """coloc over every image set of a manifest, as ``coloc --batch``.

    Parameters
    ----------
    manifest : path or list of dict
        A tab-separated manifest with a header line naming its columns
        ``image`` (each set's name), ``x`` and ``y`` (paths relative to the
        manifest's folder), optionally ``labels``, and any further columns,
        copied to the table; or a list of dicts with those keys (paths
        relative to the current folder).  With ``channels``, ``y`` may be
        empty: both channels come from ``x``.
    thresholds, randomize, block, seed
        As in quantsuite.coloc, for every set.
    channels, frame, per_frame
        As in quantsuite.coloc on paths, for every set's files; with
        ``per_frame`` an int64 column ``frame`` follows the copied columns.
    report : path, optional
        Also writes the HTML report of ``coloc --batch --report``: a section
        per set (its inputs, rows, scatter picture and with ``randomize``
        its rounds' histograms) and the failed sets with their messages, put
        in place once every set is measured.

    Returns
    -------
    ColocBatchResult
        ``.table``: a pandas.DataFrame of the copied columns (str), then the
        columns of quantsuite.coloc (``label`` and ``pixels`` int64, the
        measures float64, NaN where undefined), rows in manifest order, each
        set's in label order; a set without a region has one row of label 0,
        0 pixels and NaN measures.  ``.errors``: a DataFrame of ``image`` and
        ``message``, one row per set that failed (its rows are absent).

    Raises
    ------
    ImportError
        pandas is not installed.
    ValueError
        A fault of the manifest (``sets.tsv:3: message``, or
        ``manifest[1]: message`` for a list), an absent path, bad options.
    OSError
        The report could not be written (``r.html : file not open.``).
    TypeError
        A manifest that is neither a path nor a list of dicts; options of
        the wrong type.

    Examples
    --------
    Every path is checked before any set runs:

    >>> import quantsuite as qs
    >>> qs.coloc_batch([{"image": "fov1", "x": "no-such.tif", "y": "no-such.tif", "well": "A1"}])
    Traceback (most recent call last):
    ...
    ValueError: manifest[0]: no-such.tif : not found.
    """
    _pandas()
    return frames(run_batch(manifest, thresholds, randomize, block, seed, channels, frame, per_frame, report=report))


__all__ = ["ColocBatchResult", "coloc_batch"]
