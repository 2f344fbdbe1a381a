"""Recording from the live page: every frame into a multi-page TIFF, an OME-TIFF or an OME-Zarr store in
--record-dir, each frame the camera's pattern, with progress and a summary; names with path parts
refused; Ctrl-C completes the file."""
import json
import os
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ET

import numpy
import pytest

from conftest import PATTERN_VALUE, By, wait_for

OME = {"o": "http://www.openmicroscopy.org/Schemas/OME/2016-06"}
tifffile = pytest.importorskip("tifffile", reason="python3-tifffile is missing (Debian package python3-tifffile)")


def expected(width, height, image, bits):
    raw = subprocess.run([PATTERN_VALUE, str(width), str(height), str(image), str(bits), "raw"], check=True,
                         capture_output=True).stdout
    return numpy.frombuffer(raw, dtype="<u2").reshape(height, width)


def pages_verify(path, width, height, bits):
    numbers = []
    with tifffile.TiffFile(path) as t:
        for page in t.pages:
            record = json.loads(page.description)
            assert page.shape == (height, width)
            assert numpy.array_equal(page.asarray(), expected(width, height, record["image"], bits)), record
            numbers.append(record["image"])
    return numbers


def start_recording(browser, name, frames):
    browser.execute_script("document.getElementById('message').textContent = ''")
    for field, value in (("record-name", name), ("record-frames", str(frames))):
        box = browser.find_element(By.ID, field)
        box.clear()
        box.send_keys(value)
    browser.find_element(By.ID, "record-start").click()
    return wait_for(browser, "return document.getElementById('message').textContent", what="the answer")


def test_a_recording_from_the_page_keeps_every_frame(serve, browser):
    folder = tempfile.mkdtemp(prefix="zylcam-serve-record-")
    server = serve("--rig", "standard", "--listen", "127.0.0.1:0", "--record-dir", folder)
    browser.get(server.url)
    wait_for(browser, "return window.zyl.drawn > 2", what="frames")
    text = start_recording(browser, "sample-1", 40)
    assert text == "recording into %s/sample-1.tif, 40 frames" % folder
    summary = wait_for(browser, "const r = window.zyl.recording; return r && r.summary", timeout=30,
                       what="the summary")
    assert summary.startswith("sample-1.tif: 40 frames, 153.6 MB in "), summary
    assert summary.endswith(", lost 0"), summary
    numbers = pages_verify(os.path.join(folder, "sample-1.tif"), 1600, 1200, 0)
    assert numbers == list(range(numbers[0], numbers[0] + 40))  # one after the other, none lost
    assert server.api("/api/stats")["camera"]["lost"] == 0
    # Names that would leave the folder, hide or overwrite a file are refused before anything is made.
    for name, refusal in [
            ("../escape.tif", "recording name '../escape.tif': letters, digits, '.', '_' and '-' only: the file "
                              "goes into the recording folder, under no other path"),
            ("/tmp/x.tif", "recording name '/tmp/x.tif': letters, digits, '.', '_' and '-' only: ..."),
            (".hidden.tif", "recording name '.hidden.tif': a name may not start with '.'"),
            ("sample-1.tif", "recording sample-1.tif: the file exists already; choose another name")]:
        text = start_recording(browser, name, 5)
        if refusal.endswith("..."):
            assert text.startswith(refusal[:-3]), text
        else:
            assert text == refusal
    assert sorted(os.listdir(folder)) == ["sample-1.tif"]
    # Settings keep still while a recording runs.
    start_recording(browser, "long", 0)
    browser.execute_script("window.zyl.sendRaw('op=set&name=exposure&value=20ms')")
    wait_for(browser, "return document.getElementById('message').textContent === "
             "'set exposure: not while a recording runs; stop it first'", what="the refusal")
    browser.find_element(By.ID, "record-stop").click()
    summary = wait_for(browser, "const r = window.zyl.recording; return r && r.name === 'long.tif' && r.summary",
                       timeout=30, what="the summary")
    assert summary.endswith(", lost 0"), summary
    count = int(summary.split(": ")[1].split(" ")[0])
    assert len(pages_verify(os.path.join(folder, "long.tif"), 1600, 1200, 0)) == count > 0


