"""Ctrl-C during a grab: KeyboardInterrupt soon, with recording off, acquisition stopped, buffers
freed and the port closed. The latency figure is measured in bench/python_host.py, not here."""
import os
import signal
import subprocess
import sys
import time

import pytest
import zylcam

CHILD = r"""
import sys, zylcam
zylcam.sim.rig("standard", wire_timing=False)
s = zylcam.sim
try:
    with zylcam.open(0) as cam:
        cam.roi = (1, 1, 64, 64)
        cam.exposure = "10ms"
        print("grabbing", flush=True)
        cam.grab(1000)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", s.acquiring(0), s.dma_memories(), s.grabber_open(0), s.camera_recording(0),
          s.port_open(0), flush=True)
"""


@pytest.mark.skipif(not hasattr(zylcam, "sim"), reason="this build runs on the vendor platform")
def test_ctrl_c_during_grab_raises_keyboard_interrupt_with_everything_cleaned_up():
    child = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=os.environ)
    assert child.stdout.readline() == "grabbing\n"
    time.sleep(0.5)
    child.send_signal(signal.SIGINT)
    line = child.stdout.readline()
    status = child.wait(timeout=30)
    errors = child.stderr.read()
    assert line == "interrupted False 0 False False False\n", errors
    assert status == 0, errors


OPEN_CHILD = r"""
import sys, zylcam
zylcam.sim.rig("standard", wire_timing=False)  # a camera on port 0; port 2 is empty
print("opening", flush=True)
try:
    zylcam.open(2)
    print("opened", flush=True)
except KeyboardInterrupt:
    # The scan of the empty port goes on without the caller, which is free at once.
    print("interrupted, scan still running:", zylcam.sim.port_open(2), flush=True)
try:
    zylcam.open(2)  # waits for the scan left behind, then finds no camera either
except zylcam.Error as e:
    print("then", e.name, flush=True)
with zylcam.open(0) as cam:
    print("camera 0", cam.grab(1).shape, flush=True)
"""


@pytest.mark.skipif(not hasattr(zylcam, "sim"), reason="this build runs on the vendor platform")
def test_ctrl_c_during_open_on_an_empty_port_raises_before_the_scan_ends():
    child = subprocess.Popen([sys.executable, "-c", OPEN_CHILD], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=os.environ)
    assert child.stdout.readline() == "opening\n"
    time.sleep(0.3)  # well inside the scan, which takes seconds
    child.send_signal(signal.SIGINT)
    out = child.stdout.read()
    status = child.wait(timeout=30)
    errors = child.stderr.read()
    assert out == ("interrupted, scan still running: True\n"
                   "then ZYL_ERROR_NO_CAMERA\n"
                   "camera 0 (1, 1200, 1600)\n"), errors
    assert status == 0, errors
