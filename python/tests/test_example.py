"""examples/magnetogram.py draws a PNG from a converted data set."""
import os
import subprocess
import sys

import pytest


def test_magnetogram_png(converted, tmp_path):
    pytest.importorskip("matplotlib")
    script = os.path.join(os.environ["QUILLON_SOURCE_DIR"], "examples", "magnetogram.py")
    png = tmp_path / "day.png"
    subprocess.run([sys.executable, script, str(converted / "STN_20200310"), str(png),
                    "2020-03-10T00:30", "2020-03-10T01:00"], check=True)
    data = png.read_bytes()
    assert data.startswith(b"\x89PNG\r\n\x1a\n") and len(data) > 10000
