# quantsuite.dask for type checkers: Dask's arrays carry no annotations, so
# they are Any here.
import os
from typing import Any, Mapping, Optional, Sequence, Tuple, Union

import numpy.typing as npt

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Bins = Sequence[Union[int, float]]

def joint_histogram(x: Any, y: Any, x_bins: _Bins, y_bins: _Bins, split_every: int = ...) -> Any: ...
def stack(directory: _Path) -> Any: ...
def seed_map(width: int, height: int, seeds: npt.ArrayLike, labels: npt.ArrayLike,
             chunks: Union[int, Sequence[Any]] = ...) -> Any: ...
def read_tiff(path: _Path) -> Any: ...
def coloc(x: Any, y: Any = ..., labels: Any = ..., thresholds: Optional[Tuple[Union[float, str], Union[float, str]]] = ..., randomize: int = ...,
          block: int = ..., seed: int = ..., split_every: int = ..., *,
          channels: Optional[Tuple[Union[int, str], Union[int, str]]] = ..., frame: Optional[int] = ...,
          per_frame: bool = ...) -> Any: ...
def coloc_batch(manifest: Union[str, os.PathLike[str], Sequence[Mapping[str, Any]]], *,
                thresholds: Optional[Tuple[Union[float, str], Union[float, str]]] = ..., randomize: int = ...,
                block: int = ..., seed: int = ..., sets_per_task: int = ...,
                channels: Optional[Tuple[Union[int, str], Union[int, str]]] = ..., frame: Optional[int] = ...,
                per_frame: bool = ...) -> Any: ...
