"""pip install --no-build-isolation . from the project root: the same as from
python/ (python/setup.py builds the package with CMake)."""
import os
import runpy

runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "python", "setup.py"),
               run_name="__main__")
