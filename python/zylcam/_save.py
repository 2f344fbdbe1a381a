"""zylcam.save: a stack of frames into the file its name asks for."""
import os

import numpy as np

from . import _zylcam

# Suffix, longest first: ".ome.tif" before ".tif".
_FORMATS = ((".ome.zarr", "ome-zarr"), (".ome.tiff", "ome-tiff"), (".ome.tif", "ome-tiff"), (".tiff", "tiff"),
            (".tif", "tiff"))


def _format_of(path):
    name = path.lower().rstrip("/")
    for suffix, kind in _FORMATS:
        if name.endswith(suffix):
            return kind
    raise ValueError(f"save: {path!r} names no format; end it in .tif (plain TIFF), .ome.tif (OME-TIFF) "
                     "or .ome.zarr (OME-Zarr)")


def _camera_info(camera):
    if camera is None:
        return {}
    if isinstance(camera, dict):
        return dict(camera)
    # A zylcam.Camera: what it says about itself.
    identity = camera.identity
    return {"model": f"{identity['sensor']} camera type 0x{identity['camera_type']:04x}",
            "serial_number": str(identity["serial_number"]), "data_format": camera.data_format}


def save(path, stack, records=None, *, camera=None, compress=None, threads=4, binned=False):
    """Writes a uint16 stack (N, H, W), or one frame (H, W), in the format its path's suffix names.

    .tif / .tiff: the plain multi-page TIFF of save_tiff (a JSON record in every page);
    .ome.tif / .ome.tiff: OME-TIFF, OME-XML with a Plane per frame (DeltaT, ExposureTime) and every
    record as a MapAnnotation; .ome.zarr: an OME-Zarr store (NGFF 0.4, Zarr v2), the records in its
    attributes. path: a str or any path-like. records: one dict per frame (image, time_us,
    exposure_ns, delay_ns, region, data_format, double_image, lost). camera: a zylcam.Camera or a dict
    (model, serial_number, name, data_format) for the OME metadata. compress (OME-Zarr): "lz4"
    (the default), "lz4:LEVEL", "zstd", "zstd:LEVEL" or "none", bit-shuffled unless ",shuffle" or
    ",noshuffle" follows; threads: compression
    threads; binned: a second, 2 x 2-binned level for viewers. Returns the count of frames written.
    """
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    kind = _format_of(path)
    stack = np.asarray(stack)
    if stack.dtype != np.uint16 or stack.ndim not in (2, 3):
        raise ValueError("save: the stack must be a uint16 array of shape (N, H, W) or (H, W)")
    if kind == "tiff":
        if camera is not None or compress is not None or binned:
            raise ValueError("save: a plain TIFF takes no camera, compress or binned")
        return _zylcam.save_tiff(path, stack, records)
    stack = np.ascontiguousarray(stack.reshape((1,) + stack.shape) if stack.ndim == 2 else stack)
    info = _camera_info(camera)
    if kind == "ome-tiff":
        if compress is not None or binned:
            raise ValueError("save: an OME-TIFF takes no compress or binned (they are OME-Zarr's)")
        return _zylcam._save_ome_tiff(path, stack, records, info)
    if not _zylcam.zarr_available:
        raise RuntimeError("save: this zylcam was built without OME-Zarr (it needs libblosc-dev)")
    return _zylcam._save_ome_zarr(path, stack, records, info, compress or "", int(threads), bool(binned))
