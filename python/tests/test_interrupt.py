"""Ctrl-C stops a long call: SIGINT half a second in, and the call raises
KeyboardInterrupt well before it could have finished (each takes many
seconds uninterrupted), leaving `out` untouched, and no thread of the call
keeps working after it."""

import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import tiffgen

CHILD = r"""
import atexit, os, signal, sys, threading, time
import numpy as np, quantsuite as qs
big = np.broadcast_to(np.arange(16384, dtype=np.uint16), (256, 1024, 16384))  # 2^32 samples, no memory
out = np.zeros((4096, 4096), np.uint64)


def stacks(**compute):
    import quantsuite.dask as qd
    x, y = (qd.stack(os.path.join(sys.argv[2], side)) for side in "xy")
    return lambda: qd.joint_histogram(x, y, (0, 1, 4096), (0, 1, 4096)).compute(**compute)


def coloc(whole_block=None, **options):
    rng = np.random.default_rng(1)
    x = rng.integers(0, 65536, (16384, 8192), dtype=np.uint16)
    y = x >> 1
    y += rng.integers(0, 32768, x.shape, dtype=np.uint16)  # correlated, nearly every pair distinct
    if whole_block:
        import dask.array as da, quantsuite.dask as qd
        return lambda: qd.coloc(da.from_array(x, chunks=x.shape), da.from_array(y, chunks=y.shape), **options).compute()
    return lambda: qs.coloc(x, y)


calls = {
    "joint_histogram": lambda: lambda: qs.joint_histogram(big, big, (0, 1, 4096), (0, 1, 4096), out=out),
    "joint_histogram, few bins": lambda: lambda: qs.joint_histogram(big, big, (0, 1, 16), (0, 1, 16)),
    "bin_index": lambda: lambda: qs.bin_index(big[:64], 0, 1, 100),
    "joint_histogram, float32": lambda: lambda: qs.joint_histogram(np.broadcast_to(np.float32(1.5), big.shape), big,
                                                                   (0, 1, 4096), (0, 1, 4096)),
    "seed_map": lambda: lambda: qs.seed_map(20000, 20000, np.random.default_rng(1).uniform(0, 20000, (10**6, 2)),
                                            np.arange(10**6)),
    # Most of the time of so large a map with few seeds goes to tables
    # of the whole map before any pixel is filled.
    "seed_map, large map": lambda: lambda: qs.seed_map(60000, 60000, [(0, 0), (59999, 59999)], [1, 2]),
    "coloc": coloc,
    "dask coloc": lambda: coloc(whole_block=True),
    # The planes gathered into one task for the significance test.
    "dask coloc, randomize": lambda: coloc(whole_block=True, randomize=10**6),
    "dask stacks": stacks,
    "dask stacks, one thread": lambda: stacks(scheduler="synchronous"),
}
call = calls[sys.argv[1]]()
signalled = time.monotonic() + 0.5
threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
# Runs once every thread but this one has ended.
atexit.register(lambda: print("ended", time.monotonic() - signalled))
try:
    call()
    print("finished")
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - signalled, int(out.any()))
"""


@pytest.fixture(scope="module")
def stack_dirs(tmp_path_factory):
    """Two directories of 64 slices of 4096 x 4096 12-bit samples, each
    slice a hard link to one file: many seconds to count, little disk."""
    root = tmp_path_factory.mktemp("stacks")
    for seed, side in enumerate("xy"):
        (root / side).mkdir()
        samples = np.random.default_rng(seed).integers(0, 4096, (4096, 4096), dtype=np.uint16)
        first = tiffgen.write(root / side / "s00.tif",
                              tiffgen.image(4096, 4096, samples=[], bits=16, strips=[samples.astype("<u2").tobytes()]))
        for k in range(1, 64):
            os.link(first, root / side / f"s{k:02}.tif")
    return root


@pytest.mark.parametrize("case", ["joint_histogram", "joint_histogram, few bins", "joint_histogram, float32",
                                  "bin_index", "seed_map", "seed_map, large map", "coloc", "dask coloc", "dask coloc, randomize", "dask stacks",
                                  "dask stacks, one thread"])
def test_ctrl_c_stops_a_long_call(case, request):
    args = []
    if case.startswith("dask"):
        pytest.importorskip("dask.array")
    if case.startswith("dask stacks"):
        args = [str(request.getfixturevalue("stack_dirs"))]
    done = subprocess.run([sys.executable, "-c", CHILD, case, *args], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    word, after_signal, touched, ended, after_end = done.stdout.split()
    assert word == "interrupted" and ended == "ended"
    # Signals are looked at every 50 ms and the stop is seen within
    # milliseconds (about 0.01-0.13 s from the signal on a busy machine);
    # the bound leaves room for a machine busy with other builds, far below
    # the many seconds each call takes.  A call on a Dask worker thread,
    # which sees no signal, is stopped by the run that was interrupted.
    print(case, "stopped", after_signal, "s after the signal, all threads ended after", after_end, "s")
    assert float(after_signal) < 5.0
    assert float(after_end) < 5.0
    assert touched == "0"
