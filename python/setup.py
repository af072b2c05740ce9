"""Builds and installs the Python package quillon with pip:

    python -m pip install --no-build-isolation .     (here or in the project root)

setuptools is only the front: CMake builds the compiled part (the target
_quillon) for the interpreter that runs pip, in build/pip under the project
root, and the extension and the package's files are copied into the wheel.
Nothing is downloaded: the build needs CMake, a C++20 compiler, pybind11,
the interpreter's headers and NumPy (Debian: cmake g++ pybind11-dev
python3-dev python3-numpy python3-setuptools python3-wheel).

QUILLON_BUILD_DIR=DIR takes the module from an existing build tree instead
(e.g. build/release; a relative DIR lies under the project root): it is
brought up to date there (cmake --build DIR
--target _quillon) and must have been configured for this same interpreter.
"""
import os
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

PYTHON_DIR = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(PYTHON_DIR)
TARGET = "_quillon"


def project_version():
    """The version in the project's CMakeLists.txt, the programs' one."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\s*quillon\s+VERSION\s+([0-9][0-9.]*)", f.read())
    if not m:
        sys.exit("setup.py: no project(quillon VERSION ...) in CMakeLists.txt")
    return m.group(1)


def cache_value(build_dir, name):
    """A variable's value in a CMake build tree's cache, or None."""
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                key, sep, value = line.rstrip("\n").partition("=")
                if sep and key.split(":")[0] == name:
                    return value
    except FileNotFoundError:
        pass
    return None


def run(cmd):
    print("+ " + " ".join(cmd), flush=True)
    subprocess.run(cmd, check=True)


class CMakeBuild(build_ext):
    """build_ext that has CMake build the module and copies it into place."""

    def build_extension(self, ext):
        if shutil.which("cmake") is None:
            sys.exit("setup.py: cmake is not on the PATH; it builds the module "
                     "(Debian: apt-get install cmake g++ pybind11-dev python3-dev)")
        build_dir = os.environ.get("QUILLON_BUILD_DIR")
        jobs = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else [
            "--parallel", str(os.cpu_count() or 2)]
        if build_dir:
            # pip runs this in the folder it installs from; a relative
            # folder is taken from the project root, wherever that was.
            build_dir = os.path.join(ROOT, build_dir)
            python = cache_value(build_dir, "Python3_EXECUTABLE")
            if python is None:
                sys.exit(f"setup.py: QUILLON_BUILD_DIR={build_dir} is not a CMake build "
                         f"tree of quillon with the Python module")
            if os.path.realpath(python) != os.path.realpath(sys.executable):
                sys.exit(f"setup.py: {build_dir} builds the module for {python}, not for "
                         f"{sys.executable}; unset QUILLON_BUILD_DIR to build it here")
        else:
            build_dir = os.path.join(ROOT, "build", "pip")
            run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                 "-DQUILLON_PYTHON=ON", "-DQUILLON_TESTS=OFF", "-DQUILLON_BENCH=OFF",
                 f"-DPython3_EXECUTABLE={sys.executable}"])
        run(["cmake", "--build", build_dir, "--target", TARGET] + jobs)
        built = os.path.join(build_dir, "python", "quillon",
                             TARGET + sysconfig.get_config_var("EXT_SUFFIX"))
        if not os.path.isfile(built):
            sys.exit(f"setup.py: the build made no {built}")
        dest = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copyfile(built, dest)


# Paths relative to where pip runs this (the project root or python/), as
# setuptools wants them; its work files go under build/pip too.
build_base = os.path.join(ROOT, "build", "pip", "setuptools")
os.makedirs(build_base, exist_ok=True)
setup(
    name="quillon",
    version=project_version(),
    description="BVX data sets as NumPy arrays",
    license="MIT",
    python_requires=">=3.9",
    install_requires=["numpy"],
    packages=["quillon"],
    package_dir={"quillon": os.path.relpath(os.path.join(PYTHON_DIR, "quillon"))},
    ext_modules=[Extension("quillon." + TARGET, sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": build_base},
             "egg_info": {"egg_base": os.path.relpath(build_base)}},
    zip_safe=False,
)
