"""Output targets that are not regular files, for the tests of programs that
write pictures."""

import os
import stat


def device(path):
    """A character device at path: a null device of the test's own where the
    test may make one (as root, who could replace /dev/null itself if the
    program were wrong), else a link to /dev/null."""
    if os.geteuid() == 0:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    else:
        os.symlink("/dev/null", path)
