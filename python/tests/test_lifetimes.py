"""What outlives what: DMA views, frames after the camera closed, exceptions inside the blocks. Run
under AddressSanitizer in the asan configuration, where a use after free or a delete through the
wrong type ends the interpreter."""
import gc

import numpy as np
import pytest
import zylcam


def cleaned_up(port=0, board=0):
    s = zylcam.sim
    return (not s.acquiring(board), s.dma_memories(), not s.grabber_open(board), s.camera_recording(port))


def test_a_dma_view_is_readable_inside_its_block_only(cam):
    cam.roi = (1, 1, 32, 16)
    with cam.acquire(buffers=4) as run:
        f = run.next_frame()
        with run.dma_view(f) as view:
            raw = view.array
            assert raw.dtype == np.uint8 and raw.shape == (32 * 16 * 2,)
            assert not raw.flags.writeable
            assert (raw.view(np.uint16).reshape(16, 32) == f.image).all()
        with pytest.raises(ValueError, match="the DMA view of image 1 is valid only inside its with block"):
            view.array
        with pytest.raises(ValueError, match="a DMA view opens once"):
            with view:
                pass


def test_an_array_kept_past_its_view_keeps_the_buffers_until_it_goes(cam):
    cam.roi = (1, 1, 32, 16)
    with cam.acquire(buffers=4) as run:
        f = run.next_frame()
        with run.dma_view(f) as view:
            kept = view.array
    assert zylcam.sim.dma_memories() == 1  # the acquisition stopped, the buffers still held
    assert int(kept.sum()) >= 0            # readable: no use after free
    del kept, view
    gc.collect()
    assert cleaned_up() == (True, 0, True, False)


def test_a_frame_outlives_its_acquisition_and_its_camera(rig):
    rig("rolling", bits=12, instant=True)
    with zylcam.open(0) as cam:
        cam.roi = (1, 1, 160, 32)
        with cam.acquire() as run:
            f = run.next_frame()
        fmt = run.data_format
    del cam, run
    gc.collect()
    assert zylcam.sim.check_frame(f.image, f.number, fmt)
    assert not zylcam.sim.port_open(0)


def test_closing_the_camera_stops_its_running_acquisition(cam):
    cam.roi = (1, 1, 32, 16)
    with cam.acquire() as run:
        run.next_frame()
        cam.close()
        assert cleaned_up() == (True, 0, True, None if False else False)
        assert not zylcam.sim.port_open(0)
        with pytest.raises(ValueError, match="the acquisition is stopped"):
            run.next_frame()


def test_an_exception_inside_the_block_stops_and_frees_everything(cam):
    cam.roi = (1, 1, 32, 16)
    with pytest.raises(KeyError):
        with cam.acquire(buffers=6) as run:
            run.next_frame()
            assert zylcam.sim.acquiring(0) and zylcam.sim.camera_recording(0)
            raise KeyError("inside")
    assert cleaned_up() == (True, 0, True, False)
    assert not run.running


def test_an_exception_inside_the_camera_block_closes_the_port(rig):
    rig("standard", instant=True)
    with pytest.raises(RuntimeError):
        with zylcam.open(0) as cam:
            cam.roi = (1, 1, 32, 16)
            run = cam.acquire()
            run.__enter__()
            run.next_frame()
            raise RuntimeError("inside")
    assert not zylcam.sim.port_open(0)
    assert cleaned_up() == (True, 0, True, False)


def test_a_refused_arm_leaves_nothing_held(rig):
    rig("standard", instant=True)
    with zylcam.open(0) as cam:
        zylcam.sim.inject(0, "arm")
        with pytest.raises(zylcam.Error) as e:
            cam.grab(2)
        assert e.value.name == "ZYL_ERROR_FIRMWARE_WRONG_STATE"
        assert cleaned_up() == (True, 0, True, False)
        assert cam.grab(1).shape[0] == 1


