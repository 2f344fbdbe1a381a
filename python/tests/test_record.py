"""Camera.record: frames straight from the camera into a TIFF, an OME-TIFF or an OME-Zarr store, each
frame the simulator's pattern with its record, and a writer behind the camera that loses frames only
where frame memory and the DMA buffers are full, counted."""
import json
import time
import xml.etree.ElementTree as ET

import numpy as np
import pytest
import zylcam

tifffile = pytest.importorskip("tifffile", reason="python3-tifffile is missing")
pytestmark = pytest.mark.skipif(not hasattr(zylcam, "save"), reason="this build has no image files (libtiff-dev)")
OME = {"o": "http://www.openmicroscopy.org/Schemas/OME/2016-06"}


def read_back(path):
    """The frames and each frame's record, as the field's readers give them."""
    if path.endswith(".ome.zarr"):
        zarr = pytest.importorskip("zarr", reason="zarr is not installed (python3-zarr)")
        group = zarr.open_group(path, mode="r")
        return group["0"][:], group.attrs["zylcam"]["frames"]
    with tifffile.TiffFile(path) as t:
        pixels = t.series[0].asarray().reshape(-1, *t.pages[0].shape)
        if not path.endswith(".ome.tif"):
            return pixels, [json.loads(p.description) for p in t.pages]
        root = ET.fromstring(t.ome_metadata)
    records = [{m.get("K"): json.loads(m.text) if m.get("K") in ("image", "lost") else m.text
                for m in a.iter("{%s}M" % OME["o"])} for a in root.findall("o:StructuredAnnotations/o:MapAnnotation", OME)]
    return pixels, records


@pytest.mark.parametrize("name", ["run.tif", "run.ome.tif", "run.ome.zarr"])
def test_every_frame_goes_into_the_file_with_its_record(rig, tmp_path, name):
    if name.endswith(".zarr") and not zylcam._zylcam.zarr_available:
        pytest.skip("this build has no OME-Zarr (libblosc-dev)")
    rig("rolling", bits=12, instant=True)
    path = str(tmp_path / name)
    with zylcam.open(0) as cam:
        cam.roi = (1, 1, 320, 240)
        result = cam.record(tmp_path / name, 12, buffers=4, memory=3 * 320 * 240 * 2)
        data_format = cam.data_format
    assert result == {"path": path, "written": 12, "lost": 0, "numbers": list(range(1, 13)), "slots": 3}
    pixels, records = read_back(path)
    assert pixels.shape == (12, 240, 320) and pixels.dtype == np.uint16
    assert [int(r["image"]) for r in records] == list(range(1, 13))
    for frame, r in zip(pixels, records):
        assert zylcam.sim.check_frame(np.ascontiguousarray(frame), int(r["image"]), data_format)


def test_a_writer_behind_the_camera_loses_frames_counted_where_they_were(rig, tmp_path, monkeypatch):
    rig("standard")  # frames at the camera's rate
    slow = zylcam._zylcam._FileWriter

    class Slow:
        def __init__(self, *args):
            self.inner = slow(*args)

        def add(self, image, record):
            time.sleep(0.06)
            self.inner.add(image, record)

        def finish(self):
            return self.inner.finish()

    monkeypatch.setattr(zylcam._zylcam, "_FileWriter", Slow)
    with zylcam.open(0) as cam:
        cam.roi = (1, 1, 64, 64)
        cam.exposure = "10ms"
        result = cam.record(tmp_path / "slow.ome.tif", 20, buffers=2, memory=2 * 64 * 64 * 2)
    pixels, records = read_back(result["path"])
    assert result["written"] == len(records) == 20 and result["lost"] > 0
    assert sum(r["lost"] for r in records) == result["lost"]
    numbers = [r["image"] for r in records]
    assert [b - a - 1 for a, b in zip(numbers, numbers[1:])] == [r["lost"] for r in records[1:]]


@pytest.mark.parametrize("call, message", [
    (lambda cam, d: cam.record(d / "x.png", 2), "x.png' names no format; end it in .tif"),
    (lambda cam, d: cam.record(d / "x.tif", 0), "record: n is a count of frames, 1 or more, not 0"),
    (lambda cam, d: cam.record(d / "x.tif", 2.5), "record: n is a count of frames, 1 or more, not 2.5"),
    (lambda cam, d: cam.record(d / "x.ome.tif", 2, compress="lz4"), "record: compress and binned are OME-Zarr's"),
])
def test_bad_arguments_are_refused_before_the_camera_runs(cam, tmp_path, call, message):
    with pytest.raises(ValueError) as e:
        call(cam, tmp_path)
    assert message in str(e.value)
    assert list(tmp_path.iterdir()) == [] and cam.grab(1).shape == (1,) + cam.shape
