#!/usr/bin/env python3
"""Runs a table of command-line cases against the built programs.

    run_cases.py CASEFILE [--emulator WORD ...] --bin NAME=PATH [--bin NAME=PATH ...]

CASEFILE is a Python module with a function cases(fx) returning a list of
Case.  fx builds fixtures in a fresh working directory (fx.tiff(name, ...),
fx.write(name, bytes), fx.mkdir(name), fx.bad_file(...)); each case runs
there, so messages that name relative paths are exact.  program(name) and
fails(...) build command lines and failing cases.  Standard output, standard error and the
exit status must match exactly, and a failed run must write nothing on
standard output.  With --emulator (repeated for each word of its command)
the programs run under that emulator, for programs built for another machine.
"""

import argparse
import dataclasses
import difflib
import importlib.util
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import tiffgen  # noqa: E402


@dataclasses.dataclass
class Case:
    name: str
    args: list            # args[0] names the program
    out: object = ""      # str or bytes
    err: str = ""
    status: int = 0
    stdin: object = None  # str or bytes
    stdout_to: str = None  # a path that standard output goes to instead of a pipe
    out_before_failure: bool = False  # a failure reported after the output


def raster(width, height, values):
    """The text raster of a list of values."""
    values = list(values)
    assert len(values) == width * height
    top = max([0] + values)
    return f"{width}\t{height}\t{top}\n" + "".join(f"{v}\n" for v in values)


def one_hot_raster(values, top):
    """One row per value, with a 1 in the value's column of `top` columns:
    what jointcount gives for an image against its index image."""
    return f"{top}\t{len(values)}\t1\n" + "".join("0\n" * v + "1\n" + "0\n" * (top - 1 - v) for v in values)


def diagonal_raster(counts):
    """The n x n raster with counts[k] at row k, column k: what jointcount
    gives for an image against an identical one."""
    n = len(counts)
    lines = ["0\n"] * (n * n)
    for k, count in enumerate(counts):
        lines[k * (n + 1)] = f"{count}\n"
    return f"{n}\t{n}\t{max([0] + list(counts))}\n" + "".join(lines)


def program(name, *leading):
    """The builder of one program's command lines: program("jointcount")(a, b)
    gives ["jointcount", a, b]; words in `leading` come before the arguments."""
    def run(*args):
        return [name, *leading, *args]
    return run


def fails(name, args, err, **kw):
    """A case that must end with `err` on standard error, exit status 1 and
    nothing on standard output."""
    return Case(name, args, err=err, status=1, **kw)


def committed_fixtures(folder):
    """The folder tests/fixtures/FOLDER of committed files, rebuilt by its
    make.sh, and its sources module: originals NAME.tif, one for each NAME in
    SOURCES (width, height, bits) with samples pixels(NAME); every other
    NAME-HOW.tif re-encodes NAME.tif."""
    path = os.path.join(HERE, "..", "fixtures", folder)
    return path, load_module("sources_" + folder.replace("/", "_"), os.path.join(path, "sources.py"))


def load_module(name, path):
    """The Python file at path, loaded as a module of that name."""
    loader = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(loader)
    loader.loader.exec_module(module)
    return module


def reencodings(path, sources):
    """(re-encoding, its original's NAME) for each re-encoding in `path`, in
    byte order of their names."""
    for file in sorted(os.listdir(path)):
        source = file.split("-")[0]
        if file.endswith(".tif") and source in sources.SOURCES and file != source + ".tif":
            yield file, source


class Fixtures:
    def __init__(self, root):
        self.root = root

    def path(self, name):
        p = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        return p

    def write(self, name, data):
        if isinstance(data, str):
            data = data.encode()
        with open(self.path(name), "wb") as f:
            f.write(data)
        return name

    def tiff(self, name, *args, **kw):
        return self.write(name, tiffgen.image(*args, **kw))

    def index_image(self, width, height):
        """A 16-bit image whose samples are their positions, 0 to
        width * height - 1: paired with an image, one Y bin per position
        reveals every pixel."""
        name = f"index{width}x{height}.tif"
        if not os.path.exists(os.path.join(self.root, name)):
            self.tiff(name, width, height, list(range(width * height)), bits=16)
        return name

    def mkdir(self, name):
        os.makedirs(self.path(name), exist_ok=True)
        return name

    def bad_file(self, name, message, data, command):
        """Writes `data` as the fixture `name`: the case where command(name),
        an argument list, rejects it with "name : message"."""
        self.write(name, data)
        return fails(name, command(name), f"{name} : {message}\n")

    @staticmethod
    def long_path(longer_than=1024, part="d" * 200):
        """A relative directory path of more than `longer_than` characters,
        directories named `part` nested in each other, so that the whole path
        outgrows fixed buffers while each name stays within the file system's
        limit.  Nothing is created."""
        depth = (longer_than + 1) // (len(part) + 1) + 1
        return "/".join([part] * depth)


def _bytes(x):
    return x.encode() if isinstance(x, str) else (x or b"")


def _show(label, want, got):
    want_l = want.decode(errors="replace").splitlines(keepends=True)
    got_l = got.decode(errors="replace").splitlines(keepends=True)
    diff = list(difflib.unified_diff(want_l, got_l, f"expected {label}", f"actual {label}", n=2))
    return "".join(diff[:40]) + ("  ...\n" if len(diff) > 40 else "")


def run_case(case, bins, cwd, emulator=()):
    program = bins[case.args[0]]
    argv = [*emulator, program] + [str(a) for a in case.args[1:]]
    try:
        if case.stdout_to:
            with open(case.stdout_to, "wb") as sink:
                proc = subprocess.run(argv, cwd=cwd, input=_bytes(case.stdin), stdout=sink,
                                      stderr=subprocess.PIPE, timeout=60)
            proc.stdout = b""
        else:
            proc = subprocess.run(argv, cwd=cwd, input=_bytes(case.stdin), capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "timed out after 60 s\n"
    problems = []
    if proc.returncode != case.status:
        problems.append(f"exit status {proc.returncode}, expected {case.status}\n")
    if proc.returncode != 0 and proc.stdout and not case.out_before_failure:
        problems.append("a failed run wrote to standard output\n")
    if proc.stdout != _bytes(case.out):
        problems.append(_show("stdout", _bytes(case.out), proc.stdout))
    if proc.stderr != _bytes(case.err):
        problems.append(_show("stderr", _bytes(case.err), proc.stderr))
    return "".join(problems)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("casefile")
    parser.add_argument("--bin", action="append", default=[])
    parser.add_argument("--emulator", action="append", default=[])
    opts = parser.parse_args()
    bins = {k: os.path.abspath(v) for k, v in (b.split("=", 1) for b in opts.bin)}
    module = load_module("casefile", opts.casefile)
    passed = failed = 0
    with tempfile.TemporaryDirectory() as root:
        fx = Fixtures(root)
        cases = module.cases(fx)
        names = [c.name for c in cases]
        assert len(names) == len(set(names)), "case names must be unique"
        for case in cases:
            problem = run_case(case, bins, root, opts.emulator)
            if problem:
                failed += 1
                print(f"FAIL {case.name}: {' '.join(map(str, case.args))}\n{problem}")
            else:
                passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
