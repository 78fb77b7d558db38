#!/usr/bin/env python3
"""Random-argument fuzz of quantsuite's public functions and quantsuite.dask;
quantsuite.coloc and quantsuite.dask.coloc are called on the same arguments
and must agree, table for table and exception for exception.

    python_api_fuzz.py CALLS [SEED] [--memory-mib N] [--seconds-per-call S]

The calls run in a child interpreter whose address space is capped; the
child names each call on its standard output before making it, so that the
parent knows which call crashed the child, or hung past its time limit.  A
call may return, or raise one of the exceptions the package documents
(TypeError, ValueError, OverflowError, MemoryError, TiffError); anything
else (an internal error, SystemError, a crash, a hang) is a failure, printed
with the call that caused it.  Each argument is a good one three times in four and
a hostile one otherwise (wrong kinds, bools, strings, huge and negative
numbers, not-a-number, masked, strided, empty, 0-d and object arrays).
Exit status 0 when every call behaved.
"""

import os
import select
import subprocess
import sys
import time

DOCUMENTED = ("TypeError", "ValueError", "OverflowError", "MemoryError", "TiffError")

CHILD = r"""
import random, sys, tempfile, traceback, warnings
import numpy as np
import dask.array as da
import quantsuite as qs
import quantsuite.dask as qd

warnings.simplefilter("ignore")
seed, calls = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(seed)
nprng = np.random.default_rng(seed)
folder = tempfile.mkdtemp()
open(folder + "/not.tif", "wb").write(b"II*\0" + bytes(range(60)))

def arrays():
    dtype = rng.choice([np.uint8, np.uint16, np.int16, np.float32, np.float64, np.bool_, np.int64, np.uint64,
                        np.complex64, object, ">u2"])
    shape = rng.choice([(), (0,), (3,), (2, 3), (4, 1, 5), (0, 4), (70000,), (3, 2)])
    a = nprng.integers(0, 300, shape).astype(dtype) if dtype is not object else np.empty(shape, object)
    pick = rng.random()
    if pick < 0.1 and a.ndim:
        a = a[::-1]
    elif pick < 0.15 and a.ndim and a.dtype != object:
        a = np.ma.masked_less(a.astype(np.uint16), 10)
    elif pick < 0.2:
        a = np.broadcast_to(a, (2,) + a.shape)
    return a

def numbers():
    return rng.choice([0, 1, -1, 2, 3, 7, 2**31 - 1, 2**31, -2**31 - 1, 2**32, 2**63 - 1, 2**63, 2**64, -2**70, 10**400,
                       0.5, 1.0, 1.1, -0.0, float("nan"), float("inf"), -float("inf"), 1e308, 1e-320,
                       True, False, np.int8(-1), np.uint8(200), np.int64(5), np.uint64(2**64 - 1),
                       np.float32("nan"), np.float16(2), np.bool_(True), np.longdouble(3), 1j, "1", b"2", None])

def hostile():
    kind = rng.random()
    if kind < 0.4:
        return numbers()
    if kind < 0.6:
        return arrays()
    if kind < 0.8:
        return tuple(numbers() for _ in range(rng.choice([0, 1, 2, 3, 3, 3, 4, 6])))
    return rng.choice([[], [[1, 2]], [["a", "b"]], [[1, 2], [3]], {}, "abc", object(), folder, folder + "/not.tif",
                       folder + "/none", b"\0", np.zeros((4, 3)), np.zeros((3, 2)), [1, -1, 3], range(3)])

def maybe(good):
    return good() if rng.random() < 0.75 else hostile()

def bins():
    return (rng.choice([0, 0.5, -3]), rng.choice([1, 1.5, 16]), rng.choice([1, 4, 64]))

def image():
    return nprng.integers(0, 256, (rng.choice([1, 8]), 8)).astype(rng.choice([np.uint8, np.uint16]))

def points():
    n = rng.choice([1, 3, 20])
    return nprng.uniform(-5, 40, (n, 2))

def lazy():
    return da.from_array(image(), chunks=rng.choice([1, 3, 8]))

pair = (image, image)
def call_joint():
    x = image()
    return "joint_histogram", qs.joint_histogram, [maybe(lambda: x), maybe(lambda: x.copy()), maybe(bins), maybe(bins)]
def call_bin_index():
    return "bin_index", qs.bin_index, [maybe(image), maybe(lambda: 0.5), maybe(lambda: 1.1), maybe(lambda: 100)]
def call_seed_map():
    xy = points()
    return "seed_map", qs.seed_map, [maybe(lambda: 30), maybe(lambda: 20), maybe(lambda: xy),
                                     maybe(lambda: np.arange(len(xy)))]
def call_seed_map_tile():
    xy = points()
    return "seed_map", lambda *a: qs.seed_map(*a[:4], origin=a[4]), [30, 20, xy, np.arange(len(xy)),
                                                                     maybe(lambda: (3, 4))]
def call_fit():
    hvd = nprng.uniform(0, 50, (6, 3))
    return "fit_markers", qs.fit_markers, [maybe(lambda: hvd + 1), maybe(lambda: hvd), maybe(lambda: (1.0,))]
def call_files():
    f = rng.choice([qs.read_tiff, qs.tiff_size, qs.slice_paths, qd.stack])
    return f.__name__, f, [maybe(lambda: folder + "/not.tif")]
def call_dask_joint():
    x = lazy()
    return "dask.joint_histogram", lambda *a: qd.joint_histogram(*a).compute(scheduler="sync"), [
        maybe(lambda: x), maybe(lambda: x), maybe(bins), maybe(bins), maybe(lambda: 4)]
def call_dask_seed_map():
    xy = points()
    return "dask.seed_map", lambda *a: qd.seed_map(*a).compute(scheduler="sync"), [
        maybe(lambda: 30), maybe(lambda: 20), maybe(lambda: xy), maybe(lambda: np.arange(len(xy))), maybe(lambda: 8)]

def rounds():
    # A number of rounds the test accepts but that would run for long is
    # made one it refuses.
    n = maybe(lambda: rng.choice([0, 1, 3]))
    if isinstance(n, (int, np.integer)) and not isinstance(n, (bool, np.bool_)) and 20 < n <= 2**32 - 1:
        return 2**32
    return n

def same_table(got, want):
    return list(got) == list(want) and all(np.array_equal(got[c].view(np.int64), want[c].view(np.int64)) for c in want)

def outcome_of(call):
    try:
        return call(), None
    except documented as error:
        return None, error

# qs.coloc and qd.coloc (on the same arguments, NumPy arrays or some of them
# as Dask arrays) must agree: the same table, or the same exception with the
# same message.
def call_coloc():
    x = image()
    args = [maybe(lambda: x), maybe(lambda: x[::-1].copy()),
            maybe(lambda: rng.choice([None, nprng.integers(0, 3, x.shape)]))]
    options = {"thresholds": maybe(lambda: rng.choice([None, (10, 20.5)])), "randomize": rounds(),
               "block": maybe(lambda: rng.choice([1, 3])), "seed": maybe(lambda: rng.choice([0, 7]))}
    lazy = [da.from_array(a, chunks=3) if type(a) is np.ndarray and rng.random() < 0.5 else a for a in args]

    def both(*_):
        table, error = outcome_of(lambda: qs.coloc(*args, **options))
        lazy_table, lazy_error = outcome_of(lambda: qd.coloc(*lazy, **options).compute(scheduler="sync"))
        if (type(error), str(error)) != (type(lazy_error), str(lazy_error)):
            raise AssertionError(f"qs.coloc raised {error!r}, qd.coloc {lazy_error!r}")
        if error is not None:
            raise error
        if not same_table(lazy_table, table):
            raise AssertionError("qd.coloc's table differs from qs.coloc's")
    return "coloc and dask.coloc", both, args + list(options.values())

makers = [call_joint, call_bin_index, call_seed_map, call_seed_map_tile, call_fit, call_files, call_dask_joint,
          call_dask_seed_map, call_coloc]
documented = tuple(getattr(__builtins__, n, None) or qs.TiffError for n in sys.argv[3].split(","))
outcomes = {}
for i in range(calls):
    name, f, args = rng.choice(makers)()
    text = f"{i} {name}(" + ", ".join(repr(a)[:80].replace("\n", " ") for a in args) + ")"
    print(text, flush=True)
    try:
        f(*args)
        outcome = "returned"
    except documented as error:
        outcome = type(error).__name__
    except BaseException:
        print("FAILED " + text + "\n" + traceback.format_exc(), flush=True)
        sys.exit(1)
    outcomes[outcome] = outcomes.get(outcome, 0) + 1
print("done " + ", ".join(f"{n} {k}" for k, n in sorted(outcomes.items())), flush=True)
"""


