"""zylcam.stream's receiver against messages made by hand: it refuses what is malformed, oversized or
of another version, with a clear error, and takes the rest."""
import json

import numpy
import pytest
import zmq

import zylcam.stream


def header(**fields):
    h = {"zylcam_stream": 1, "type": "frame", "seq": 0, "image": 1, "time_us": 0, "lost": 0, "bytes": 8,
         "shape": [2, 2], "dtype": "uint16", "codec": "none"}
    h.update(fields)
    return json.dumps({k: v for k, v in h.items() if v is not None}).encode()


PIXELS = numpy.arange(4, dtype="<u2").tobytes()

CASES = [
    ("wrong version", [header(zylcam_stream=2), PIXELS], "stream format version 2; this receiver reads version 1"),
    ("not json", [b"\x00garbage", PIXELS], "malformed stream header: expected '{'"),
    ("one part", [header()], "stream frame message of 1 parts; version 1 has 2: header and pixels"),
    ("three parts", [header(), PIXELS, b""], "stream frame message of 3 parts; version 1 has 2: header and pixels"),
    ("short pixels", [header(), PIXELS[:6]], "stream frame 1: its pixels are 6 bytes; its header says 8"),
    ("bytes and shape disagree", [header(bytes=6), PIXELS[:6]],
     "stream frame message: \"bytes\" is 6; raw pixels of shape 2 x 2 are 8"),
    ("oversized", [header(shape=[4096, 4097], bytes=4096 * 4097 * 2), b""],
     "stream frame of 4096 x 4097: larger than this receiver's max_bytes (33554448)"),
    ("not blosc", [header(codec="blosc-lz4", bytes=20), b"\x00" * 20], "stream frame 1: blosc holds 0 bytes in 0; a "
     "2 x 2 frame is 8 bytes in 20"),
    ("header too long", [b" " * 16385, PIXELS], "stream header of 16385 bytes: the limit is 16384"),
    ("end with pixels", [b'{"zylcam_stream":1,"type":"end","frames_sent":0,"lost":0}', PIXELS],
     "stream end message of 2 parts; version 1 has 1"),
]


@pytest.fixture
def pusher():
    s = zmq.Context.instance().socket(zmq.PUSH)
    port = s.bind_to_random_port("tcp://127.0.0.1")
    yield s, f"tcp://127.0.0.1:{port}"
    s.close(0)


@pytest.mark.parametrize("name,parts,error", CASES, ids=[c[0] for c in CASES])
def test_refuses_a_bad_message_with_a_clear_error(pusher, name, parts, error):
    s, addr = pusher
    with zylcam.stream.receiver(addr, timeout=5) as r:
        s.send_multipart(parts)
        with pytest.raises(zylcam.stream.StreamError) as e:
            r.message()
    assert str(e.value) == error
    assert isinstance(e.value, ValueError)


def test_takes_a_good_frame_after_refusing_a_bad_one(pusher):
    s, addr = pusher
    with zylcam.stream.receiver(addr, timeout=5) as r:
        s.send_multipart([header(zylcam_stream=2), PIXELS])
        with pytest.raises(zylcam.stream.StreamError):
            r.message()
        s.send_multipart([header(), PIXELS])
        h, image = r.message()
    assert h["image"] == 1 and image.tolist() == [[0, 1], [2, 3]]


def test_a_message_over_max_bytes_never_reaches_the_receiver(pusher):
    s, addr = pusher
    with zylcam.stream.receiver(addr, timeout=0.5, max_bytes=20000) as r:
        s.send_multipart([header(shape=[100, 101], bytes=20200), b"\x00" * 20200])
        with pytest.raises(TimeoutError):
            r.message()
