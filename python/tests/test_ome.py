"""zylcam.save to OME-TIFF: the 2016-06 schema, tifffile's OME reading, the frame records."""
import os
import pathlib

import numpy as np
import pytest
import zylcam

tifffile = pytest.importorskip("tifffile")

# The schema lies beside the repository, in the shared third-party folder.
SCHEMA = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "third_party" / "ome-xsd" / "ome-2016-06.xsd"
START_US = 1798140053123456  # 2026-12-24T19:20:53.123456Z

pytestmark = pytest.mark.skipif(not hasattr(zylcam, "save"), reason="this build has no image files")


def stack_of(frames=3, height=5, width=7):
    n = frames * height * width
    return (np.arange(n, dtype=np.uint32) * 2654435761 % 4096).astype(np.uint16).reshape(frames, height, width)


def records_of(frames):
    return [{"image": 7 + 2 * i, "time_us": START_US + i * 12500, "exposure_ns": 10000000 + i * 1000,
             "delay_ns": 500, "region": (1, 1, 7, 5), "data_format": 0x0107, "double_image": i == 1, "lost": i}
            for i in range(frames)]


def ome_xml(path):
    with tifffile.TiffFile(str(path)) as tif:
        return tif.ome_metadata


@pytest.fixture
def schema():
    xmlschema = pytest.importorskip("xmlschema")
    if not SCHEMA.is_file():
        pytest.skip(f"the OME 2016-06 schema is absent ({SCHEMA})")
    return xmlschema.XMLSchema(str(SCHEMA))


@pytest.fixture
def written(tmp_path):
    stack = stack_of()
    path = tmp_path / "run.ome.tif"
    camera = {"model": "sCMOS rolling", "serial_number": "4711", "data_format": 0x0107}
    assert zylcam.save(path, stack, records_of(3), camera=camera) == 3
    return path, stack


def test_the_ome_xml_passes_the_2016_06_schema(schema, written):
    schema.validate(ome_xml(written[0]))


@pytest.mark.parametrize("size_t", ["0", "-3", "three", ""])
def test_a_broken_size_t_fails_the_schema(schema, written, size_t):
    xml = ome_xml(written[0])
    assert ' SizeT="3"' in xml
    assert not schema.is_valid(xml.replace(' SizeT="3"', f' SizeT="{size_t}"'))


def test_tifffile_reads_it_as_ome_tyx_with_the_pixels_unchanged(written):
    path, stack = written
    with tifffile.TiffFile(str(path)) as tif:
        assert tif.is_ome
        series = tif.series[0]
        assert series.axes == "TYX"
        assert series.shape == stack.shape
        back = series.asarray()
    assert back.dtype == np.uint16
    np.testing.assert_array_equal(back, stack)


def test_each_plane_has_its_time_from_the_first_frame_and_its_exposure(written):
    ome = tifffile.xml2dict(ome_xml(written[0]))["OME"]
    pixels = ome["Image"]["Pixels"]
    assert [(p["TheT"], p["DeltaT"], p["DeltaTUnit"], p["ExposureTime"], p["ExposureTimeUnit"])
            for p in pixels["Plane"]] == [(0, 0, "s", 0.01, "s"), (1, 0.0125, "s", 0.010001, "s"),
                                          (2, 0.025, "s", 0.010002, "s")]
    assert {k: pixels[k] for k in ("DimensionOrder", "Type", "SignificantBits", "SizeX", "SizeY", "SizeT")} == {
        "DimensionOrder": "XYCZT", "Type": "uint16", "SignificantBits": 12, "SizeX": 7, "SizeY": 5, "SizeT": 3}
    assert ome["Image"]["AcquisitionDate"] == "2026-12-24T19:20:53.123456Z"
    assert ome["Instrument"]["Detector"]["Model"] == "sCMOS rolling"
    assert str(ome["Instrument"]["Detector"]["SerialNumber"]) == "4711"


