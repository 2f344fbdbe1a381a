"""zylcam: Camera Link cameras on frame grabbers, frames as NumPy arrays.

    with zylcam.open(port=0) as cam:
        cam.exposure = "10ms"          # or 0.010: settings are properties in SI units
        stack = cam.grab(100)          # (100, height, width) uint16
        with cam.acquire(buffers=8) as run:
            for f in run.frames(1000, timeout=5):
                f.number, f.image, f.lost

On the simulated platform, zylcam.sim builds the rig (zylcam.sim.rig("rolling", bits=12)).
"""
import warnings

# Imported here, not on the first frame: a grab then starts at once and Ctrl-C never meets NumPy's
# own start-up.
import numpy  # noqa: F401

from . import _zylcam
from ._zylcam import Error, Frame, DmaView, Acquisition, serial_port_count, first_intact_image

__all__ = ["open", "Camera", "Error", "Frame", "Acquisition", "DmaView", "LostFramesWarning", "features",
           "serial_port_count", "first_intact_image"]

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
    return tuple(value) if isinstance(value, list) else value


class Camera:
    """A camera on one serial port, open until close() or the end of its with block."""

    def __init__(self, port=0):
        self._cam = _zylcam.Camera(port)
        self.last_grab = None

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
        """Sets a feature from a value in SI units or the tool's text ("10ms", "1,1,640,480")."""
        self._cam.set(name, list(value) if isinstance(value, tuple) else value)

    def limits(self, name):
        """min, max, choices, values and a readable text, from the camera's description."""
        return self._cam.limits(name)

    def acquire(self, buffers=8, double=False):
        """An acquisition with that many DMA buffers; its with block runs it and stops it."""
        return _zylcam._acquire(self._cam, buffers, double)

    def grab(self, n=1, *, out=None, buffers=16, timeout=None, double=False):
        """n frames as one (n, height, width) uint16 stack, its memory set up before the camera is armed.

        out: an existing C-contiguous uint16 array of that shape to fill. timeout: seconds a frame may
        take (default: the camera's frame time and five seconds). Images the board overwrote before
        they were copied are made up by later ones, with a LostFramesWarning; last_grab tells which.
        """
        stack, numbers, lost, short = _zylcam._grab(self._cam, n, out, buffers, timeout, double)
        self.last_grab = {"numbers": numbers, "lost": lost, "short_transfers": short}
        if lost or short:
            warnings.warn(f"grab({n}): {lost} images lost and {short} short transfers skipped", LostFramesWarning,
                          stacklevel=2)
        return stack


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
    """Opens the camera on serial port `port`; use it in a with block so that it closes on every way out."""
    return Camera(port)
