#!/usr/bin/env python3
"""quantsuite.dask.coloc on two slice directories on a two-worker
LocalCluster; prints the seconds of the computation alone (the cluster is
started first) and checks the table against the coloc program's.

    dask_run.py XDIR YDIR COLOC
"""

import logging
import subprocess
import sys
import time

import numpy as np
from distributed import Client, LocalCluster

import quantsuite.dask as qd


def main():
    xdir, ydir, coloc = sys.argv[1:4]
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        start = time.perf_counter()
        table = client.compute(qd.coloc(qd.stack(xdir), qd.stack(ydir))).result()
        seconds = time.perf_counter() - start
    lines = subprocess.run([coloc, xdir, ydir], capture_output=True, text=True, check=True).stdout.splitlines()
    # Bit for bit: each printed real read back, NaN equal to NaN.
    want = np.array([float(v) for v in lines[1].split("\t")])
    got = np.array([float(table[c][0]) for c in lines[0].split("\t")])
    same = np.array_equal(want.view(np.int64), got.view(np.int64))
    print(f"{seconds:.2f} {'same' if same else 'DIFFERENT'}")


if __name__ == "__main__":
    main()
