"""zylcam.stream: frames to and from other machines over ZeroMQ (format in docs/stream.md).

Receiving, from `zylcam grab --publish tcp://ADDR:PORT` or publish() here:

    for header, image in zylcam.stream.frames("tcp://camera-pc:5555"):      # a PULL worker
        header["image"], image.shape                                         # (height, width) uint16

frames() checks each message (version, header, sizes) and raises StreamError on one it cannot take,
before it allocates anything for it. It ends at the end-of-stream message; receiver() gives the same
with its counters (frames, dropped, the start and end messages).

Publishing from Python: publish(cam, "tcp://127.0.0.1:5555", 1000, mode="push").
"""
import os
import stat

import numpy
import zmq

from . import _zylcam

__all__ = ["frames", "receiver", "Receiver", "StreamError", "publish", "Publisher", "write_keys", "VERSION",
           "DEFAULT_MAX_BYTES"]

VERSION = _zylcam.STREAM_VERSION
# The largest pixel part a receiver takes unless told otherwise: a 4096 x 4096 frame and blosc's overhead.
DEFAULT_MAX_BYTES = 4096 * 4096 * 2 + 16
StreamError = _zylcam.StreamFormatError  # a ValueError: a message the receiver refuses
StreamError.__doc__ = "A stream message that is malformed, oversized or of another version."


def _read_key(path):
    with open(path, "rb") as f:
        key = f.read().strip()
    if len(key) != 40:
        raise ValueError(f"{path}: holds no CURVE key (40 characters of Z85 text)")
    return key


def write_keys(secret_path, public_path):
    """Writes a new CURVE key pair: the secret key (mode 600) for --publish-key, the public one for clients."""
    public, secret = zmq.curve_keypair()
    fd = os.open(secret_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, stat.S_IRUSR | stat.S_IWUSR)
    with os.fdopen(fd, "wb") as f:
        f.write(secret + b"\n")
    with open(public_path, "wb") as f:
        f.write(public + b"\n")
    return public


class Receiver:
    """One PULL (mode "pull") or SUB (mode "sub") socket connected to a stream, and what it has seen.

    server_key: the file of the publisher's CURVE public key (None: no CURVE). client_key: the file of
    this client's CURVE secret key, for a publisher that lets in listed clients only (None: a new key
    pair each time). timeout: seconds to wait for a message (None: no limit); a TimeoutError then.
    max_bytes: the largest pixel part taken; a larger frame is refused, as ZeroMQ drops a larger message.
    """

    def __init__(self, addr, mode="pull", *, server_key=None, client_key=None, timeout=None,
                 max_bytes=DEFAULT_MAX_BYTES, context=None):
        if mode not in ("pull", "sub"):
            raise ValueError(f"mode {mode!r}: pull (a worker of a push stream) or sub (a subscriber of a pub stream)")
        self.addr, self.mode, self.timeout, self.max_bytes = addr, mode, timeout, max_bytes
        self.start = None  # the start-of-stream message's header, once seen
        self.end = None    # the end-of-stream message's header, once seen
        self.frames = 0    # frames taken
        self.dropped = 0   # frames the publisher sent that this subscriber never got (gaps in seq)
        self._next_seq = None
        self._context = context or zmq.Context.instance()
        self._socket = self._context.socket(zmq.PULL if mode == "pull" else zmq.SUB)
        s = self._socket
        # Few messages queued here: a worker that falls behind holds the frames back at the publisher,
        # where frame memory takes them; a subscriber loses them there.
        s.setsockopt(zmq.RCVHWM, 4)
        s.setsockopt(zmq.LINGER, 0)
        s.setsockopt(zmq.MAXMSGSIZE, max(max_bytes, _zylcam.STREAM_HEADER_LIMIT))
        if server_key is not None:
            s.curve_serverkey = _read_key(server_key)
            if client_key is not None:
                secret = _read_key(client_key)
                s.curve_secretkey, s.curve_publickey = secret, zmq.curve_public(secret)
            else:
                s.curve_publickey, s.curve_secretkey = zmq.curve_keypair()
        if mode == "sub":
            s.setsockopt(zmq.SUBSCRIBE, b"")
        s.connect(addr)

    def close(self):
        self._socket.close(0)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _receive(self):
        if self.timeout is not None and not self._socket.poll(int(self.timeout * 1000)):
            raise TimeoutError(f"{self.addr}: no stream message in {self.timeout} s")
        return self._socket.recv_multipart(copy=True)

    def message(self):
        """The next message as (header, image or None); StreamError for one that cannot be taken."""
        parts = self._receive()
        header = _zylcam._stream_header(parts[0])
        kind = header["type"]
        if kind != "frame":
            if len(parts) != 1:
                raise StreamError(f"stream {kind} message of {len(parts)} parts; version {VERSION} has 1")
            if kind == "start":
                self.start = header
            else:
                self.end = header
            return header, None
        if len(parts) != 2:
            raise StreamError(f"stream frame message of {len(parts)} parts; version {VERSION} has 2: header and pixels")
        return header, self._image(header, parts[1])

    def _image(self, header, data):
        height, width = header["shape"]
        raw = height * width * 2
        if raw > self.max_bytes or header["bytes"] > self.max_bytes:
            raise StreamError(f"stream frame of {height} x {width}: larger than this receiver's max_bytes "
                              f"({self.max_bytes})")
        if len(data) != header["bytes"]:
            raise StreamError(f"stream frame {header['image']}: its pixels are {len(data)} bytes; its header says "
                              f"{header['bytes']}")
        if header["codec"] == "none":
            image = numpy.frombuffer(data, dtype="<u2").reshape(height, width)
        else:
            from numcodecs import blosc
            try:
                nbytes, cbytes, _ = blosc.cbuffer_sizes(data)
            except Exception as e:  # noqa: BLE001 - numcodecs says little about a bad buffer
                raise StreamError(f"stream frame {header['image']}: not a blosc buffer ({e})") from None
            if nbytes != raw or cbytes != len(data):
                raise StreamError(f"stream frame {header['image']}: blosc holds {nbytes} bytes in {cbytes}; a "
                                  f"{height} x {width} frame is {raw} bytes in {len(data)}")
            image = numpy.frombuffer(blosc.decompress(data), dtype="<u2").reshape(height, width)
        seq = header["seq"]
        if self._next_seq is not None and seq > self._next_seq and self.mode == "sub":
            self.dropped += seq - self._next_seq
        self._next_seq = seq + 1
        self.frames += 1
        return image

    def __iter__(self):
        """(header, image) for each frame until the end-of-stream message."""
        while True:
            header, image = self.message()
            if image is not None:
                yield header, image
            elif header["type"] == "end":
                if self.mode == "sub" and self._next_seq is not None:
                    self.dropped += max(0, header["frames_sent"] - self._next_seq)
                return


