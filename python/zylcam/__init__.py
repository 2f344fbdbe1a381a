"""zylcam: Camera Link cameras on frame grabbers, frames as NumPy arrays.

    with zylcam.open(port=0) as cam:
        cam.exposure = "10ms"          # or 0.010: settings are properties in SI units
        stack = cam.grab(100)          # (100, height, width) uint16
        with cam.acquire(buffers=8) as run:
            for f in run.frames(1000, timeout=5):
                f.number, f.image, f.lost

On the simulated platform, zylcam.sim builds the rig (zylcam.sim.rig("rolling", bits=12)).
"""
import atexit
import builtins
import difflib
import warnings

# Imported here, not on the first frame: a grab then starts at once and Ctrl-C never meets NumPy's
# own start-up.
import numpy  # noqa: F401

from . import _zylcam
from ._zylcam import (Error, OutOfRangeError, Frame, DmaView, Acquisition, serial_port_count,
                      first_intact_image)

__all__ = ["open", "list", "Camera", "Error", "OutOfRangeError", "Frame", "Acquisition", "DmaView",
           "LostFramesWarning", "features", "serial_port_count", "first_intact_image"]

# An open that Ctrl-C left to its thread closes its port when the scan ends; the exit waits for it.
atexit.register(_zylcam._join_opens)

if hasattr(_zylcam, "sim"):
    sim = _zylcam.sim
    __all__.append("sim")

if hasattr(_zylcam, "save_tiff"):
    save_tiff = _zylcam.save_tiff
    __all__.append("save_tiff")
    from ._save import save  # noqa: E402
    __all__.append("save")


class LostFramesWarning(UserWarning):
    """grab() had to skip images the board overwrote before they were copied."""


class Feature:
    """One setting of the camera: name, type, unit (SI), access, summary, and the tool's syntax."""

    def __init__(self, info):
        self.__dict__.update(info)

    def __repr__(self):
        access = "rw" if self.readable and self.writable else "r" if self.readable else "w"
        unit = f" [{self.unit}]" if self.unit else ""
        return f"<zylcam.Feature {self.name}: {self.type}{unit} {access} - {self.summary}>"


features = {info["name"]: Feature(info) for info in _zylcam.features()}


def _python_value(value):
    return tuple(value) if isinstance(value, builtins.list) else value


