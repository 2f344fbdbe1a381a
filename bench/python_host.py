#!/usr/bin/env python3
"""Figures of the Python module, run by hand (not a test):

    PYTHONPATH=build/x64/python /usr/bin/python3 bench/python_host.py

1. extraction into a reused array from Python (run.frames(n, out=...)) against the same loop in C++;
2. grab(100) at the camera's 100 fps: frames lost;
3. Ctrl-C 0.5 s into grab(1000): time until KeyboardInterrupt reached Python, with everything closed.
"""
import os
import signal
import subprocess
import sys
import time

import numpy as np
import zylcam


def extraction(model, bits, frames=300, rounds=5):
    zylcam.sim.rig(model, bits=bits, wire_timing=False, instant=True)
    with zylcam.open(0) as cam, cam.acquire(buffers=8) as run:
        out = np.empty(run.shape, np.uint16)
        best_py = best_cpp = float("inf")
        for _ in range(rounds):
            t = time.perf_counter()
            for _f in run.frames(frames, out=out):
                pass
            best_py = min(best_py, time.perf_counter() - t)
            t = time.perf_counter()
            zylcam._zylcam._cpp_frames(run, frames, out)
            best_cpp = min(best_cpp, time.perf_counter() - t)
    print(f"extraction {model} {bits}-bit {run.shape[1]}x{run.shape[0]}: Python {best_py / frames * 1e3:.3f} ms/frame, "
          f"C++ {best_cpp / frames * 1e3:.3f} ms/frame, ratio {best_py / best_cpp:.3f}")


def grab_at_100_fps():
    # The rolling-shutter camera runs at 100 frames a second at its full 2560 x 2160.
    zylcam.sim.rig("rolling")
    with zylcam.open(0) as cam:
        for _ in range(3):
            t = time.perf_counter()
            stack = cam.grab(100)
            dt = time.perf_counter() - t
            numbers = cam.last_grab["numbers"]
            rate = (len(numbers) - 1) / (cam.last_grab_times[-1] - cam.last_grab_times[0]) \
                if hasattr(cam, "last_grab_times") else None
            print(f"grab(100) of {stack.shape[2]}x{stack.shape[1]} in {dt:.2f} s with its set-up: lost "
                  f"{cam.last_grab['lost']}, numbers {numbers[0]}..{numbers[-1]} contiguous: "
                  f"{bool((np.diff(numbers) == 1).all())}" + (f", {rate:.1f} fps" if rate else ""))


CHILD = r"""
import time, zylcam
zylcam.sim.rig("standard", wire_timing=False)
s = zylcam.sim
try:
    with zylcam.open(0) as cam:
        cam.exposure = "10ms"
        print("grabbing", flush=True)
        cam.grab(1000)
except KeyboardInterrupt:
    caught = time.monotonic()
    print(caught, s.acquiring(0), s.dma_memories(), s.port_open(0), flush=True)
"""


def ctrl_c_latency(runs=5):
    worst = 0.0
    for _ in range(runs):
        child = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE, text=True, env=os.environ)
        child.stdout.readline()
        time.sleep(0.5)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        caught, acquiring, memories, port_open = child.stdout.readline().split()
        child.wait()
        worst = max(worst, float(caught) - sent)
        assert (acquiring, memories, port_open) == ("False", "0", "False")
    print(f"Ctrl-C into grab(1000): KeyboardInterrupt after at most {worst * 1e3:.1f} ms of {runs} runs, "
          "acquisition stopped, buffers freed, port closed")


if __name__ == "__main__":
    extraction("standard", 16)
    extraction("rolling", 12)
    extraction("global", 12)
    grab_at_100_fps()
    ctrl_c_latency()
