"""The GIL is released while a grab waits: another Python thread keeps running."""
import threading

import zylcam


def test_another_thread_runs_while_grab_waits(rig):
    rig("standard")
    with zylcam.open(0) as cam:
        cam.roi = (1, 1, 64, 64)
        cam.exposure = "20ms"
        ticks = []
        done = threading.Event()

        def count():
            while not done.is_set():
                ticks.append(1)
                done.wait(0.005)

        t = threading.Thread(target=count)
        t.start()
        try:
            cam.grab(15)  # about 0.3 s of waiting for frames
        finally:
            done.set()
            t.join()
        assert len(ticks) >= 10
