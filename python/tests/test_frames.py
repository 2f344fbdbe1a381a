"""Frame shapes and patterns on every simulated model and format, checked by the simulator itself."""
import numpy as np
import pytest
import zylcam

ORDERS = ["sequential", "outside-in", "inside-out", "upward", "downward"]
# model, bits on the link, line order, double images, grabber variant
CASES = ([("standard", 16, None, False, "CZyl_me4_camera")] +
         [("rolling", bits, order, False, "CZyl_me4_lumo") for bits in (16, 12) for order in ORDERS] +
         [("global", 12, order, False, "CZyl_me4_lumo_GS") for order in ORDERS] +
         [("global", 12, "outside-in", True, "CZyl_me4_lumo_GS")])


@pytest.mark.parametrize("model, bits, order, double, variant", CASES,
                         ids=[f"{c[0]}-{c[1]}-{c[2]}{'-double' if c[3] else ''}" for c in CASES])
def test_every_frame_is_the_pattern_the_camera_sent(rig, model, bits, order, double, variant):
    rig(model, bits=bits, line_order=order, instant=True)
    with zylcam.open(0) as cam:
        cam.roi = (1, 1, 320, 240)
        with cam.acquire(buffers=4, double=double) as run:
            assert run.variant == variant
            assert run.shape == (240, 320)
            frames = list(run.frames(6, timeout=5))
            for f in frames:
                assert f.image.shape == (240, 320) and f.image.dtype == np.uint16
                assert f.image.flags.c_contiguous and f.image.flags.owndata
                assert zylcam.sim.check_frame(f.image, f.number, run.data_format, double)
        assert [f.number for f in frames] == [1, 2, 3, 4, 5, 6]
        assert [f.lost for f in frames] == [0] * 6


def test_grab_gives_a_c_contiguous_stack_of_numbered_frames(rig):
    rig("rolling", bits=12, line_order="inside-out", instant=True)
    with zylcam.open(0) as cam:
        cam.roi = (1, 1, 160, 32)  # the rolling-shutter camera's regions come in steps of 160 x 1
        stack = cam.grab(10)
        assert stack.shape == (10, 32, 160) and stack.dtype == np.uint16 and stack.flags.c_contiguous
        assert list(cam.last_grab["numbers"]) == list(range(1, 11))
        fmt = cam._cam.geometry()[2]
        assert all(zylcam.sim.check_frame(stack[i], i + 1, fmt) for i in range(10))


def test_grab_fills_an_existing_array_and_refuses_a_wrong_one(cam):
    cam.roi = (1, 1, 32, 16)
    out = np.full((3, 16, 32), 7, dtype=np.uint16)
    assert cam.grab(3, out=out) is out
    assert zylcam.sim.check_frame(out[0], 1, cam._cam.geometry()[2])
    assert zylcam.sim.check_frame(out[2], 3, cam._cam.geometry()[2])
    for wrong in (np.zeros((3, 16, 33), np.uint16), np.zeros((3, 16, 32), np.int32),
                  np.zeros((3, 32, 16), np.uint16).transpose(0, 2, 1)):
        with pytest.raises(ValueError, match=r"out must be a writeable, C-contiguous uint16 array of shape \(3, 16, 32\)"):
            cam.grab(3, out=wrong)


def test_frames_reuse_one_array_when_given_out(cam):
    cam.roi = (1, 1, 32, 16)
    out = np.zeros((16, 32), np.uint16)
    with cam.acquire(buffers=4) as run:
        for f in run.frames(3, out=out):
            assert f.image is out
            assert zylcam.sim.check_frame(out, f.number, run.data_format)


def test_a_slow_reader_loses_frames_and_is_told_how_many(rig):
    import time
    rig("standard")  # frames at the camera's rate
    with zylcam.open(0) as cam:
        cam.roi = (1, 1, 64, 64)
        cam.exposure = "10ms"
        with cam.acquire(buffers=3) as run:
            frames = []
            for f in run.frames(4, timeout=5):
                frames.append(f)
                time.sleep(0.15)
            assert zylcam.sim.check_frame(frames[-1].image, frames[-1].number, run.data_format)
        for before, f in zip(frames, frames[1:]):
            assert f.lost == f.number - before.number - 1
        assert sum(f.lost for f in frames) == run.lost > 0


def test_frames_carry_time_and_transfer_length(cam):
    cam.roi = (1, 1, 32, 16)
    with cam.acquire() as run:
        a, b = run.frames(2)
    assert 0 <= a.time <= b.time
    assert a.transfer_length == 32 * 16 * 2


def test_a_short_transfer_is_skipped_and_counted(rig):
    rig("standard", instant=True)
    zylcam.sim.inject(0, "short")
    with zylcam.open(0) as cam:
        cam.roi = (1, 1, 32, 16)
        with cam.acquire() as run:
            with pytest.raises(TimeoutError):
                run.next_frame(timeout=0.2)
            assert run.short_transfers > 0


def test_a_request_beyond_the_address_space_names_the_largest_count_that_fits(cam):
    cam.roi = (1, 1, 1600, 1200)
    largest = (2**63 - 1 if np.dtype(np.intp).itemsize == 8 else 2**31 - 1) // (1600 * 1200 * 2)
    with pytest.raises(ValueError) as e:
        cam.grab(largest + 1)
    assert str(e.value) == (f"grab({largest + 1}): frames of 1600 x 1200 fit at most {largest} times "
                            "in this process's address space")
