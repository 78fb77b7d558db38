#!/usr/bin/python3
"""quantsuite.joint_histogram side by side with an exact numba loop
(Debian's python3-numba), in one run:

    PYTHONPATH=build/<preset>/python /usr/bin/python3 bench/python/numba_bench.py [--quick]

1. 4096 x 4096 bins on two 8192 x 8192 uint16 noise arrays;
2. 16 pixels into 4096 x 4096 bins;
3. each case's peak memory beyond the inputs in one call, against the
   result's size (each case runs in a child process of its own, peak RSS
   from getrusage);
4. float32 arrays (the pair plus a quarter in X) against the uint16 pair,
   at 256 x 256 and 4096 x 4096 bins;
5. a Dask array of 1024 blocks into 1024 x 1024 bins on the threaded
   scheduler, against the in-memory call.

The numba loop is exact: its bin tables are quantsuite.bin_index of every
16-bit value (the rule in extended precision), so both sides count the same
cells; it is timed without and with making its two tables (quantsuite's
time always includes its own).  Every result is compared before it is
reported.  Times are the best
of 5 (3 with --quick); run it on a quiet machine, or read the ratios only.
"""

import json
import resource
import subprocess
import sys
import time

import numpy as np

SIZE = 8192
BINS = (0, 16, 4096)


def noise(seed, shape):
    return np.random.default_rng(seed).integers(0, 65536, shape, dtype=np.uint16)


def best(run, repeat):
    times, result = [], None
    for _ in range(repeat):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
    return min(times), result


def numba_counter():
    import numba

    @numba.njit(nogil=True, cache=False)
    def count(x, y, tx, ty, counts):
        for i in range(x.size):
            bx = tx[x[i]]
            by = ty[y[i]]
            if bx >= 0 and by >= 0:
                counts[by, bx] += 1
        return counts

    return count


def case(name, repeat):
    """Child: one case, both sides; prints a JSON line."""
    import quantsuite as qs
    if name in ("large", "tiny"):
        shape = (SIZE, SIZE) if name == "large" else (16,)
        x, y = noise(1, shape), noise(2, shape)
        base_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        h = qs.joint_histogram(x, y, BINS, BINS)
        peak_qs = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base_rss
        del h
        tqs, h = best(lambda: qs.joint_histogram(x, y, BINS, BINS), repeat)
        del h
        count = numba_counter()
        table = qs.bin_index(np.arange(65536, dtype=np.uint16), *BINS).astype(np.int32)
        count(x[:1].ravel(), y[:1].ravel(), table, table, np.zeros((BINS[2], BINS[2]), np.uint64))  # compile
        tnb, hn = best(lambda: count(x.ravel(), y.ravel(), table, table, np.zeros((BINS[2], BINS[2]), np.uint64)),
                       repeat)
        ttab, _ = best(lambda: qs.bin_index(np.arange(65536, dtype=np.uint16), *BINS), repeat)
        same = bool((qs.joint_histogram(x, y, BINS, BINS) == hn).all())
        print(json.dumps(dict(qs=tqs, numba=tnb, tables=2 * ttab, same=same, peak_mib=peak_qs / 1024,
                              result_mib=BINS[2] ** 2 * 8 / 2 ** 20)))
    elif name == "kinds":
        x, y = noise(1, (SIZE, SIZE)), noise(2, (SIZE, SIZE))
        # Whole values and quarters: float32 holds both exactly.
        xf, yf = x.astype(np.float32) + np.float32(0.25), y.astype(np.float32)
        rows = []
        for bins in [(0, 256, 256), BINS]:
            t16, h16 = best(lambda: qs.joint_histogram(x, y, bins, bins), repeat)
            t32, h32 = best(lambda: qs.joint_histogram(xf, yf, bins, bins), repeat)
            rows.append(dict(count=bins[2], uint16=t16, float32=t32, same=bool((h16 == h32).all())))
        print(json.dumps(rows))
    else:
        import dask
        import dask.array as da
        import quantsuite.dask as qd
        x, y = noise(3, (SIZE, SIZE // 2)), noise(4, (SIZE, SIZE // 2))
        bins = (0, 64, 1024)
        lx, ly = da.from_array(x, chunks=(256, 128)), da.from_array(y, chunks=(256, 128))
        assert lx.npartitions == 1024
        tmem, h = best(lambda: qs.joint_histogram(x, y, bins, bins), repeat)
        with dask.config.set(scheduler="threads"):
            tdask, hd = best(lambda: qd.joint_histogram(lx, ly, bins, bins).compute(), repeat)
        print(json.dumps(dict(memory=tmem, dask=tdask, same=bool((h == hd).all()))))


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--case":
        return case(sys.argv[2], int(sys.argv[3]))
    repeat = 3 if "--quick" in sys.argv else 5

    def child(name):
        done = subprocess.run([sys.executable, __file__, "--case", name, str(repeat)], capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(done.stderr)
        return json.loads(done.stdout.strip().splitlines()[-1])

    print(f"quantsuite against an exact numba loop, best of {repeat}")
    for name, title in [("large", "4096^2 bins, 8192^2 uint16 pair"), ("tiny", "16 pixels into 4096^2 bins")]:
        r = child(name)
        assert r["same"], "the counts differ"
        print(f"  {title:34} quantsuite {r['qs']:8.4f} s  numba loop {r['numba']:8.4f} s "
              f"(+ its two exact tables {r['numba'] + r['tables']:8.4f} s)  numba/quantsuite "
              f"{r['numba'] / r['qs']:5.2f} ({(r['numba'] + r['tables']) / r['qs']:5.2f})  "
              f"peak {r['peak_mib']:4.0f} MiB for a result of {r['result_mib']:.0f} MiB")
    for r in child("kinds"):
        assert r["same"], "the counts differ"
        title = f"float32 against uint16, {r['count']}^2 bins"
        print(f"  {title:34} uint16 {r['uint16']:8.4f} s  float32 {r['float32']:8.4f} s  "
              f"float32/uint16 {r['float32'] / r['uint16']:5.2f}")
    r = child("dask")
    assert r["same"], "the counts differ"
    print(f"  {'1024 blocks into 1024^2 bins':34} in memory {r['memory']:7.3f} s  dask (threads) {r['dask']:7.3f} s  "
          f"dask/in memory {r['dask'] / r['memory']:5.2f}")


if __name__ == "__main__":
    main()
