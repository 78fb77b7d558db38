"""Ctrl-C stops a long call: SIGINT half a second in, and the call raises
KeyboardInterrupt well before it could have finished (each takes many
seconds uninterrupted), leaving `out` untouched."""

import os
import subprocess
import sys

import pytest

CHILD = r"""
import os, signal, sys, threading, time
import numpy as np, quantsuite as qs
big = np.broadcast_to(np.arange(16384, dtype=np.uint16), (256, 1024, 16384))  # 2^32 samples, no memory
out = np.zeros((4096, 4096), np.uint64)
calls = {
    "joint_histogram": lambda: qs.joint_histogram(big, big, (0, 1, 4096), (0, 1, 4096), out=out),
    "joint_histogram, few bins": lambda: qs.joint_histogram(big, big, (0, 1, 16), (0, 1, 16)),
    "bin_index": lambda: qs.bin_index(big[:64], 0, 1, 100),
    "joint_histogram, float32": lambda: qs.joint_histogram(np.broadcast_to(np.float32(1.5), big.shape), big,
                                                           (0, 1, 4096), (0, 1, 4096)),
    "seed_map": lambda: qs.seed_map(20000, 20000, np.random.default_rng(1).uniform(0, 20000, (10**6, 2)),
                                    np.arange(10**6)),
}
call = calls[sys.argv[1]]
threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
start = time.monotonic()
try:
    call()
    print("finished")
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - start - 0.5, int(out.any()))
"""


@pytest.mark.parametrize("case", ["joint_histogram", "joint_histogram, few bins", "joint_histogram, float32",
                                  "bin_index", "seed_map"])
def test_ctrl_c_stops_a_long_call(case):
    done = subprocess.run([sys.executable, "-c", CHILD, case], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    word, after_signal, touched = done.stdout.split()
    assert word == "interrupted"
    # Signals are looked at every 50 ms and the stop is seen within
    # microseconds (about 0.01-0.05 s from the signal on an idle machine);
    # the bound leaves room for a machine busy with other builds, far below
    # the many seconds each call takes.
    assert float(after_signal) < 5.0
    assert touched == "0"