def main():
    args = sys.argv[1:]
    memory = 4096
    per_call = 20.0
    if "--memory-mib" in args:
        k = args.index("--memory-mib")
        memory = int(args[k + 1])
        del args[k:k + 2]
    if "--seconds-per-call" in args:
        k = args.index("--seconds-per-call")
        per_call = float(args[k + 1])
        del args[k:k + 2]
    calls = int(args[0])
    seed = int(args[1]) if len(args) > 1 else 1

    def cap():
        import resource
        limit = memory << 20
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    child = subprocess.Popen([sys.executable, "-c", CHILD, str(seed), str(calls), ",".join(DOCUMENTED)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, preexec_fn=cap)
    last = "(before the first call)"
    outcomes = ""
    started = time.monotonic()
    while True:
        ready, _, _ = select.select([child.stdout], [], [], per_call)
        if not ready:
            child.kill()
            print(f"FAILED: no answer within {per_call} s: {last}")
            return 1
        line = child.stdout.readline()
        if not line:
            break
        if line.startswith("FAILED") or not line[:1].isdigit() and not line.startswith("done"):
            print(("" if line.startswith("FAILED") else f"FAILED during {last}:\n") + line + child.stdout.read())
            child.wait()
            return 1
        if line.startswith("done"):
            outcomes = line.split(" ", 1)[1].strip()
            break
        last = line.strip()
    status = child.wait()
    if status != 0:
        print(f"FAILED: the interpreter ended with status {status} during {last}")
        return 1
    print(f"{calls} calls (seed {seed}) in {time.monotonic() - started:.1f} s, each returned or raised a "
          f"documented exception: {outcomes}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
