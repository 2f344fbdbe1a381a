"""zylcam grab --publish end to end on the simulated rig: workers that check every frame against the
camera's pattern, a worker killed mid-run, a slow subscriber beside a fast one, CURVE."""
import os
import re
import signal
import subprocess
import sys
import threading
import time

import pytest
import zmq

import zylcam
import zylcam.stream
from conftest import grab, run

sys.path.insert(0, os.environ.get("ZYLCAM_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "examples")))
import stream_workers  # noqa: E402


def summary_line(out, start):
    return next(line for line in out.splitlines() if line.startswith(start))


def test_two_pull_workers_share_the_frames_and_verify_every_one(endpoint):
    tool = grab("--instant", "-n", 300, "--publish", endpoint, "--publish-peers", 2)
    assert stream_workers.main([endpoint, "--timeout", "20"]) == 0
    out, err = tool.communicate(timeout=30)
    assert tool.returncode == 0, err
    assert "  lost images 0, transfer-length errors 0" in out
    assert re.search(r"^  published 300 frames \(1\.15 GB\) to tcp://127\.0\.0\.1:\d+, push, 2 workers connected at the end$",
                     out, re.M)


def test_the_frames_carry_the_camera_and_the_blosc_pixels_decode(endpoint):
    tool = grab("--instant", "-n", 5, "--roi", "1,1,64,32", "--publish", endpoint, "--publish-peers", 1,
                "--publish-compress", "zstd:3")
    r = zylcam.stream.receiver(endpoint, timeout=20)
    got = [(h, img.copy()) for h, img in r]
    tool.communicate(timeout=30)
    assert [h["image"] for h, _ in got] == [1, 2, 3, 4, 5]
    h, img = got[0]
    assert (h["codec"], h["shape"], h["region"], h["lost"], h["seq"]) == ("blosc-zstd", (32, 64), (1, 1, 64, 32), 0, 0)
    assert zylcam.sim.check_frame(img, 1, h["data_format"])
    assert r.start["frames"] == 5 and r.start["mode"] == "push"
    assert r.end == {"zylcam_stream": 1, "type": "end", "frames_sent": 5, "lost": 0, "lost_late": 0,
                     "lost_memory_full": 0, "short": 0, "reason": "complete"}


KILLER = """
import os, signal, sys, zylcam.stream
r = zylcam.stream.receiver(sys.argv[1], timeout=20)
for n, _ in enumerate(r, 1):
    if n == 5:
        os.kill(os.getpid(), signal.SIGKILL)
"""


def test_a_killed_worker_fills_frame_memory_and_the_summary_says_so(endpoint):
    # 13 slots of 3.84 MB: the camera's 50 fps fill them within a second of the worker's death.
    tool = grab("-n", 200, "--memory", "48M", "--publish", endpoint, "--publish-peers", 1, "--publish-timeout", 1)
    worker = subprocess.run([sys.executable, "-c", KILLER, endpoint], timeout=30)
    assert worker.returncode == -signal.SIGKILL
    out, err = tool.communicate(timeout=60)
    assert tool.returncode == 1, err
    assert re.search(r"^  frame memory: 13 slots of 3\.84 MB \(49\.9 MB, prepared in .*\), at most 13 frames waiting;",
                     out, re.M), out
    stopped = summary_line(out, "  stopped ")
    assert re.fullmatch(r"  stopped at image \d+: frame memory was full \(13 slots, 49\.9 MB\) and the stream's "
                        r"workers took no frame for 1 s", stopped), stopped
    published = summary_line(out, "  published ")
    assert re.search(r"; 13 frames in memory not sent: no worker took a frame for 1 s after the acquisition ended$",
                     published), published
    assert err.splitlines()[-1] == "zylcam: 13 frames not sent: the stream's workers took nothing for 1 s"


def test_a_slow_worker_fills_frame_memory_and_the_lost_frames_are_put_down_to_it(endpoint):
    tool = grab("-n", 50, "--memory", "48M", "--buffers", 4, "--publish", endpoint, "--publish-peers", 1)
    taken = []
    for h, _ in zylcam.stream.frames(endpoint, timeout=20):
        taken.append(h["image"])
        time.sleep(0.2)
    out, err = tool.communicate(timeout=60)
    assert tool.returncode == 1, err
    assert "  lost images 0" not in out
    lost = next(line for line in out.splitlines() if re.match(r"  lost \d", line))
    assert re.fullmatch(r"  lost \d+ frames because the stream's workers were behind by 13 frames: frame memory was "
                        r"full \(13 slots, 49\.9 MB\); the stream kept .* against the camera's 192 MB/s", lost), lost
    count = int(lost.split()[1])
    assert len(taken) + count == 50 and taken[-1] == 50


def test_a_slow_subscriber_drops_counted_frames_while_a_fast_one_gets_all(endpoint):
    results = {}

    def subscribe(name, pause):
        r = zylcam.stream.receiver(endpoint, "sub", timeout=3)
        images = []
        try:
            for h, _ in r:
                images.append(h["image"])
                time.sleep(pause)
        except TimeoutError:
            pass  # a slow subscriber may lose the end-of-stream message too
        results[name] = (images, r.dropped, r.end)
        r.close()

    threads = [threading.Thread(target=subscribe, args=a) for a in (("fast", 0), ("slow", 0.1))]
    for t in threads:
        t.start()
    code, out, err = run("-n", 60, "--roi", "1,1,800,600", "--publish", endpoint, "--publish-mode", "pub",
                         "--publish-peers", 2)
    for t in threads:
        t.join()
    assert code == 0, err
    fast, fast_dropped, fast_end = results["fast"]
    slow, slow_dropped, _ = results["slow"]
    assert fast == list(range(1, 61)) and fast_dropped == 0 and fast_end["frames_sent"] == 60
    assert 0 < len(slow) < 60
    # What the slow one never saw is counted: the gaps, and the tail once it saw the end-of-stream
    # message (a subscriber that lost that too cannot know the tail).
    tail = 60 - slow[-1] if results["slow"][2] is None else 0
    assert slow_dropped + tail == 60 - len(slow)


def test_curve_a_client_without_the_key_gets_nothing_and_no_key_is_printed(endpoint, tmp_path):
    secret, public = tmp_path / "server.key", tmp_path / "server.pub"
    public_key = zylcam.stream.write_keys(str(secret), str(public)).decode()
    secret_key = secret.read_text().strip()
    plain = zmq.Context.instance().socket(zmq.SUB)
    plain.setsockopt(zmq.SUBSCRIBE, b"")
    plain.connect(endpoint)
    got = []
    keyed = threading.Thread(target=lambda: got.extend(
        h["image"] for h, _ in zylcam.stream.frames(endpoint, "sub", server_key=str(public), timeout=20)))
    keyed.start()
    code, out, err = run("-n", 20, "--roi", "1,1,64,32", "--publish", endpoint, "--publish-mode", "pub",
                         "--publish-key", secret, "--publish-peers", 1)
    keyed.join()
    assert code == 0, err
    assert got == list(range(1, 21))
    assert plain.poll(300) == 0
    plain.close(0)
    assert "(pub: every subscriber, a slow one loses frames, CURVE)" in out
    for text in (out, err):
        assert secret_key not in text and public_key not in text


REFUSALS = [
    (["--publish-mode", "pub"], "zylcam: --publish-mode sets the frame stream; --publish tcp://ADDR:PORT starts it"),
    (["--publish", "tcp://localhost:5555"],
     "zylcam: --publish localhost:5555: localhost is not a numeric IPv4 or [IPv6] address; expected tcp://ADDR:PORT, "
     "such as tcp://127.0.0.1:5555, tcp://0.0.0.0:5555 or tcp://[::1]:5555"),
    (["--publish", "udp://127.0.0.1:5555"],
     "zylcam: --publish udp://127.0.0.1:5555: expected tcp://ADDR:PORT, such as tcp://127.0.0.1:5555, "
     "tcp://0.0.0.0:5555 or tcp://[::1]:5555"),
    (["--publish", "tcp://127.0.0.1:5555", "--publish-mode", "fan"],
     "zylcam: --publish-mode fan: push (lossless, each frame to one worker) or pub (live, every subscriber; a slow one "
     "loses frames)"),
    (["--publish", "tcp://127.0.0.1:5555", "--publish-clients", "c.txt"],
     "zylcam: --publish-clients c.txt lets in listed CURVE clients; it needs the server's secret key "
     "(--publish-key FILE)"),
]


@pytest.mark.parametrize("args,line", REFUSALS)
def test_refuses_a_stream_it_cannot_make_as_asked(args, line):
    code, out, err = run(*args)
    assert code == 2 and err.splitlines()[0] == line, err


def test_refuses_a_secret_key_others_can_read(endpoint, tmp_path):
    secret = tmp_path / "server.key"
    zylcam.stream.write_keys(str(secret), str(tmp_path / "server.pub"))
    os.chmod(secret, 0o644)
    code, out, err = run("-n", 1, "--publish", endpoint, "--publish-key", secret)
    assert code == 2
    assert err.splitlines()[-1] == f"zylcam: {secret}: the secret key file is readable by others; chmod 600 it"


def test_warns_of_an_unauthenticated_stream_beyond_loopback():
    code, out, err = run("--instant", "-n", 2, "--roi", "1,1,8,8", "--publish", "tcp://0.0.0.0:0",
                         "--publish-mode", "pub")
    assert code == 0, err
    assert re.search(r"^zylcam: warning: the stream on tcp://0\.0\.0\.0:\d+ is not authenticated: whoever reaches the address "
                     r"reads the frames; --publish-key FILE gives CURVE$", err, re.M)
