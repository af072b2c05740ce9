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


def test_magnetogram_title_ends_at_the_last_sample(converted, tmp_path, monkeypatch):
    """The title's end is the last sample's time, labelled so, as bvxtool
    info and plot give it: 7200 one-second samples from 00:00:00 end at
    01:59:59."""
    pytest.importorskip("matplotlib")
    import importlib.util
    import matplotlib.figure

    script = os.path.join(os.environ["QUILLON_SOURCE_DIR"], "examples", "magnetogram.py")
    found = importlib.util.spec_from_file_location("magnetogram", script)
    magnetogram = importlib.util.module_from_spec(found)
    found.loader.exec_module(magnetogram)
    titles = []
    monkeypatch.setattr(matplotlib.figure.Figure, "savefig",
                        lambda fig, *a, **k: titles.append(fig._suptitle.get_text()))
    magnetogram.main(["magnetogram.py", str(converted / "STN_20200310"), str(tmp_path / "d.png")])
    assert titles == ["STN  2020-03-10T00:00:00 to 2020-03-10T01:59:59 UTC (last sample)"]
