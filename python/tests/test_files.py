"""save_tiff: stacks written through the tool's TIFF writer, read back unchanged by tifffile."""
import datetime
import json

import numpy as np
import pytest
import zylcam

tifffile = pytest.importorskip("tifffile")

RECORD_KEYS = ["image", "time", "exposure_ns", "delay_ns", "region", "width", "height", "data_format",
               "double_image"]


@pytest.mark.parametrize("shape", [(3, 5, 7), (1, 2, 1), (4, 7)], ids=["stack", "one-pixel-wide", "one-frame"])
def test_a_stack_reads_back_pixel_for_pixel_with_its_page_count(tmp_path, shape):
    stack = (np.arange(np.prod(shape), dtype=np.uint32) * 2654435761 % 65536).astype(np.uint16).reshape(shape)
    path = tmp_path / "stack.tif"
    pages = 1 if len(shape) == 2 else shape[0]
    assert zylcam.save_tiff(str(path), stack) == pages
    with tifffile.TiffFile(str(path)) as tif:
        assert len(tif.pages) == pages
        back = np.stack([p.asarray() for p in tif.pages])
    assert back.dtype == np.uint16
    np.testing.assert_array_equal(back, stack.reshape((pages,) + shape[-2:]))


def test_each_page_carries_its_record_as_json(tmp_path):
    stack = np.zeros((2, 4, 6), dtype=np.uint16)
    stack[1] = 65535
    records = [
        {"image": 7, "time_us": 1798140053123456, "exposure_ns": 10000000, "delay_ns": 0,
         "region": (1, 1, 6, 4), "data_format": 0x0105},
        {"image": 9, "time_us": 1798140053223456, "exposure_ns": 20000, "delay_ns": 500, "double_image": True},
    ]
    path = tmp_path / "records.tif"
    zylcam.save_tiff(str(path), stack, records=records)
    with tifffile.TiffFile(str(path)) as tif:
        got = [json.loads(p.description) for p in tif.pages]
        np.testing.assert_array_equal(tif.pages[1].asarray(), stack[1])
    # What a record leaves out is left out of its page, never written as zeros.
    assert [list(r) for r in got] == [[k for k in RECORD_KEYS if k != "double_image"],
                                      [k for k in RECORD_KEYS if k not in ("region", "data_format")]]
    assert got[0] == {"image": 7, "time": "2026-12-24T19:20:53.123456Z", "exposure_ns": 10000000, "delay_ns": 0,
                      "region": [1, 1, 6, 4], "width": 6, "height": 4, "data_format": "0x0105"}
    assert got[1] == {"image": 9, "time": "2026-12-24T19:20:53.223456Z", "exposure_ns": 20000, "delay_ns": 500,
                      "width": 6, "height": 4, "double_image": True}


def test_pages_without_records_say_only_what_the_stack_tells(tmp_path):
    path = tmp_path / "plain.tif"
    zylcam.save_tiff(path, np.ones((2, 3, 5), dtype=np.uint16))
    with tifffile.TiffFile(str(path)) as tif:
        assert [json.loads(p.description) for p in tif.pages] == [
            {"image": 1, "width": 5, "height": 3}, {"image": 2, "width": 5, "height": 3}]
        assert all("DateTime" not in p.tags for p in tif.pages)


def test_a_grab_saved_with_its_records_carries_the_cameras_settings_and_times(cam, tmp_path):
    cam.roi = (1, 1, 32, 16)
    cam.exposure = "2ms"
    cam.delay = "1ms"
    stack = cam.grab(3)
    records = cam.last_grab["records"]
    times = cam.last_grab["times_us"]
    zylcam.save_tiff(tmp_path / "grab.tif", stack, records)
    with tifffile.TiffFile(str(tmp_path / "grab.tif")) as tif:
        got = [json.loads(p.description) for p in tif.pages]
    assert [g["image"] for g in got] == [1, 2, 3]
    for g, t in zip(got, times):
        assert g["time"] == datetime.datetime.fromtimestamp(int(t) / 1e6, datetime.timezone.utc).strftime(
            "%Y-%m-%dT%H:%M:%S.%fZ")
        assert {k: g[k] for k in ("exposure_ns", "delay_ns", "region", "width", "height", "data_format",
                                  "double_image")} == {
            "exposure_ns": 2000000, "delay_ns": 1000000, "region": [1, 1, 32, 16], "width": 32, "height": 16,
            "data_format": f"0x{cam.data_format:04x}", "double_image": False}


def test_pages_without_records_are_numbered_from_one(tmp_path):
    path = tmp_path / "plain.tif"
    zylcam.save_tiff(str(path), np.ones((3, 2, 2), dtype=np.uint16))
    with tifffile.TiffFile(str(path)) as tif:
        assert [json.loads(p.description)["image"] for p in tif.pages] == [1, 2, 3]


@pytest.mark.parametrize("stack, records, error, message", [
    (np.zeros((2, 2), dtype=np.float32), None, ValueError, "must be a uint16 array of shape (N, H, W) or (H, W)"),
    (np.zeros((2, 2, 2, 2), dtype=np.uint16), None, ValueError, "must be a uint16 array"),
    (np.zeros((0, 2, 2), dtype=np.uint16), None, ValueError, "the stack holds no pixels"),
    (np.zeros((2, 2, 2), dtype=np.uint16), [{}], ValueError, "1 records for 2 pages"),
    (np.zeros((2, 2), dtype=np.uint16), [{"colour": 1}], ValueError, "a page record has no 'colour'"),
], ids=["float", "4d", "empty", "record-count", "unknown-key"])
def test_a_stack_the_writer_cannot_take_is_refused_and_no_file_is_left(tmp_path, stack, records, error, message):
    path = tmp_path / "refused.tif"
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        zylcam.save_tiff(str(path), stack, records=records)
    assert not path.exists()


def test_an_unwritable_path_raises_os_error_naming_it(tmp_path):
    path = tmp_path / "no-such-folder" / "x.tif"
    with pytest.raises(OSError, match="no-such-folder"):
        zylcam.save_tiff(str(path), np.zeros((2, 2), dtype=np.uint16))


def test_a_strided_view_is_written_as_its_pixels(tmp_path):
    base = np.arange(4 * 6 * 8, dtype=np.uint16).reshape(4, 6, 8)
    view = base[::2, :, ::2]
    path = tmp_path / "view.tif"
    zylcam.save_tiff(str(path), view)
    np.testing.assert_array_equal(tifffile.imread(str(path)), view)


def test_a_grabs_records_follow_a_change_of_the_settings(cam):
    cam.roi = (1, 1, 32, 16)
    cam.exposure = "2ms"
    cam.grab(1)
    assert cam.last_grab["records"][0]["exposure_ns"] == 2000000
    cam.exposure = "3ms"
    cam.roi = (1, 1, 64, 8)
    cam.grab(2)
    assert [(r["image"], r["exposure_ns"], r["region"]) for r in cam.last_grab["records"]] == [
        (1, 3000000, (1, 1, 64, 8)), (2, 3000000, (1, 1, 64, 8))]
