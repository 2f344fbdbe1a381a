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
