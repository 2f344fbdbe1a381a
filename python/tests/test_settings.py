"""Settings as properties: SI values, the tool's strings, the text `zylcam get` prints, refusals."""
import numpy as np
import pytest
import zylcam

# feature, value set (Python or the tool's text), the value read back, the text the tool prints
CASES = [
    ("exposure", "10ms", 0.010, "10 ms"),
    ("exposure", "2.5 ms", 0.0025, "2.5 ms"),
    ("exposure", 0.5, 0.5, "500 ms"),
    ("exposure", "800ns", 8e-07, "800 ns"),
    ("delay", "20us", 2e-05, "20 us"),
    ("delay", 0, 0.0, "0 ms"),
    ("roi", "1,1,640,480", (1, 1, 640, 480), "1,1,640,480 (640 x 480)"),
    ("roi", (161, 21, 480, 220), (161, 21, 480, 220), "161,21,480,220 (320 x 200)"),
    ("binning", (2, 2), (2, 2), "2 2"),
    ("binning", "4 1", (4, 1), "4 1"),
    ("pixelrate", "286MHz", 286000000, "286000000 Hz"),
    ("pixelrate", 95333333, 95333333, "95333333 Hz"),
    ("timebase", ("us", "ns"), ("us", "ns"), "delay us, exposure ns"),
    ("timebase", "ms us", ("ms", "us"), "delay ms, exposure us"),
    ("trigger", "software", "software", "software"),
    ("trigger", "external-exposure", "external-exposure", "external-exposure"),
    ("timestamp", "binary+ascii", "binary+ascii", "binary+ascii"),
    ("bitalign", "msb", "msb", "msb"),
    ("lut", "off", (0, 0), "off"),
    ("recording", True, True, "on"),
    ("recording", "off", False, "off"),
]


@pytest.mark.parametrize("name, value, python, text", CASES, ids=[f"{c[0]}={c[1]}" for c in CASES])
def test_a_setting_reads_back_in_si_units_and_as_the_tool_prints_it(rig, name, value, python, text):
    rig("rolling")
    with zylcam.open(0) as cam:
        setattr(cam, name, value)
        got = getattr(cam, name)
        assert got == pytest.approx(python) if isinstance(python, float) else got == python
        assert cam.get_text(name) == text


def test_read_only_features_report_the_camera(rig):
    rig("rolling")
    with zylcam.open(0) as cam:
        assert cam.size == (2560, 2160)
        assert cam.type == (0x1300, 2001)
        assert cam.temperature == (-15.0, 35.0, 40.0)
        assert cam.get_text("temperature") == "sensor -15.0 °C, camera 35 °C, power supply 40 °C"
        assert cam.identity["sensor_type"] == 0x2000
        assert cam.identity["grabber"] == "CZyl_me4_lumo"
        with pytest.raises(AttributeError):
            cam.size = (10, 10)


REFUSALS = [
    # feature, value, error name, the limits the error carries
    ("roi", (1, 1, 9999, 10), "ZYL_ERROR_FIRMWARE_OUT_OF_RANGE",
     "the sensor has 1600 x 1200 pixels"),
    ("exposure", "100ns", "ZYL_ERROR_FIRMWARE_OUT_OF_RANGE", "exposure from 1 us to 3600 s"),
    ("binning", (8, 8), "ZYL_ERROR_FIRMWARE_OUT_OF_RANGE", "the camera bins up to 4 x 4, any factor"),
    ("lut", "0x0101", "ZYL_ERROR_FIRMWARE_OUT_OF_RANGE", "this camera has no look-up tables"),
    ("adc", 2, "ZYL_ERROR_FIRMWARE_OUT_OF_RANGE", "this camera has 1 ADCs"),
]


