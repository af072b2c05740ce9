"""The package as installed: its version is the programs', and without its
compiled part it says which target to build."""
import importlib.metadata
import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

import quillon


@pytest.mark.parametrize("program", ["QUILLON_EXE", "BVXTOOL_EXE"])
def test_version_is_the_programs(program):
    exe = os.environ.get(program)
    if not exe:
        pytest.skip(f"{program} is not set (run the tests through ctest)")
    out = subprocess.run([exe, "--version"], check=True, capture_output=True, text=True).stdout
    name, version = out.split()
    assert name == os.path.basename(exe)
    assert quillon.__version__ == version


def test_installed_copy():
    """CI runs these tests against a pip-installed copy: QUILLON_INSTALLED_PREFIX
    names the environment the package must come from."""
    prefix = os.environ.get("QUILLON_INSTALLED_PREFIX")
    if not prefix:
        pytest.skip("QUILLON_INSTALLED_PREFIX is not set (the tests run on the build tree)")
    assert os.path.realpath(quillon.__file__).startswith(os.path.realpath(prefix) + os.sep)
    assert importlib.metadata.version("quillon") == quillon.__version__


def _import_from(tmp_path, extension):
    """Imports a copy of the package's Python part, with `extension` (bytes)
    as its compiled part or none; gives (returncode, stderr)."""
    package = tmp_path / "quillon"
    package.mkdir()
    shutil.copy(os.path.join(os.path.dirname(quillon.__file__), "__init__.py"), package)
    if extension is not None:
        (package / ("_quillon" + sysconfig.get_config_var("EXT_SUFFIX"))).write_bytes(extension)
    env = dict(os.environ, PYTHONPATH=str(tmp_path), PYTHONDONTWRITEBYTECODE="1")
    r = subprocess.run([sys.executable, "-c", "import quillon"], cwd=tmp_path, env=env,
                       capture_output=True, text=True)
    return r.returncode, r.stderr.strip().splitlines()[-1]


@pytest.mark.parametrize("extension, expected", [
    # Not built: the message names the target that builds it.
    (None, "ImportError: the compiled part of quillon (quillon._quillon) is not built: "
           "run `cmake --build --preset release --target _quillon`"),
    # Built but not loadable: the loader's own reason stays.
    (b"not a shared object", "ImportError: "),
])
def test_import_without_compiled_part(tmp_path, extension, expected):
    rc, last = _import_from(tmp_path, extension)
    assert rc == 1
    assert last.startswith(expected), last
    assert "circular import" not in last
    if extension is not None:
        assert "is not built" not in last and "_quillon" in last
