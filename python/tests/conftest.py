"""Shared fixtures: the built programs and a data set made from the shipped
sample day files. CTest sets QUILLON_EXE, BVXTOOL_EXE and QUILLON_SOURCE_DIR
(python/CMakeLists.txt)."""
import os
import subprocess

import pytest


def _env(name):
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (run the tests through ctest)")
    return value


@pytest.fixture(scope="session")
def bvxtool():
    return _env("BVXTOOL_EXE")


@pytest.fixture(scope="session")
def converted(tmp_path_factory):
    """The folder into which quillon converted samples/lemi (station STN)."""
    out = tmp_path_factory.mktemp("converted")
    samples = os.path.join(_env("QUILLON_SOURCE_DIR"), "samples", "lemi")
    subprocess.run([_env("QUILLON_EXE"), samples, str(out), "STN"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out
