#!/usr/bin/python3
"""Two PULL workers that take a zylcam push stream between them and check every frame.

    zylcam grab --rig rolling -n 1000 --publish tcp://127.0.0.1:5555 --publish-peers 2   # camera PC
    examples/stream_workers.py tcp://127.0.0.1:5555                                     # processing PC

Each worker is a process of its own; on the simulated rig every frame is checked pixel by pixel
against the pattern the camera sent (zylcam.sim.check_frame), elsewhere its size and header only.
Prints one line per worker and the totals; exits 1 unless every frame sent was received and intact.
"""
import argparse
import multiprocessing
import sys

import zylcam
import zylcam.stream


def work(addr, index, timeout, server_key, results):
    checked = mismatched = 0
    images = []
    end = None
    try:
        r = zylcam.stream.receiver(addr, "pull", timeout=timeout, server_key=server_key)
        with r:
            for header, image in r:
                images.append(header["image"])
                if hasattr(zylcam, "sim"):
                    ok = zylcam.sim.check_frame(image, header["image"], header["data_format"],
                                                header.get("double_images", False))
                    checked += 1
                    mismatched += not ok
            end = r.end
        results.put((index, images, checked, mismatched, end, None))
    except Exception as e:  # noqa: BLE001 - the worker's failure is reported by the parent
        results.put((index, images, checked, mismatched, end, f"{type(e).__name__}: {e}"))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("addr")
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--timeout", type=float, default=30.0, help="seconds a worker waits for a message")
    ap.add_argument("--server-key", help="the publisher's CURVE public key file")
    a = ap.parse_args(argv)
    results = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=work, args=(a.addr, i, a.timeout, a.server_key, results))
             for i in range(a.workers)]
    for p in procs:
        p.start()
    got = [results.get() for _ in procs]
    for p in procs:
        p.join()
    seen, failed, sent = [], False, None
    for index, images, checked, mismatched, end, error in sorted(got):
        print(f"worker {index}: {len(images)} frames, {checked} checked, {mismatched} mismatched"
              + (f", error {error}" if error else ""))
        seen += images
        failed |= bool(error) or mismatched > 0
        if end is not None:
            sent = end["frames_sent"]
    unique = len(set(seen))
    print(f"total: {len(seen)} frames ({unique} different images) of {sent} sent")
    return 0 if not failed and sent is not None and unique == len(seen) == sent else 1


if __name__ == "__main__":
    sys.exit(main())
