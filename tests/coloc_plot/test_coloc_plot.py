"""coloc --plot as a user meets it where files and runs go wrong: targets that
are not regular files, failed runs and fatal signals, each checked for its
message, its exit status and what is left in the folder.

Run by CTest with Debian's python3 (pytest); COLOC names the program and
TIFFGEN the folder of tiffgen.py."""

import os
import signal
import stat
import subprocess
import sys
import time

import pytest

PROGRAM = os.environ.get("COLOC", "coloc")
sys.path.insert(0, os.environ.get("TIFFGEN", os.path.join(os.path.dirname(__file__), "..", "tools")))
import tiffgen  # noqa: E402
from output_targets import device  # noqa: E402


@pytest.fixture
def work(tmp_path):
    (tmp_path / "x.tif").write_bytes(tiffgen.image(4, 2, [1, 2, 3, 4, 5, 6, 7, 8]))
    (tmp_path / "y.tif").write_bytes(tiffgen.image(4, 2, [2, 2, 4, 4, 6, 6, 8, 9]))
    return tmp_path


def run(work, *args, stdout=subprocess.PIPE):
    return subprocess.run([PROGRAM, *args], cwd=work, stdout=stdout, stderr=subprocess.PIPE, timeout=60)


def names(work):
    return sorted(os.listdir(work))


TARGETS = [
    # name, made by, standard error
    ("folder.png", os.mkdir, "folder.png : not a regular file.\n"),
    ("fifo.svg", os.mkfifo, "fifo.svg : not a regular file.\n"),
    ("device.png", device, "device.png : not a regular file.\n"),
    ("link.png", lambda p: (device(p.parent / "dev"), os.symlink("dev", p)), "link.png : not a regular file.\n"),
    ("dangling.svg", lambda p: os.symlink("nowhere", p), "dangling.svg : file not open.\n"),
]


@pytest.mark.parametrize("name,make,err", TARGETS, ids=[t[0] for t in TARGETS])
def test_a_target_that_is_not_a_regular_file_is_refused_and_kept(work, name, make, err):
    make(work / name)
    before = names(work)
    modes = {n: os.lstat(work / n).st_mode for n in before}
    proc = run(work, "--plot", name, "x.tif", "y.tif")
    assert (proc.returncode, proc.stderr.decode(), proc.stdout) == (1, err, b"")
    assert names(work) == before
    assert {n: os.lstat(work / n).st_mode for n in before} == modes


def test_the_target_is_checked_before_the_images_are_read(work):
    os.mkfifo(work / "fifo.png")
    proc = run(work, "--plot", "fifo.png", "x.tif", "none.tif")
    assert (proc.returncode, proc.stderr, proc.stdout) == (1, b"fifo.png : not a regular file.\n", b"")


@pytest.mark.parametrize("older", [False, True])
@pytest.mark.parametrize("output", ["full", "closed"])
def test_a_failed_table_leaves_no_picture(work, output, older):
    if older:
        (work / "p.png").write_bytes(b"older")
    before = names(work)
    if output == "full":
        with open("/dev/full", "wb") as full:
            proc = run(work, "--plot", "p.png", "x.tif", "y.tif", stdout=full)
    else:
        proc = subprocess.run([PROGRAM, "--plot", "p.png", "x.tif", "y.tif"], cwd=work, stderr=subprocess.PIPE,
                              timeout=60, preexec_fn=lambda: os.close(1))
    assert (proc.returncode, proc.stderr) == (1, b"output write error.\n")
    assert names(work) == before
    if older:
        assert (work / "p.png").read_bytes() == b"older"


def test_a_picture_replaces_only_the_file_a_link_names(work):
    (work / "real.png").write_bytes(b"older")
    os.chmod(work / "real.png", 0o600)
    os.symlink("real.png", work / "p.png")
    proc = run(work, "--plot", "p.png", "x.tif", "y.tif")
    assert (proc.returncode, proc.stderr) == (0, b"")
    assert proc.stdout.startswith(b"label\tpixels\t")
    assert os.path.islink(work / "p.png")
    assert (work / "real.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert stat.S_IMODE(os.stat(work / "real.png").st_mode) == 0o600


def no_core():
    import resource
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


# ThreadSanitizer's own handler only queues a signal, to be run at a later
# call it intercepts, and a write blocked on a full pipe is restarted under it
# without one: under that build the signal would never reach coloc's handler.
@pytest.mark.skipif(os.environ.get("QS_SANITIZE") == "thread",
                    reason="ThreadSanitizer defers signals while a write blocks")
@pytest.mark.parametrize("name", ["SIGHUP", "SIGINT", "SIGQUIT", "SIGTERM", "SIGUSR1", "SIGALRM", "SIGXCPU", "SIGXFSZ",
                                  "SIGPIPE", "SIGRTMIN"])
def test_a_signal_while_the_table_waits_leaves_nothing(work, name):
    """The table stuck on a full pipe, the picture's temporary file made: a
    fatal signal removes it and ends coloc by that signal."""
    number = getattr(signal, name)
    # Wide enough that the table fills the pipe: one region per label value.
    width, height = 512, 256
    labels = [v % 4000 + 1 for v in range(width * height)]
    (work / "l.tif").write_bytes(tiffgen.image(width, height, labels, bits=16))
    (work / "a.tif").write_bytes(tiffgen.image(width, height, [v % 251 for v in range(width * height)]))
    (work / "b.tif").write_bytes(tiffgen.image(width, height, [v % 241 for v in range(width * height)]))
    before = names(work)
    read_end, write_end = os.pipe()
    proc = subprocess.Popen([PROGRAM, "--plot", "p.png", "--labels", "l.tif", "a.tif", "b.tif"], cwd=work,
                            stdout=write_end, stderr=subprocess.PIPE, preexec_fn=no_core)
    os.close(write_end)
    try:
        deadline = time.monotonic() + 60
        while names(work) == before and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.01)
        assert len(names(work)) == len(before) + 1, "no temporary file while the table waits"
        time.sleep(0.1)
        proc.send_signal(number)
        proc.wait(timeout=60)
    finally:
        os.close(read_end)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == -number
    assert names(work) == before
