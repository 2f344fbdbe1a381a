"""What a user reaches for: a software trigger, frame time and rate, bit depth, list(), host times of
frames, docstrings and reprs, and type stubs that agree with the module."""
import ast
import os
import time

import numpy as np
import pytest
import zylcam


def test_force_trigger_says_whether_the_camera_took_it(rig):
    rig("standard", instant=True)
    with zylcam.open(0) as cam:
        cam.roi = (1, 1, 32, 16)
        assert cam.force_trigger() is False  # not recording
        cam.trigger = "software"
        with cam.acquire() as run:
            assert cam.force_trigger() is True
            run.next_frame()
        cam.trigger = "auto"
        with cam.acquire():
            assert cam.force_trigger() is False  # auto trigger runs by itself


def test_frame_time_and_rate_come_from_the_camera(cam):
    cam.delay = "10ms"
    cam.exposure = "50ms"  # longer than any readout: the frame time is delay + exposure
    assert cam.frame_time == pytest.approx(0.060)
    assert cam.frame_rate == pytest.approx(1 / 0.060)


@pytest.mark.parametrize("model, bits, depth", [("standard", None, 14), ("rolling", 16, 16), ("rolling", 12, 12),
                                                ("global", 12, 12)])
def test_bit_depth_is_the_sensors_or_the_links_when_narrower(rig, model, bits, depth):
    rig(model, bits=bits)
    with zylcam.open(0) as cam:
        assert cam.bit_depth == depth


def test_list_probes_every_port_as_the_tool_does(rig):
    rig("rolling")
    ports = zylcam.list()
    assert [p["port"] for p in ports] == [0, 1, 2, 3]
    assert ports[0] == {"port": 0, "error": None, "baud": 115200, "grab": True,
                        "camera": {"camera_type": 0x1300, "serial_number": ports[0]["camera"]["serial_number"],
                                   "sensor_type": 0x2000, "sensor": "rolling-shutter sCMOS",
                                   "grabber": "CZyl_me4_lumo"}}
    assert [(p["camera"], p["error"], p["grab"]) for p in ports[1:]] == [(None, "ZYL_ERROR_NO_CAMERA", False)] * 3
    assert not any(zylcam.sim.port_open(p) for p in range(4))


def test_frames_and_grabs_carry_host_times_in_microseconds(cam):
    cam.roi = (1, 1, 32, 16)
    before = time.time_ns() // 1000
    with cam.acquire() as run:
        frames = list(run.frames(3))
    cam.grab(4)
    after = time.time_ns() // 1000
    times = [f.time_us for f in frames] + list(cam.last_grab["times_us"])
    assert before <= times[0] and times[-1] <= after
    assert times[:3] == sorted(times[:3]) and times[3:] == sorted(times[3:])
    assert cam.last_grab["times_us"].dtype == np.int64
    assert [r["time_us"] for r in cam.last_grab["records"]] == times[3:]


def test_frames_acquisitions_and_views_say_what_they_are(cam):
    cam.roi = (1, 1, 32, 16)
    run = cam.acquire(buffers=4)
    assert repr(run) == "<zylcam.Acquisition CZyl_me4_camera 32x16 buffers=4 ready taken=0 lost=0>"
    with run:
        f = run.next_frame()
        assert repr(run) == "<zylcam.Acquisition CZyl_me4_camera 32x16 buffers=4 running taken=1 lost=0>"
        assert repr(f).startswith("<zylcam.Frame number=1 32x16 lost=0 time=") and repr(f).endswith(" s>")
        view = run.dma_view(f)
        assert repr(view) == "<zylcam.DmaView image=1 1024 bytes>"
        with view:
            assert repr(view) == "<zylcam.DmaView image=1 1024 bytes open>"
        assert repr(view) == "<zylcam.DmaView image=1 1024 bytes closed>"
    assert repr(run) == "<zylcam.Acquisition CZyl_me4_camera 32x16 buffers=4 stopped taken=1 lost=0>"


def public(cls):
    return sorted(n for n in dir(cls) if not n.startswith("_"))


@pytest.mark.parametrize("cls", [zylcam.Frame, zylcam.Acquisition, zylcam.DmaView])
def test_the_extensions_classes_and_their_members_have_docstrings(cls):
    assert cls.__doc__
    for name in public(cls):
        assert getattr(cls, name).__doc__, f"{cls.__name__}.{name}"


def stub_tree():
    folder = os.path.dirname(zylcam.__file__)
    assert os.path.isfile(os.path.join(folder, "py.typed"))
    with open(os.path.join(folder, "__init__.pyi"), encoding="utf-8") as f:
        return ast.parse(f.read())


def stub_members(tree):
    out = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            out[node.name] = {n.name if not isinstance(n, ast.AnnAssign) else n.target.id for n in node.body
                              if isinstance(n, (ast.FunctionDef, ast.AnnAssign))}
    return out


def test_the_type_stubs_name_everything_the_package_offers():
    tree = stub_tree()
    top = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))} | {
        n.target.id for n in tree.body if isinstance(n, ast.AnnAssign)}
    assert set(zylcam.__all__) - top == set()
    members = stub_members(tree)
    for cls in (zylcam.Camera, zylcam.Frame, zylcam.Acquisition, zylcam.DmaView):
        assert set(public(cls)) - members[cls.__name__] == set(), cls.__name__
    assert set(zylcam.features) <= members["Camera"]
    if hasattr(zylcam, "sim"):
        assert {n for n in members["_Sim"]} <= set(dir(zylcam.sim))
