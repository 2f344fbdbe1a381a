"""The acquisition path from Python: what timeout means, lost counts that add up, the buffer limit."""
import signal
import time

import pytest
import zylcam


class Alarm(Exception):
    pass


@pytest.fixture
def alarm():
    """alarm(s): an Alarm raised in the main thread after s seconds, as Ctrl-C would be."""
    def handler(signum, frame):
        raise Alarm()

    previous = signal.signal(signal.SIGALRM, handler)
    yield lambda s: signal.setitimer(signal.ITIMER_REAL, s)
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("timeout", [None, float("inf"), 1e17])
def test_no_limit_waits_until_a_signal_ends_the_wait(rig, alarm, timeout):
    rig("standard")
    with zylcam.open(0) as cam:
        cam.exposure = 60
        with cam.acquire() as run:
            alarm(0.3)
            with pytest.raises(Alarm):
                run.next_frame(timeout=timeout)
            assert run.taken == 0


def test_a_timeout_in_seconds_ends_the_wait_and_the_default_says_what_it_is(rig):
    rig("standard")
    with zylcam.open(0) as cam:
        cam.exposure = 60
        with cam.acquire() as run:
            with pytest.raises(TimeoutError, match=r"^no frame within 100 ms after 0 frames$"):
                run.next_frame(timeout=0.1)
    assert repr(zylcam._zylcam._default_timeout) == "<the frame time + 5 s>"


def test_per_frame_lost_counts_add_up_to_the_total_and_show_in_the_numbers(rig):
    rig("standard")
    with zylcam.open(0) as cam:
        cam.roi = (1, 1, 64, 32)
        with cam.acquire(buffers=4) as run:
            previous, total = 0, 0
            for f in run.frames(12, timeout=5):
                assert f.number - previous - 1 == f.lost
                previous, total = f.number, total + f.lost
                time.sleep(0.05)  # five frames' time at the camera's 100 fps: the board runs ahead
            assert run.lost == total > 0


def test_too_many_buffers_are_refused_with_what_the_board_holds(rig):
    rig("rolling")
    with zylcam.open(0) as cam:
        with pytest.raises(zylcam.Error) as e:
            cam.acquire(buffers=32)
    assert e.value.limits == "at most 24 buffers of this size"
