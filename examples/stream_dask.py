#!/usr/bin/python3
"""Frames of a zylcam stream handed to Dask's distributed scheduler for per-frame work.

    zylcam grab --rig rolling -n 1000 --publish tcp://127.0.0.1:5555 --publish-peers 1   # camera PC
    examples/stream_dask.py tcp://127.0.0.1:5555 results.csv                             # processing PC

One PULL receiver feeds a local cluster (distributed.LocalCluster; give --scheduler ADDR for one of
your own). Each frame becomes a task that measures it: mean, standard deviation, minimum, maximum and
the intensity-weighted centroid. The results are written, one line a frame in image order, to a CSV
file. At most --in-flight frames wait for the cluster, so a slow cluster holds the stream back (push)
rather than filling this process's memory.
"""
import argparse
import csv
import sys

import numpy
from distributed import Client, LocalCluster, wait

import zylcam.stream


def measure(image, number):
    """The per-frame work: runs on a Dask worker."""
    pixels = image.astype(numpy.float64)
    total = pixels.sum()
    ys, xs = numpy.indices(pixels.shape)
    cy, cx = ((ys * pixels).sum() / total, (xs * pixels).sum() / total) if total else (0.0, 0.0)
    return {"image": number, "mean": pixels.mean(), "std": pixels.std(), "min": int(image.min()),
            "max": int(image.max()), "centroid_y": cy, "centroid_x": cx}


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("addr")
    ap.add_argument("out", help="the CSV file of results")
    ap.add_argument("--scheduler", help="a Dask scheduler's address (default: a local cluster)")
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--in-flight", type=int, default=8)
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--server-key", help="the publisher's CURVE public key file")
    a = ap.parse_args(argv)
    cluster = None if a.scheduler else LocalCluster(n_workers=a.workers, threads_per_worker=1, processes=True,
                                                     dashboard_address=None)
    with Client(a.scheduler or cluster) as client:
        pending, results = [], []
        with zylcam.stream.receiver(a.addr, timeout=a.timeout, server_key=a.server_key) as r:
            for header, image in r:
                pending.append(client.submit(measure, image.copy(), header["image"], pure=False))
                if len(pending) >= a.in_flight:
                    done, rest = wait(pending, return_when="FIRST_COMPLETED")
                    results += client.gather(list(done))
                    pending = list(rest)
            results += client.gather(pending)
            end = r.end
    if cluster:
        cluster.close()
    results.sort(key=lambda row: row["image"])
    with open(a.out, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(measure(numpy.ones((1, 1), numpy.uint16), 0)))
        w.writeheader()
        w.writerows(results)
    sent = end["frames_sent"] if end else None
    print(f"{len(results)} frames measured of {sent} sent; results in {a.out}")
    return 0 if sent == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