@pytest.mark.parametrize("name, value, error, limits", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_a_refusal_raises_the_error_name_and_the_limits(rig, name, value, error, limits):
    rig("standard")
    with zylcam.open(0) as cam:
        before = cam.get(name) if zylcam.features[name].readable else None
        with pytest.raises(zylcam.Error) as e:
            setattr(cam, name, value)
        assert e.value.name == error
        assert e.value.code == 0x80002002
        assert e.value.limits == limits
        assert error in str(e.value) and limits in str(e.value)
        if before is not None:
            assert cam.get(name) == before


def test_a_refused_exposure_leaves_the_time_bases_as_they_were(rig):
    rig("standard")
    with zylcam.open(0) as cam:
        cam.timebase = ("ms", "ms")
        with pytest.raises(zylcam.Error):
            cam.exposure = "100ns"
        assert cam.timebase == ("ms", "ms")
        assert cam.exposure == pytest.approx(0.010)


@pytest.mark.parametrize("name, value, message", [
    ("exposure", "10 parsecs", "set exposure 10 parsecs: expected a time such as 10ms, 2.5ms, 500us or 1s"),
    ("trigger", "sometimes", "set trigger sometimes: expected auto, software, external or external-exposure"),
    ("roi", (1, 2, 3), "set roi takes 4 values, not 3"),
    ("recording", "maybe", "set recording maybe: expected off or on"),
])
def test_a_value_that_does_not_fit_raises_value_error_before_asking_the_camera(cam, name, value, message):
    with pytest.raises(ValueError) as e:
        setattr(cam, name, value)
    assert str(e.value) == message


def test_a_region_off_the_cameras_steps_names_the_nearest_and_leaves_the_region(rig):
    rig("rolling")
    with zylcam.open(0) as cam:
        before = cam.roi
        with pytest.raises(ValueError) as e:
            cam.roi = (33, 1, 192, 10)
        assert str(e.value) == ("roi 33,1,192,10: the camera takes regions in steps of 160 x 1 pixels (X0 and Y0 "
                                "one past a multiple of the step, width and height whole steps); the nearest is "
                                "1,1,320,10")
        assert cam.roi == before


def test_the_feature_table_lists_type_unit_and_access():
    rows = {n: (f.type, f.unit, f.readable, f.writable) for n, f in zylcam.features.items()}
    assert list(rows) == ["roi", "size", "binning", "pixelrate", "exposure", "delay", "timebase", "trigger",
                          "timestamp", "bitalign", "lut", "adc", "transfer", "recording", "temperature", "type"]
    assert rows["exposure"] == ("float", "s", True, True)
    assert rows["pixelrate"] == ("int", "Hz", True, True)
    assert rows["size"] == ("ints", "px", True, False)
    assert rows["adc"] == ("int", "", False, True)
    assert rows["temperature"] == ("floats", "°C", True, False)


def test_a_closed_camera_refuses_every_setting(rig):
    rig("standard")
    cam = zylcam.open(0)
    cam.close()
    cam.close()
    assert cam.closed
    with pytest.raises(ValueError, match="the camera is closed"):
        cam.exposure


NUMPY_VALUES = [
    # feature, value, read back
    ("exposure", np.float32(0.02), 0.02),
    ("exposure", np.float64(0.5), 0.5),
    ("exposure", np.int64(2), 2.0),
    ("delay", np.float32(0.5), 0.5),
    ("delay", np.uint8(0), 0.0),
    ("pixelrate", np.int32(40000000), 40000000),
    ("recording", np.bool_(True), True),
    ("roi", np.array([1, 1, 320, 200], dtype=np.uint16), (1, 1, 320, 200)),
    ("binning", (np.int64(2), np.int8(1)), (2, 1)),
]


@pytest.mark.parametrize("name, value, python", NUMPY_VALUES, ids=[f"{c[0]}={c[1]!r}" for c in NUMPY_VALUES])
def test_numpy_scalars_are_taken_by_value(cam, name, value, python):
    setattr(cam, name, value)
    got = getattr(cam, name)
    assert got == pytest.approx(python) if isinstance(python, float) else got == python


@pytest.mark.parametrize("value, kind", [(None, "NoneType"), (object(), "object"), (1j, "complex"),
                                         (np.complex64(1), "numpy.complex64"), ({}, "dict")])
def test_a_value_of_no_type_a_setting_takes_raises_type_error(cam, value, kind):
    before = cam.exposure
    with pytest.raises(TypeError) as e:
        cam.exposure = value
    assert str(e.value) == f"set exposure: expected a number, a string or a sequence of them, not {kind}"
    assert cam.exposure == before


def test_a_misspelt_setting_is_refused_with_the_nearest_name(cam):
    with pytest.raises(AttributeError) as e:
        cam.Exposure = 0.01
    assert str(e.value) == "zylcam.Camera has no setting or attribute 'Exposure'; did you mean 'exposure'?"
    with pytest.raises(AttributeError, match="has no setting or attribute 'colour'$"):
        cam.colour = 3
    assert not hasattr(cam, "Exposure")
    cam.last_grab = None  # its own attributes stay writable


@pytest.mark.parametrize("text", ["10", " 2.5", "1e-3", "0"])
def test_a_time_as_text_without_its_unit_is_refused(cam, text):
    before = cam.exposure
    with pytest.raises(ValueError) as e:
        cam.exposure = text
    assert str(e.value) == (f'set exposure "{text}": a time as text needs its unit, such as 10ms, 2.5ms, 500us or '
                            "1s (a number without quotes is seconds)")
    assert cam.exposure == before


OUT_OF_RANGE = [
    # feature, value, the limits the error carries (the standard camera's description)
    ("exposure", -1, "exposure from 1 us to 3600 s"),
    ("exposure", 1e-7, "exposure from 1 us to 3600 s"),
    ("exposure", 5000, "exposure from 1 us to 3600 s"),
    ("exposure", "5000s", "exposure from 1 us to 3600 s"),
    ("delay", -1, "delay from 0 ms to 1 s"),
    ("delay", 2.5, "delay from 0 ms to 1 s"),
    ("delay", "2.5s", "delay from 0 ms to 1 s"),
]


@pytest.mark.parametrize("name, value, limits", OUT_OF_RANGE, ids=[f"{c[0]}={c[1]}" for c in OUT_OF_RANGE])
def test_every_value_out_of_range_raises_one_class_with_the_limits(cam, name, value, limits):
    before = getattr(cam, name)
    with pytest.raises(zylcam.OutOfRangeError) as e:
        setattr(cam, name, value)
    assert isinstance(e.value, zylcam.Error) and isinstance(e.value, ValueError)
    assert e.value.name == "ZYL_ERROR_FIRMWARE_OUT_OF_RANGE"
    assert e.value.limits == limits
    assert limits in str(e.value)
    assert getattr(cam, name) == before
