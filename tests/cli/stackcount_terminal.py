#!/usr/bin/env python3
"""stackcount on a terminal: a progress line on standard error while the
slices are counted, erased before any message and before the result, so that
the screen finally shows exactly what a run into files would write.

    stackcount_terminal.py STACKCOUNT
"""

import os
import pty
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import tiffgen  # noqa: E402


def on_terminal(argv, cwd):
    """Runs argv with standard output and error on one pseudo-terminal;
    returns the raw bytes the terminal received and the exit status."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    os.close(slave)
    raw = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the other side is closed
            break
        if not chunk:
            break
        raw += chunk
    os.close(master)
    return raw, proc.wait(timeout=60)


def screen(raw):
    """What a terminal shows after raw: carriage returns move to the start of
    the line, later characters overwrite earlier ones, trailing blanks are
    invisible."""
    lines, line, col = [], [], 0
    for ch in raw.decode():
        if ch == "\r":
            col = 0
        elif ch == "\n":
            lines.append("".join(line).rstrip())
            line, col = [], 0
        else:
            if col < len(line):
                line[col] = ch
            else:
                line.append(ch)
            col += 1
    tail = "".join(line).rstrip()
    return "\n".join(lines) + "\n" + tail if tail else "\n".join(lines) + "\n"


def to_files(argv, cwd):
    proc = subprocess.run(argv, cwd=cwd, capture_output=True, timeout=60)
    # Every message comes before the result, which is written last.
    return proc.stderr + proc.stdout, proc.returncode


def main():
    program = sys.argv[1:]  # the program, after an emulator if any
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        def put(name, data):
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            tiffgen.write(path, data)

        for n in range(3):
            put(f"x/s{n}.tif", tiffgen.image(4, 2, [n] * 8))
            put(f"y/s{n}.tif", tiffgen.image(4, 2, [n] * 8))
            put(f"warn/s{n}.tif", tiffgen.image(4, 2, [n] * 8, extra_strip_bytes=b"\0" if n == 1 else b""))
            put(f"cut/s{n}.tif", tiffgen.image(4, 2, strips=[b"\0" * (8 if n < 2 else 7)]))

        runs = [
            ("warning and result", [*program, "warn", 0, 1, 3, "y", 0, 1, 3]),
            ("slice cut short", [*program, "x", 0, 1, 3, "cut", 0, 1, 3]),
            ("result alone", [*program, "x", 0, 1, 3, "y", 0, 1, 3]),
        ]
        for name, argv in runs:
            argv = [str(a) for a in argv]
            raw, status = on_terminal(argv, root)
            want, want_status = to_files(argv, root)
            problems = []
            if b"slice 0 of 3" not in raw:
                problems.append("no progress line shown")
            if status != want_status:
                problems.append(f"exit status {status}, expected {want_status}")
            shown = screen(raw)
            if shown != want.decode():
                problems.append(f"screen shows {shown!r}, expected {want.decode()!r}")
            if problems:
                failures += 1
                print(f"FAIL {name}: " + "; ".join(problems) + f"\n  raw: {raw!r}")
    print(f"{len(runs) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