def test_every_frame_record_is_a_map_annotation_of_its_plane(written):
    ome = tifffile.xml2dict(ome_xml(written[0]))["OME"]
    planes = ome["Image"]["Pixels"]["Plane"]
    maps = {m["ID"]: m for m in ome["StructuredAnnotations"]["MapAnnotation"]}
    second = maps[planes[1]["AnnotationRef"]["ID"]]
    assert second["Namespace"] == "zylcam.frame"
    assert {m["K"]: m["value"] for m in second["Value"]["M"]} == {
        "image": 9, "lost": 1, "time": "2026-12-24T19:20:53.135956Z", "exposure_ns": 10001000, "delay_ns": 500,
        "region": "1,1,7,5", "width": 7, "height": 5, "data_format": "0x0107", "double_image": True}


@pytest.mark.parametrize("data_format,bits", [(0x0107, 12), (0x0009, 12), (0x000A, 12), (0x0105, 16), (0x0004, 16),
                                              (0x0000, 16)])
def test_significant_bits_follow_the_data_format(tmp_path, data_format, bits):
    path = tmp_path / "bits.ome.tif"
    zylcam.save(path, stack_of(1), camera={"data_format": data_format})
    pixels = tifffile.xml2dict(ome_xml(path))["OME"]["Image"]["Pixels"]
    assert pixels["SignificantBits"] == bits


def test_camera_strings_are_escaped_into_valid_xml(schema, tmp_path):
    path = tmp_path / "odd.ome.tif"
    model = 'a<b>&"c\' \x01\x1f\ttab'
    # A name as the camera's bytes: a valid two-byte sequence, then a byte that starts none.
    zylcam.save(path, stack_of(2), camera={"model": model, "serial_number": "</Detector><X/>",
                                           "name": b"\xc3\xbc\xff\xe2\x82"})
    xml = ome_xml(path)
    schema.validate(xml)
    ome = tifffile.xml2dict(xml)["OME"]
    assert ome["Instrument"]["Detector"]["Model"] == 'a<b>&"c\' \ufffd\ufffd\ttab'
    assert ome["Instrument"]["Detector"]["SerialNumber"] == "</Detector><X/>"
    assert ome["Image"]["Name"] == "\u00fc\ufffd\ufffd\ufffd"


@pytest.mark.parametrize("make", [str, pathlib.Path, os.fsencode], ids=["str", "Path", "bytes"])
def test_save_takes_any_path_like(tmp_path, make):
    path = tmp_path / "p.ome.tif"
    assert zylcam.save(make(str(path)), stack_of(2)) == 2
    assert path.is_file()


def test_a_plain_tif_is_written_as_save_tiff_writes_it(tmp_path):
    stack, records = stack_of(2), records_of(2)
    for r in records:
        del r["lost"]
    zylcam.save(tmp_path / "a.tif", stack, records)
    zylcam.save_tiff(str(tmp_path / "b.tif"), stack, records)
    assert (tmp_path / "a.tif").read_bytes() == (tmp_path / "b.tif").read_bytes()


def test_one_frame_is_a_stack_of_one(tmp_path):
    frame = stack_of(1)[0]
    zylcam.save(tmp_path / "one.ome.tif", frame)
    with tifffile.TiffFile(str(tmp_path / "one.ome.tif")) as tif:
        np.testing.assert_array_equal(tif.series[0].asarray().reshape(frame.shape), frame)


@pytest.mark.parametrize("name,error", [
    ("run.png", "names no format"), ("run.zarr", "names no format"), ("run.ome", "names no format")])
def test_a_name_without_a_format_is_refused(tmp_path, name, error):
    with pytest.raises(ValueError, match=error):
        zylcam.save(tmp_path / name, stack_of(1))


def test_a_stack_not_uint16_is_refused(tmp_path):
    with pytest.raises(ValueError, match="uint16"):
        zylcam.save(tmp_path / "f.ome.tif", stack_of(1).astype(np.float32))