def ome_frames(path):
    """The frames of an OME file the page recorded, with each frame's image number from its record."""
    if path.endswith(".zarr"):
        zarr = pytest.importorskip("zarr", reason="python3-zarr is missing (Debian package python3-zarr)")
        group = zarr.open_group(path, mode="r")
        return group["0"][:], [r["image"] for r in group.attrs["zylcam"]["frames"]]
    with tifffile.TiffFile(path) as t:
        assert t.is_ome and t.series[0].axes == "TYX"
        pixels = t.series[0].asarray()
        root = ET.fromstring(t.ome_metadata)
    annotations = root.findall("o:StructuredAnnotations/o:MapAnnotation", OME)
    return pixels, [int({m.get("K"): m.text for m in a.iter("{%s}M" % OME["o"])}["image"]) for a in annotations]


@pytest.mark.parametrize("name", ["sample-2.ome.tif", "sample-3.ome.zarr"])
def test_a_recording_into_an_ome_file_keeps_every_frame_and_its_record(serve, browser, name):
    folder = tempfile.mkdtemp(prefix="zylcam-serve-record-")
    server = serve("--rig", "standard", "--listen", "127.0.0.1:0", "--record-dir", folder)
    browser.get(server.url)
    wait_for(browser, "return window.zyl.drawn > 2", what="frames")
    # The format list names the suffix: choosing OME-Zarr turns the name into a store's.
    browser.find_element(By.CSS_SELECTOR, "#record-format option[value='.ome.zarr']").click()
    assert browser.find_element(By.ID, "record-name").get_attribute("value") == "recording.ome.zarr"
    assert start_recording(browser, name, 20) == "recording into %s/%s, 20 frames" % (folder, name)
    summary = wait_for(browser, "const r = window.zyl.recording; return r && r.summary", timeout=30,
                       what="the summary")
    assert summary.startswith(name + ": 20 frames, 76.8 MB in ") and summary.endswith(", lost 0"), summary
    pixels, numbers = ome_frames(os.path.join(folder, name))
    assert pixels.shape == (20, 1200, 1600) and numbers == list(range(numbers[0], numbers[0] + 20))
    for frame, number in zip(pixels, numbers):
        assert numpy.array_equal(frame, expected(1600, 1200, number, 0)), number
    assert start_recording(browser, name, 5) == "recording %s: the %s exists already; choose another name" % (
        name, "store" if name.endswith(".zarr") else "file")
    assert sorted(os.listdir(folder)) == [name]


def test_ctrl_c_completes_the_recording(serve, browser):
    folder = tempfile.mkdtemp(prefix="zylcam-serve-record-")
    server = serve("--rig", "standard", "--listen", "127.0.0.1:0", "--record-dir", folder)
    browser.get(server.url)
    wait_for(browser, "return window.zyl.drawn > 2", what="frames")
    assert start_recording(browser, "until-stopped.tiff", 0) == \
        "recording into %s/until-stopped.tiff, until stopped" % folder
    wait_for(browser, "const r = window.zyl.recording; return r && r.written > 10", what="pages written")
    assert server.stop() == 0
    out = "".join(server.lines)
    line = [l for l in out.splitlines() if l.startswith("recording until-stopped.tiff: ")]
    assert line and line[0].endswith(", lost 0"), out
    count = int(line[0].split(": ")[1].split(" ")[0])
    assert len(pages_verify(os.path.join(folder, "until-stopped.tiff"), 1600, 1200, 0)) == count
    assert sorted(os.listdir(folder)) == ["until-stopped.tiff"]


def test_without_a_record_dir_the_page_cannot_record(serve, browser):
    server = serve("--rig", "standard", "--listen", "127.0.0.1:0")
    browser.get(server.url)
    wait_for(browser, "return window.zyl.drawn > 2", what="frames")
    assert start_recording(browser, "x", 5) == "recording is off: start zylcam serve with --record-dir FOLDER"
    wait_for(browser, "return document.getElementById('record-progress').textContent === "
             "'recording is off: start zylcam serve with --record-dir FOLDER'", what="the note")
