"""coloc --batch against single runs, on one thread, two and every one.

    coloc_batch_threads.py COLOC

A dozen image sets of random sizes and sample depths, some with labels,
one a pair of slice directories: the batch's table must be the bytes of the
single runs' tables (each row led by the set's name and condition, one
header), whatever the threads, with and without the test and thresholds.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import tiffgen  # noqa: E402


def run(args, cpus=None):
    prefix = ["taskset", "-c", cpus] if cpus and shutil.which("taskset") else []
    return subprocess.run(prefix + args, capture_output=True, check=False)


def main():
    coloc = sys.argv[1]
    rng = random.Random(3)
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        lines = ["image\tx\tcondition\ty\tlabels"]
        singles = []
        for k in range(12):
            w, h = rng.randint(1, 90), rng.randint(1, 70)
            bits = rng.choice([8, 16])
            top = 2 ** bits - 1
            x = [rng.randint(0, top) for _ in range(w * h)]
            y = [min(top, v // 2 + rng.randint(0, top // 3)) for v in x]
            d = os.path.join(work, f"s{k}")
            os.makedirs(d)
            if k == 5:  # slice directories
                for name in ("x", "y"):
                    os.makedirs(os.path.join(d, name))
                for z in range(3):
                    with open(os.path.join(d, "x", f"{z}.tif"), "wb") as f:
                        f.write(tiffgen.image(w, h, x, bits=bits))
                    with open(os.path.join(d, "y", f"{z}.tif"), "wb") as f:
                        f.write(tiffgen.image(w, h, y[::-1], bits=bits))
                xp, yp, lp = f"s{k}/x", f"s{k}/y", ""
            else:
                with open(os.path.join(d, "x.tif"), "wb") as f:
                    f.write(tiffgen.image(w, h, x, bits=bits))
                with open(os.path.join(d, "y.tif"), "wb") as f:
                    f.write(tiffgen.image(w, h, y, bits=bits, order="M"))
                xp, yp, lp = f"s{k}/x.tif", f"s{k}/y.tif", ""
                if k % 3:
                    labels = [rng.choice([0, 1, 2, 7, 300]) for _ in range(w * h)]
                    with open(os.path.join(d, "l.tif"), "wb") as f:
                        f.write(tiffgen.image(w, h, labels, bits=16))
                    lp = f"s{k}/l.tif"
            lines.append("\t".join([f"set{k}", xp, f"c{k % 2}", yp, lp]))
            singles.append((f"set{k}\tc{k % 2}\t", xp, yp, lp))
        with open(os.path.join(work, "sets.tsv"), "w") as f:
            f.write("\n".join(lines) + "\n")
        for options in ([], ["--randomize", "20", "--block", "2", "--seed", "4"], ["--thresholds", "otsu,15%"]):
            want = b""
            for lead, xp, yp, lp in singles:
                args = [coloc, *options] + (["--labels", os.path.join(work, lp)] if lp else [])
                got = run(args + [os.path.join(work, xp), os.path.join(work, yp)])
                assert got.returncode == 0, got.stderr
                head, *rows = got.stdout.decode().splitlines(keepends=True)
                if not want:
                    want = ("image\tcondition\t" + head).encode()
                want += "".join(lead + r for r in rows).encode()
            for cpus in ("0", "0,1", None):
                got = run([coloc, "--batch", os.path.join(work, "sets.tsv"), *options], cpus)
                if got.returncode != 0 or got.stderr or got.stdout != want:
                    failures += 1
                    print(f"FAIL {options} on cpus {cpus}: status {got.returncode}, {got.stderr!r}")
    print("ok" if failures == 0 else f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
