"""setuptools' side of pyproject.toml: the extension module is built by the
project's CMake (the same build as the programs'), and the package CMake lays
out in its build folder (the module, the Python files, the stubs,
py.typed, _version.py) is copied into the wheel.  Glue rather than a
CMake-aware backend, because setuptools is the backend Debian ships beside
pip on every release."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as cmake:
        return re.search(r"project\(quantsuite VERSION ([0-9.]+)", cmake.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DQS_TESTS=OFF",
                        "-DQS_PYTHON_EXECUTABLE=" + sys.executable], check=True)
        subprocess.run(["cmake", "--build", build, "--target", "quantsuite_core", "--parallel",
                        str(os.cpu_count() or 1)], check=True)
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        shutil.copytree(os.path.join(build, "python", "quantsuite"), target, dirs_exist_ok=True)


setup(version=project_version(), packages=[], ext_modules=[Extension("quantsuite._core", sources=[])],
      cmdclass={"build_ext": CMakeBuild}, zip_safe=False)
