"""Shared pieces: the programs (paths from the environment CTest sets), their
text rasters as arrays, and TIFF files written by the test-side writer."""

import logging
import os
import subprocess
import sys

import numpy as np
import pytest

sys.path.insert(0, os.environ.get("QS_TIFFGEN", os.path.join(os.path.dirname(__file__), "../../tests/tools")))
import tiffgen  # noqa: E402


class Program:
    def __init__(self, path):
        self.path = path

    def run(self, *args):
        return subprocess.run([self.path, *map(str, args)], capture_output=True, text=True)

    def raster(self, *args):
        """The text raster a successful run writes, as an int64 (height, width) array."""
        done = self.run(*args)
        assert done.returncode == 0 and done.stderr == "", done.stderr
        lines = done.stdout.split("\n")
        width, height, _ = map(int, lines[0].split("\t"))
        return np.array(lines[1:1 + width * height], dtype=np.int64).reshape(height, width)

    def failure(self, *args):
        """The one line a failed run writes on standard error, without its newline."""
        done = self.run(*args)
        assert done.returncode == 1 and done.stdout == ""
        return done.stderr.removesuffix("\n")


def program(name):
    path = os.environ.get("QS_" + name.upper())
    if not path:
        pytest.skip(f"QS_{name.upper()} names no {name} program")
    return Program(path)


@pytest.fixture(scope="session")
def jointcount():
    return program("jointcount")


@pytest.fixture(scope="session")
def stackcount():
    return program("stackcount")


@pytest.fixture(scope="session")
def seedmap():
    return program("seedmap")


@pytest.fixture(scope="session")
def fidaudit():
    return program("fidaudit")


def write_tiff(path, samples, **kw):
    """A strip TIFF of the 2-D array's samples (8-bit unless bits= says)."""
    samples = np.asarray(samples)
    height, width = samples.shape
    path.parent.mkdir(parents=True, exist_ok=True)
    tiffgen.write(path, tiffgen.image(width, height, [int(v) for v in samples.ravel()], **kw))
    return path


def random_image(seed, shape, top, dtype=np.uint16):
    return np.random.default_rng(seed).integers(0, top + 1, shape).astype(dtype)


@pytest.fixture(scope="module")
def client():
    """A client of a two-process LocalCluster, one cluster per test module."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None,
                                  silence_logs=logging.ERROR) as cluster, distributed.Client(cluster) as c:
        yield c
