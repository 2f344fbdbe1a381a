"""One camera from several Python threads: calls are serialised, and close() or stop() in one thread
ends a grab or frame wait in another, which then raises. Run under the sanitizers in the asan
configuration, where a use after free or a data race in the module ends the interpreter."""
import threading
import time

import pytest
import zylcam


def cleaned_up(port=0, board=0):
    s = zylcam.sim
    return (not s.acquiring(board), s.dma_memories(), not s.grabber_open(board), s.camera_recording(port),
            s.port_open(port))


def run_threads(*targets):
    """Runs each target in a thread of its own; returns what each raised (None: nothing)."""
    errors = [None] * len(targets)

    def wrap(i, target):
        try:
            target()
        except BaseException as e:  # noqa: B902 - handed to the test
            errors[i] = e

    threads = [threading.Thread(target=wrap, args=(i, t)) for i, t in enumerate(targets)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
        assert not t.is_alive()
    return errors


def test_two_threads_setting_one_camera_do_not_mix_their_exchanges(rig):
    rig("standard", instant=True, wire_timing=True)
    with zylcam.open(0) as cam:
        def setter(name, values):
            def run():
                for v in values * 8:
                    setattr(cam, name, v)
                    assert getattr(cam, name) == (v if isinstance(v, tuple) else pytest.approx(v))
            return run

        assert run_threads(setter("exposure", [0.001, 0.002, 0.003]), setter("delay", [0.0, 0.004, 0.005]),
                           setter("binning", [(2, 2), (1, 4), (1, 1)])) == [None, None, None]
        cam.exposure = 0.01
        assert cam.exposure == pytest.approx(0.01)
        assert cam.get_text("temperature").startswith("sensor ")


def test_settings_are_read_while_another_thread_grabs(rig):
    rig("standard", instant=True, wire_timing=True)
    with zylcam.open(0) as cam:
        cam.roi = (1, 1, 64, 32)
        stacks = []
        reads = []

        def grabber():
            for _ in range(3):
                stacks.append(cam.grab(10))

        def reader():
            while len(stacks) < 3:
                reads.append((cam.exposure, cam.roi))

        assert run_threads(grabber, reader) == [None, None]
        assert reads and set(reads) == {(cam.exposure, (1, 1, 64, 32))}
        for stack in stacks:
            assert all(zylcam.sim.check_frame(stack[i], i + 1, cam.data_format) for i in range(10))


def test_grabs_in_two_threads_take_turns(cam):
    cam.roi = (1, 1, 32, 16)
    stacks = [None, None]

    def grab(i):
        def run():
            stacks[i] = cam.grab(20)
        return run

    assert run_threads(grab(0), grab(1)) == [None, None]
    for stack in stacks:
        assert stack.shape == (20, 16, 32)
        assert all(zylcam.sim.check_frame(stack[i], i + 1, cam.data_format) for i in range(20))


def wait_until(condition, seconds=10):
    end = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < end
        time.sleep(0.005)


def test_closing_the_camera_stops_a_grab_in_another_thread_and_waits_for_it(rig):
    rig("standard")  # frames at the camera's rate: the grab lasts
    cam = zylcam.open(0)
    cam.roi = (1, 1, 64, 32)
    cam.exposure = "10ms"

    def closer():
        wait_until(lambda: zylcam.sim.acquiring(0))  # camera_recording() would race with the grab
        cam.close()
        # close() returns only once the grab has let everything go.
        assert cleaned_up() == (True, 0, True, False, False)

    errors = run_threads(lambda: cam.grab(1000), closer)
    assert isinstance(errors[0], ValueError) and str(errors[0]) == "grab: the camera was closed while grabbing"
    assert errors[1] is None
    assert cam.closed
    with pytest.raises(ValueError, match="the camera is closed"):
        cam.grab(1)


@pytest.mark.parametrize("end", ["close", "stop"])
def test_close_or_stop_ends_a_frame_wait_in_another_thread(rig, end):
    rig("standard")
    cam = zylcam.open(0)
    cam.roi = (1, 1, 64, 32)
    cam.exposure = "2s"  # no frame for two seconds
    run = cam.acquire()
    run.start()
    waiting = threading.Event()

    def waiter():
        waiting.set()
        run.next_frame(timeout=30)

    def ender():
        waiting.wait()
        time.sleep(0.1)
        cam.close() if end == "close" else run.stop()

    errors = run_threads(waiter, ender)
    assert isinstance(errors[0], ValueError)
    assert str(errors[0]) == "the acquisition was stopped, or its camera closed, while waiting"
    assert errors[1] is None
    assert not run.running and cleaned_up()[:4] == (True, 0, True, False)
    cam.close()


def test_many_threads_on_one_camera_leave_it_working(rig):
    rig("standard", instant=True, wire_timing=True)
    with zylcam.open(0) as cam:
        cam.roi = (1, 1, 32, 16)

        def mixed(seed):
            def run():
                for i in range(6):
                    if (seed + i) % 3 == 0:
                        assert cam.grab(2).shape == (2, 16, 32)
                    elif (seed + i) % 3 == 1:
                        try:
                            cam.delay = 0.001 * i
                        except ValueError as e:  # while another thread's grab runs
                            assert "not while an acquisition runs" in str(e)
                    else:
                        assert cam.identity["sensor_type"] == 1024
            return run

        assert run_threads(*(mixed(s) for s in range(4))) == [None] * 4
        assert cam.grab(1).shape == (1, 16, 32)
