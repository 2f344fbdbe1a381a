"""Publishing from Python: zylcam.stream.publish() on the simulated rig, received by a PULL worker
that checks every frame against the camera's pattern."""
import threading

import zylcam
import zylcam.stream


def test_python_publishes_the_same_stream_the_tool_does(endpoint):
    zylcam.sim.rig("standard", instant=True, wire_timing=False)
    try:
        got = []
        r = zylcam.stream.receiver(endpoint, timeout=20)

        def receive():
            got.extend((h, zylcam.sim.check_frame(img, h["image"], h["data_format"])) for h, img in r)

        t = threading.Thread(target=receive)
        t.start()
        with zylcam.open(0) as cam:
            cam.roi = (1, 1, 64, 32)
            sent = zylcam.stream.publish(cam, endpoint, 10, peers=1)
        t.join()
        r.close()
    finally:
        zylcam.sim.reset()
    assert sent == 10
    assert [h["image"] for h, _ in got] == list(range(1, 11))
    assert all(ok for _, ok in got)
    assert got[0][0]["shape"] == (32, 64) and got[0][0]["model"].startswith("camera 0x")
    assert r.start["frames"] == 10 and r.end["frames_sent"] == 10 and r.end["reason"] == "complete"
