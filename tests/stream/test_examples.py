"""The stream's examples run against the tool: two PULL workers that check every frame (in
test_stream_tool.py), and the Dask example that measures every frame on a local cluster."""
import csv
import os
import subprocess
import sys

from conftest import grab

EXAMPLES = os.environ.get("ZYLCAM_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "examples"))


def test_dask_example_measures_every_frame_and_writes_the_results(endpoint, tmp_path):
    tool = grab("--instant", "-n", 20, "--roi", "1,1,256,128", "--publish", endpoint, "--publish-peers", 1)
    out_csv = tmp_path / "results.csv"
    example = subprocess.run([sys.executable, os.path.join(EXAMPLES, "stream_dask.py"), endpoint, str(out_csv),
                              "--timeout", "30"], capture_output=True, text=True, timeout=120)
    tool.communicate(timeout=30)
    assert example.returncode == 0, example.stderr
    assert example.stdout.splitlines()[-1] == f"20 frames measured of 20 sent; results in {out_csv}"
    rows = list(csv.DictReader(out_csv.open()))
    assert [int(r["image"]) for r in rows] == list(range(1, 21))
    assert list(rows[0]) == ["image", "mean", "std", "min", "max", "centroid_y", "centroid_x"]