def test_one_acquisition_at_a_time_per_camera(cam):
    with cam.acquire():
        with pytest.raises(ValueError, match="an acquisition runs on the camera on serial port 0 already"):
            cam.acquire()
        with pytest.raises(ValueError, match="not while an acquisition runs"):
            cam.exposure = "5ms"


def test_an_odd_port_cannot_grab(rig):
    rig("standard", port=1, instant=True)
    with zylcam.open(1) as cam:
        with pytest.raises(ValueError, match=r"serial port 1 is camera port 1 of a board.*grab on an even port \(0\)"):
            cam.grab(1)


def stop_by_method(cam):
    run = cam.acquire()
    run.start()
    run.next_frame()
    run.stop()
    return run


def stop_by_with_block(cam):
    with cam.acquire() as run:
        run.next_frame()
    return run


def stop_by_exception(cam):
    with pytest.raises(KeyError):
        with cam.acquire() as run:
            run.next_frame()
            raise KeyError("inside")
    return run


def stop_by_ending_a_frames_loop(cam):
    kept = []
    with pytest.raises(KeyboardInterrupt):
        with cam.acquire() as run:
            kept.append(run)
            for f in run.frames():
                if f.number == 3:
                    raise KeyboardInterrupt  # as Ctrl-C ends the loop
    return kept[0]


@pytest.mark.parametrize("way", [stop_by_method, stop_by_with_block, stop_by_exception, stop_by_ending_a_frames_loop])
def test_a_stopped_acquisition_frees_the_camera_at_once(cam, way):
    cam.roi = (1, 1, 32, 16)
    run = way(cam)
    # The stopped acquisition is still referenced here, and the camera serves the next one.
    assert cam.grab(1).shape == (1, 16, 32)
    with cam.acquire() as again:
        assert again.next_frame().number == 1
    assert not run.running
    assert run.taken >= 1 and run.lost == 0 and run.problems == []
    assert run.shape == (16, 32) and run.buffers == 8
    with pytest.raises(ValueError, match="the acquisition is stopped"):
        run.next_frame()


def test_problems_lists_what_failed_while_stopping(cam):
    cam.roi = (1, 1, 32, 16)
    with cam.acquire() as run:
        assert run.problems == []
        run.next_frame()
        zylcam.sim.inject(0, "record")  # the camera refuses to stop recording
    assert run.problems == ["turning recording off: ZYL_SetRecordingState(0): ZYL_ERROR_FIRMWARE_WRONG_STATE "
                            "(0x80002003): the camera refused the command in its present state (for example while "
                            "recording)"]


def test_a_dma_view_kept_after_close_does_not_hold_the_board(rig):
    rig("standard", instant=True)
    cam = zylcam.open(0)
    cam.roi = (1, 1, 32, 16)
    run = cam.acquire()
    run.start()
    view = run.dma_view(run.next_frame())
    with view:
        pass
    cam.close()
    assert cleaned_up() == (True, 0, True, False)
    with zylcam.open(0) as other:
        assert other.grab(1).shape[0] == 1
    with pytest.raises(ValueError, match="opens once"):
        with view:
            pass
    del view, run


def test_a_dma_view_not_yet_opened_ends_with_its_acquisition(cam):
    cam.roi = (1, 1, 32, 16)
    with cam.acquire() as run:
        view = run.dma_view(run.next_frame())
    assert cleaned_up() == (True, 0, True, False)
    with pytest.raises(ValueError, match="the DMA view of image 1: the acquisition is stopped or its camera closed"):
        with view:
            pass


def test_closing_inside_a_view_keeps_its_buffers_until_the_block_ends(cam):
    cam.roi = (1, 1, 32, 16)
    run = cam.acquire()
    run.start()
    f = run.next_frame()
    with run.dma_view(f) as view:
        cam.close()
        assert (view.array.view(np.uint16).reshape(16, 32) == f.image).all()
    assert cleaned_up() == (True, 0, True, False)
