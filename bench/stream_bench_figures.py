#!/usr/bin/python3
"""The stream's figures on loopback: full 2560 x 2160 frames from the rolling-shutter camera pushed to
two PULL workers that check every frame, at the camera's 100 fps and in instant mode (the headroom).

    PYTHONPATH=build/x64/python bench/stream_bench_figures.py build/x64/zylcam --frames 100000
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))
import stream_workers  # noqa: E402


def run(tool, frames, port, instant, memory):
    addr = f"tcp://127.0.0.1:{port}"
    cmd = [tool, "grab", "--rig", "rolling", "-n", str(frames), "--publish", addr, "--publish-peers", "2",
           "--memory", memory] + (["--instant"] if instant else [])
    env = dict(os.environ, ZYLSIM_STATE="off")
    begin = time.monotonic()
    # The tool's output goes to files while the workers run: a pipe no one reads fills with the progress
    # lines of a long run (64 KiB after some twelve minutes) and then holds the tool at its next line.
    with tempfile.TemporaryFile("w+") as out_file, tempfile.TemporaryFile("w+") as err_file:
        tool_run = subprocess.Popen(cmd, stdout=out_file, stderr=err_file, text=True, env=env)
        status = stream_workers.main([addr, "--timeout", "60"])
        tool_run.wait()
        out_file.seek(0), err_file.seek(0)
        out, err = out_file.read(), err_file.read()
    took = time.monotonic() - begin
    print(f"--- {'instant' if instant else 'camera rate'}: {frames} frames, workers exit {status}, tool exit "
          f"{tool_run.returncode}, {took:.1f} s")
    for line in out.splitlines():
        if re.match(r"(grabbed|  lost|  writer|  frame memory|  published)", line):
            print(line)
    if tool_run.returncode:
        print(err[-2000:])
    return status == 0 and tool_run.returncode == 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("--frames", type=int, default=100000)
    ap.add_argument("--instant-frames", type=int, default=5000)
    ap.add_argument("--port", type=int, default=5650)
    ap.add_argument("--memory", default="4G")
    ap.add_argument("--skip-rate", action="store_true")
    a = ap.parse_args()
    ok = True
    if not a.skip_rate:
        ok &= run(a.tool, a.frames, a.port, False, a.memory)
    ok &= run(a.tool, a.instant_frames, a.port + 1, True, a.memory)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
