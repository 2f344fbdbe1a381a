"""zylcam.save: a stack of frames into the file its name asks for."""
import os

import numpy as np

from . import _zylcam

# Suffix, longest first: ".ome.tif" before ".tif".
_FORMATS = ((".ome.zarr", "ome-zarr"), (".ome.tiff", "ome-tiff"), (".ome.tif", "ome-tiff"), (".tiff", "tiff"),
            (".tif", "tiff"))


def _format_of(path, call="save"):
    name = path.lower().rstrip("/")
    for suffix, kind in _FORMATS:
        if name.endswith(suffix):
            return kind
    raise ValueError(f"{call}: {path!r} names no format; end it in .tif (plain TIFF), .ome.tif (OME-TIFF) "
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


def _memory_default():
    # Half of MemAvailable, at most 1 GiB (256 MiB in a 32-bit interpreter), as the live view's recorder.
    cap = (256 << 20) if np.dtype(np.intp).itemsize == 4 else (1 << 30)
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return min(cap, int(line.split()[1]) * 1024 // 2)
    except OSError:
        pass
    return cap // 4


def record(camera, path, n, *, buffers, memory, compress, threads, binned, timeout, double):
    """Camera.record: the acquisition on this thread, the file's writing on a thread of its own."""
    import queue
    import threading

    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    kind = _format_of(path, "record")
    if not hasattr(_zylcam, "_FileWriter"):
        raise RuntimeError("record: this zylcam was built without image files (it needs libtiff-dev)")
    if isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 1:
        raise ValueError(f"record: n is a count of frames, 1 or more, not {n!r}")
    n = int(n)
    if kind != "ome-zarr" and (compress is not None or binned):
        raise ValueError("record: compress and binned are OME-Zarr's; name the file .ome.zarr")
    if kind == "ome-zarr" and not _zylcam.zarr_available:
        raise RuntimeError("record: this zylcam was built without OME-Zarr (it needs libblosc-dev)")
    settings = camera._grab_settings()
    info = _camera_info(camera)
    run = camera.acquire(buffers, double)
    height, width = run.shape
    frame_bytes = height * width * 2
    budget = _memory_default() if memory is None else int(memory)
    count = max(2, min(n, budget // frame_bytes))
    # Frame memory is made before the camera is armed, and the file before the first frame.
    free = queue.SimpleQueue()
    for _ in range(count):
        slot = np.empty((height, width), np.uint16)
        slot.fill(0)  # touched now, so that no frame meets fresh pages
        free.put(slot)
    writer = _zylcam._FileWriter(kind, path, width, height, info, compress or "", int(threads), bool(binned), n)
    waiting = queue.SimpleQueue()
    failure = []

    def write():
        while True:
            item = waiting.get()
            if item is None:
                return
            if not failure:
                try:
                    writer.add(*item)
                except BaseException as e:  # noqa: BLE001 - raised on the caller's thread
                    failure.append(e)
            free.put(item[0])

    thread = threading.Thread(target=write, name="zylcam record", daemon=True)
    thread.start()
    numbers, lost = [], 0
    try:
        run.start(0)  # until stopped: images lost are made up by later ones, as grab() does
        for _ in range(n):
            if failure:
                break
            image = free.get()  # while every slot waits for the disk, the DMA buffers take the frames
            f = run.next_frame(timeout, out=image)
            record = dict(image=f.number, time_us=f.time_us, lost=f.lost, double_image=bool(double), **settings)
            waiting.put((image, record))
            numbers.append(f.number)
            lost += f.lost
    finally:
        run.stop()
        waiting.put(None)
        thread.join()
        # Whatever ended the loop (Ctrl-C, a time-out), the frames taken are written and the file opens.
        written = writer.finish()
    if failure:
        raise failure[0]
    return {"path": path, "written": written, "lost": lost, "numbers": numbers, "slots": count}
