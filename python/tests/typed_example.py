"""Every public function called as a typed program would call it: checked
by mypy --strict against the package's annotations and stubs, and run."""

import os
import sys
import tempfile
import warnings
from typing import Any, Dict

import numpy as np
import numpy.typing as npt

import quantsuite as qs
import quantsuite.dask as qd

examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
dna: npt.NDArray[np.uint16] = qs.read_tiff(os.path.join(examples, "cells-dna.tif"))
width, height = qs.tiff_size(os.path.join(examples, "cells-dna.tif"))
assert dna.shape == (height, width)
actin = qs.read_tiff(os.path.join(examples, "cells-actin.tif"))
counts: npt.NDArray[np.uint64] = qs.joint_histogram(dna, actin, (0, 160, 64), (0, 128, 64))
qs.joint_histogram(dna, actin, (0, 160, 64), (0, 128, 64), out=counts)
bins: npt.NDArray[np.int64] = qs.bin_index(np.array([11], np.uint16), 0, 1.1, 100)
slices: list[str] = qs.slice_paths(os.path.join(examples, "stack-nucleus"))
labels: npt.NDArray[np.int32] = qs.seed_map(64, 48, [(3.0, 4.0), (40.0, 30.0)], [1, 2],
                                           boundary=[(0.0, 0.0)], boundary_labels=[9])
hvd = np.array([[0, 0, 0], [10, 0, 0], [0, 10, 0], [0, 0, 10], [5, 5, 5]], float)
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    fit: qs.MarkerFit = qs.fit_markers(hvd + 1, hvd, (1.0,))
rms: float = fit.rms
table = qs.coloc(dna, actin, thresholds=(10.0, 20.0), randomize=2, block=3, seed=1)
shares = qs.coloc(dna, actin, thresholds=("otsu", "15%"))
lazy = qd.joint_histogram(qd.stack(os.path.join(examples, "stack-nucleus")),
                          qd.stack(os.path.join(examples, "stack-membrane")), (0, 16, 16), (0, 16, 16))
tiles = qd.seed_map(64, 48, [(3.0, 4.0)], [1], chunks=16)
planes = qd.coloc(qd.stack(os.path.join(examples, "stack-nucleus")), qd.stack(os.path.join(examples, "stack-membrane")),
                  thresholds=(2.0, 3.0), randomize=3, block=2, seed=5, split_every=4)
per_cell = qd.coloc(dna, actin, labels=qs.seed_map(width, height, [(30.0, 40.0), (200.0, 100.0)], [1, 2]))
channels = os.path.join(examples, "stack-channels.ome.tif")
file_table: Dict[str, npt.NDArray[Any]] = qs.coloc(channels, channels=("nucleus", 1), frame=0)
frames_table: Dict[str, npt.NDArray[Any]] = qd.coloc(channels, None, None, channels=(0, 1), per_frame=True).compute()
random_table: Dict[str, npt.NDArray[Any]] = planes.compute()
cell_table: Dict[str, npt.NDArray[Any]] = per_cell.compute()
try:
    qs.read_tiff(os.path.join(tempfile.gettempdir(), "no-such-file.tif"))
except qs.TiffError as error:
    message: str = str(error)
batch: qs.ColocBatchResult = qs.coloc_batch([{"image": "cells", "x": os.path.join(examples, "cells-dna.tif"),
                                               "y": os.path.join(examples, "cells-actin.tif"), "well": "A1"}],
                                             thresholds=("otsu", 100.0), randomize=0)
spread = qd.coloc_batch([{"image": "cells", "x": os.path.join(examples, "cells-dna.tif"),
                          "y": os.path.join(examples, "cells-actin.tif")}], sets_per_task=2)
spread_result: qs.ColocBatchResult = spread.compute()
picture = qs.coloc_plot(dna, actin, x_name="cells-dna.tif", y_name="cells-actin.tif", size=400)
assert picture is not None
pixels: npt.NDArray[np.uint8] = picture
shown: bytes = picture._repr_png_()
with tempfile.TemporaryDirectory() as folder:
    assert qs.coloc_plot(dna, actin, path=os.path.join(folder, "p.svg")) is None
    qs.coloc_report(dna, actin, os.path.join(folder, "r.html"), randomize=3, x_name="dna", y_name="actin")
    assert os.path.getsize(os.path.join(folder, "r.html")) > 0
assert pixels.shape == (300, 400, 3) and shown.startswith(b"\x89PNG")
version: str = qs.__version__
assert table["pixels"][0] == dna.size and list(cell_table["label"]) == [1, 2]
assert random_table["random_rounds"][0] == 3
assert list(batch.table["well"]) == ["A1"] and len(batch.errors) == 0 and len(spread_result.table) == 1
assert int(lazy.compute().sum()) > 0 and int(tiles.compute().max()) == 1 and bins[0] == 9 and len(slices) > 0
print("typed example ran with quantsuite", version, file=sys.stderr)
