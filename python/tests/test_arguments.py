"""Bad arguments to the public calls: a clear TypeError or ValueError that names the call and the
argument, never a private binding or a whole array."""
import pathlib

import numpy as np
import pytest
import zylcam

GRAB = [
    # arguments, exception, message
    ((-1,), {}, ValueError, "grab: n must be 0 or more, not -1"),
    ((1.5,), {}, TypeError, "grab: n must be a whole number, not float"),
    (("3",), {}, TypeError, "grab: n must be a whole number, not str"),
    ((2,), {"timeout": "1s"}, TypeError, "grab: timeout must be a number of seconds or None, not str"),
    ((2,), {"timeout": -1}, ValueError, "grab: timeout must be zero or more seconds, not -1"),
    ((2,), {"buffers": 2.5}, TypeError, "grab: buffers must be a whole number, not float"),
]


@pytest.mark.parametrize("args, kwargs, error, message", GRAB, ids=[g[3] for g in GRAB])
def test_grab_names_itself_and_the_argument(cam, args, kwargs, error, message):
    with pytest.raises(error) as e:
        cam.grab(*args, **kwargs)
    assert str(e.value) == message
    assert zylcam.sim.dma_memories() == 0


def test_grab_takes_numpy_counts(cam):
    cam.roi = (1, 1, 32, 16)
    assert cam.grab(np.int64(2), timeout=np.float32(5)).shape == (2, 16, 32)


FRAMES = [
    ((-1,), {}, ValueError, "frames: n must be 0 or more, not -1"),
    ((2.7,), {}, TypeError, "frames: n must be a whole number, not float"),
    ((2,), {"timeout": "1s"}, TypeError, "frames: timeout must be a number of seconds or None, not str"),
]


@pytest.mark.parametrize("args, kwargs, error, message", FRAMES, ids=[f[3] for f in FRAMES])
def test_frames_names_itself_and_the_argument(cam, args, kwargs, error, message):
    with cam.acquire() as run:
        with pytest.raises(error) as e:
            run.frames(*args, **kwargs)
        assert str(e.value) == message
        assert run.next_frame().number == 1


def test_next_frame_refuses_a_time_out_that_is_no_number(cam):
    with cam.acquire() as run:
        with pytest.raises(TypeError, match="^next_frame: timeout must be a number of seconds or None, not str$"):
            run.next_frame(timeout="1s")


@pytest.mark.parametrize("port, error, message", [
    (-1, ValueError, "open: port must be 0 or more, not -1"),
    (0.5, TypeError, "open: port must be a whole number, not float"),
    ("0", TypeError, "open: port must be a whole number, not str"),
    (2**40, ValueError, "open: there is no serial port 1099511627776"),
    (2**70, ValueError, "open: port is too large"),
    (7, ValueError, "serial port 7 does not exist: this machine has 4 (0 to 3)"),
])
def test_open_names_itself_and_the_port(rig, port, error, message):
    rig("standard")
    with pytest.raises(error) as e:
        zylcam.open(port)
    assert str(e.value) == message


@pytest.mark.parametrize("buffers, error, message", [
    (-1, ValueError, "acquire: buffers must be 0 or more, not -1"),
    ("8", TypeError, "acquire: buffers must be a whole number, not str"),
])
def test_acquire_names_itself_and_the_buffers(cam, buffers, error, message):
    with pytest.raises(error) as e:
        cam.acquire(buffers=buffers)
    assert str(e.value) == message


def test_save_tiff_takes_any_path_like(tmp_path):
    stack = np.arange(12, dtype=np.uint16).reshape(1, 3, 4)
    assert zylcam.save_tiff(pathlib.Path(tmp_path) / "a.tif", stack) == 1
    assert zylcam.save_tiff(str(tmp_path / "b.tif").encode(), stack) == 1
    assert (tmp_path / "a.tif").exists() and (tmp_path / "b.tif").exists()


@pytest.mark.parametrize("path, stack, message", [
    (3, np.zeros((2, 2), np.uint16), "save_tiff: path must be a str or path-like object, not int"),
    ("x.tif", [[1, 2]], "save_tiff: the stack must be a NumPy array, not list"),
    ("x.tif", np.zeros((2, 2), np.uint16), "save_tiff: a page record must be a dict, not int"),
])
def test_save_tiff_refusals_name_the_argument_not_the_array(tmp_path, path, stack, message):
    records = [3] if message.endswith("not int") and "record" in message else None
    with pytest.raises(TypeError) as e:
        zylcam.save_tiff(path if not isinstance(path, str) else tmp_path / path, stack, records)
    assert str(e.value) == message