class Camera:
    """A camera on one serial port, open until close() or the end of its with block.

    One camera may be used from several threads: its calls are serialised. Settings, identity, limits
    and force_trigger() wait for the serial exchange in progress (never for a grab's frames); frame waits
    (grab, next_frame, frames) wait for each other; close() ends a grab or frame wait in progress in
    another thread (which then raises ValueError) and waits for it.
    """

    __slots__ = ("_cam", "_settings", "last_grab")

    def __init__(self, port=0):
        self._cam = _zylcam.Camera(port)
        self._settings = None  # what a grab's records say, kept until the next set()
        self.last_grab = None

    def __setattr__(self, name, value):
        # A misspelt setting would otherwise be kept as an attribute of its own and do nothing.
        if not hasattr(type(self), name):
            close = difflib.get_close_matches(name.lower(), [n for n in dir(type(self)) if not n.startswith("_")], 1)
            hint = f"; did you mean '{close[0]}'?" if close else ""
            raise AttributeError(f"zylcam.Camera has no setting or attribute '{name}'{hint}")
        object.__setattr__(self, name, value)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return f"<zylcam.Camera port={self.port}{' closed' if self.closed else ''}>"

    def close(self):
        """Stops an acquisition that runs on it and closes the port; closing twice does nothing."""
        self._cam.close()

    @property
    def closed(self):
        return self._cam.closed

    @property
    def port(self):
        return self._cam.port

    @property
    def features(self):
        """The feature table: name -> Feature."""
        return features

    @property
    def identity(self):
        """What the camera is: sensor type and kind, grabber variant, camera type, serial number, firmware."""
        return self._cam.identity()

    @property
    def shape(self):
        """(height, width) of the images the camera sends now."""
        width, height, _ = self._cam.geometry()
        return (height, width)

    @property
    def data_format(self):
        """The transfer's data-format word: pixel format | sCMOS line order."""
        return self._cam.geometry()[2]

    def get(self, name):
        return _python_value(self._cam.get(name))

    def get_text(self, name):
        """The value as `zylcam get NAME` prints it."""
        return self._cam.get_text(name)

    def set(self, name, value):
        """Sets a feature from a value in SI units (NumPy scalars too) or the tool's text ("10ms", "1,1,640,480").

        A time as text needs its unit; a number is seconds. A value outside the camera's limits raises
        OutOfRangeError (a zylcam.Error and a ValueError) with the limits; one of a type the feature
        does not take, TypeError.
        """
        self._settings = None
        self._cam.set(name, value)

    @property
    def frame_time(self):
        """Seconds the camera takes for one frame, as the camera reports it (its COC run time)."""
        return self._cam.frame_time()

    @property
    def frame_rate(self):
        """Frames per second the camera's frame time gives (1 / frame_time)."""
        t = self._cam.frame_time()
        return 1.0 / t if t > 0 else float("inf")

    @property
    def bit_depth(self):
        """Bits that carry the pixel values: the sensor's dynamic range, or the link's when narrower (12-bit formats)."""
        return self._cam.bit_depth()

    def force_trigger(self):
        """Triggers one exposure by software (trigger mode "software" or "external", while recording).

        Returns True when the camera took the trigger and started an exposure.
        """
        return self._cam.force_trigger()

    def limits(self, name):
        """min, max, choices, values and a readable text, from the camera's description."""
        return self._cam.limits(name)

    def acquire(self, buffers=8, double=False):
        """An acquisition with that many DMA buffers; its with block runs it and stops it."""
        return _zylcam._acquire(self._cam, buffers, double)

    def grab(self, n=1, *, out=None, buffers=16, timeout=_zylcam._default_timeout, double=False):
        """n frames as one (n, height, width) uint16 stack, its memory set up before the camera is armed.

        out: an existing C-contiguous uint16 array of that shape to fill. timeout: seconds a frame may
        take (default: the camera's frame time and five seconds; None: no limit, Ctrl-C still ends
        the wait). Images the board overwrote before they were copied are made up by later ones, with a
        LostFramesWarning; last_grab tells which: numbers (image numbers), times_us (host time of each
        frame, microseconds since the epoch), lost, short_transfers, and records (one dict a frame, for
        save_tiff's records).
        """
        settings = self._grab_settings()
        stack, numbers, lost, short, times = _zylcam._grab(self._cam, n, out, buffers, timeout, double)
        self.last_grab = {"numbers": numbers, "times_us": times, "lost": lost, "short_transfers": short,
                          "records": [dict(image=int(k), time_us=int(t), double_image=bool(double), **settings)
                                      for k, t in zip(numbers, times)]}
        if lost or short:
            warnings.warn(f"grab({n}): {lost} images lost and {short} short transfers skipped", LostFramesWarning,
                          stacklevel=2)
        return stack


    def record(self, path, n, *, buffers=16, memory=None, compress=None, threads=4, binned=False,
               timeout=_zylcam._default_timeout, double=False):
        """Grabs n frames straight into the file its path's suffix names, as save() writes it, each
        frame with its record (image, time_us, lost, exposure_ns, delay_ns, region, data_format,
        double_image).

        A thread of its own writes the frames in order behind the camera; up to `memory` bytes of
        frames wait for it (default: half the memory available, at most 1 GiB), made before the camera
        is armed. While all of them wait for the disk, the DMA buffers take the frames, and images
        they cannot hold are lost, counted in each record's lost and in the result. compress, threads
        and binned are save()'s, for OME-Zarr. Returns a dict: path, written (frames in the file),
        lost, numbers (the image numbers written), slots (frames memory held).
        """
        from ._save import record
        return record(self, path, n, buffers=buffers, memory=memory, compress=compress, threads=threads,
                      binned=binned, timeout=timeout, double=double)

    def _grab_settings(self):
        # Read once and kept: the camera's settings change only through set().
        if self._settings is None:
            self._settings = {"exposure_ns": round(self.get("exposure") * 1e9),
                              "delay_ns": round(self.get("delay") * 1e9), "region": tuple(self.get("roi")),
                              "data_format": self.data_format}
        return self._settings


def _feature_property(info):
    name = info["name"]

    def getter(self):
        return self.get(name)

    def setter(self, value):
        self.set(name, value)

    unit = f" [{info['unit']}]" if info["unit"] else ""
    return property(getter if info["readable"] else None, setter if info["writable"] else None,
                    doc=f"{info['summary']}{unit}")


for _info in _zylcam.features():
    setattr(Camera, _info["name"], _feature_property(_info))
del _info


def open(port=0):  # noqa: A001 - the natural name, as in zylcam.open(port=0)
    """Opens the camera on serial port `port`; use it in a with block so that it closes on every way out.

    On a port where no camera answers the open takes the baud-rate scan (about 3 s); Ctrl-C ends it at once.
    """
    return Camera(port)


def list():  # noqa: A001 - the tool's word, as in zylcam.list()
    """What answers on every serial port, probed at once as `zylcam list` does (about 3 s with an empty port).

    One dict a port: port, camera (camera_type, serial_number, sensor_type, sensor, grabber; None when
    none answers), error (the error's name, None when a camera answered), baud, and grab (whether the
    port can grab: an even port of a board).
    """
    return _zylcam._list()