def receiver(addr, mode="pull", **options):
    """A Receiver (see there); iterate it for (header, image), read its counters afterwards."""
    return Receiver(addr, mode, **options)


def frames(addr, mode="pull", **options):
    """Yields (header, image) of each frame of the stream at `addr` until its end; options as Receiver's.

    header: the frame's JSON header as a dict (image, seq, time_us, lost, exposure_ns, region, ...);
    image: a read-only (height, width) uint16 array.
    """
    with Receiver(addr, mode, **options) as r:
        yield from r


class Publisher:
    """A stream bound at `endpoint` ("tcp://ADDR:PORT", bound there only), push or pub.

    compress: None (raw pixels), or "lz4[:LEVEL]" / "zstd[:LEVEL]" with ",shuffle" etc. as the
    OME-Zarr store takes it. key_file: the server's CURVE secret key (mode 600); clients_file: the
    client public keys let in. In push mode send() waits while no worker has room.
    """

    def __init__(self, endpoint, mode="push", *, compress=None, key_file=None, clients_file=None, high_water_mark=0):
        self._p = _zylcam._StreamPublisher(endpoint, mode, compress or "", key_file or "", clients_file or "",
                                            high_water_mark)

    @property
    def endpoint(self):
        return self._p.endpoint

    @property
    def sent(self):
        return self._p.sent

    def peers(self):
        return self._p.peers()

    def wait_for_peers(self, count):
        return self._p.wait_for_peers(count)

    def start(self, cam, frames=0):
        """The start-of-stream message, with the camera's settings."""
        height, width = cam.shape
        ident = cam.identity
        self._p.start({"model": f"camera 0x{ident['camera_type']:04x}, sensor {ident['sensor']}",
                       "serial": str(ident["serial_number"]), "width": width, "height": height,
                       "data_format": cam.data_format, "exposure_ns": round(cam.get("exposure") * 1e9),
                       "delay_ns": round(cam.get("delay") * 1e9), "region": list(cam.get("roi")), "frames": frames})

    def send(self, frame, lost_so_far=0):
        """One zylcam.Frame; True once it is queued."""
        return self._p.send(frame.image, frame.number, frame.time_us, lost_so_far)

    def finish(self, lost=0, short=0, reason="complete", linger=10.0):
        self._p.finish({"lost": lost, "short": short, "reason": reason}, linger)


def publish(cam, endpoint, n, mode="push", *, buffers=16, peers=0, timeout=None, **options):
    """Acquires n frames from `cam` and publishes them at `endpoint`; returns the frames sent.

    peers: workers or subscribers to wait for before the camera starts. Without frame memory of its
    own, a push stream whose workers fall behind makes this loop late, and the board's buffers lose
    images (counted in the end-of-stream message).
    """
    p = Publisher(endpoint, mode, **options)
    p.wait_for_peers(peers)
    p.start(cam, n)
    lost = 0
    reason = "failed"
    try:
        with cam.acquire(buffers=buffers) as run:
            for f in (run.frames(n) if timeout is None else run.frames(n, timeout=timeout)):
                lost += f.lost
                p.send(f, lost)
        reason = "complete"
    except KeyboardInterrupt:
        reason = "interrupted"
        raise
    finally:
        p.finish(lost=lost, reason=reason)
    return p.sent
