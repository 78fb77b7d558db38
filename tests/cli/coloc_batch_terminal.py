#!/usr/bin/env python3
"""coloc --batch on a terminal: a progress line ("2 of 5 image sets, ...")
on standard error while the sets run, erased before every message and at the
end, so that the screen finally shows exactly what the run writes into one
pipe; nothing of it when standard error is not a terminal.

    coloc_batch_terminal.py COLOC
"""

import os
import subprocess
import sys
import tempfile

from stackcount_terminal import on_terminal, screen

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import tiffgen  # noqa: E402


def main():
    program = sys.argv[1:]
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        for name, data in (("x.tif", tiffgen.image(4, 2, list(range(8)))),
                           ("y.tif", tiffgen.image(4, 2, list(range(8))[::-1])),
                           ("warn.tif", tiffgen.image(4, 2, list(range(8)), extra_strip_bytes=b"\0")),
                           ("cut.tif", b"II*\0cut")):
            tiffgen.write(os.path.join(root, name), data)
        with open(os.path.join(root, "sets.tsv"), "w") as f:
            f.write("image\tx\ty\n" + "".join(f"s{k}\t{x}\ty.tif\n" for k, x in
                                              enumerate(["x.tif", "warn.tif", "cut.tif", "x.tif", "x.tif"])))
        argv = program + ["--batch", "sets.tsv"]
        raw, status = on_terminal(argv, root)
        piped = subprocess.run(argv, cwd=root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        if b"image sets, " not in raw:
            failures += 1
            print("FAIL no progress line on the terminal")
        if b"image sets, " in piped.stdout:
            failures += 1
            print("FAIL a progress line into a pipe")
        if screen(raw) != screen(piped.stdout.replace(b"\n", b"\r\n")) or status != piped.returncode:
            failures += 1
            print(f"FAIL the screen differs from the pipe:\n{screen(raw)}---\n{piped.stdout.decode()}")
    print("ok" if failures == 0 else f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
