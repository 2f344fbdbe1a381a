"""Figures of zylcam serve in headless chromium (not a test; run by hand after a build, the browser
packages installed):
    ZYLCAM_TOOL=build/x64/zylcam /usr/bin/python3 tests/serve/bench_serve.py [SECONDS]
The rolling-shutter camera (2560 x 2160, 100 frames a second): frames displayed a second,
frame-to-screen latency (from the grab thread seeing the frame to the page having drawn it, both on
this machine's clock), the server's CPU time per frame sent (binning and sending, on the web
threads) and the whole process's, for the 2 x 2 overview and for full resolution."""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conftest  # noqa: E402
from conftest import Server, Service, webdriver, wait_for  # noqa: E402


def process_cpu_s(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(seconds, overview, rig="rolling", record=0):
    folder = tempfile.mkdtemp(prefix="zylcam-bench-")
    server = Server("--rig", rig, "--listen", "127.0.0.1:0", "--record-dir", folder)
    opts = webdriver.ChromeOptions()
    profile = "/tmp/zylcam-bench-%d" % os.getpid()
    for a in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, "--window-size=1600,1000"):
        opts.add_argument(a)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(conftest.CHROMEDRIVER), options=opts)
    try:
        driver.get(server.url)
        driver.execute_script("document.getElementById('bin').value = arguments[0]", overview)
        wait_for(driver, "return window.zyl.drawn > 10", what="frames")
        time.sleep(2)
        if record:
            driver.execute_script("window.zyl.sendRaw('op=record&name=bench&frames=%d')" % record)
        driver.execute_script("window.zyl.latencies = []")
        d0 = driver.execute_script("return window.zyl.drawn")
        s0, c0, t0 = server.api("/api/stats"), process_cpu_s(server.proc.pid), time.time()
        time.sleep(seconds)
        d1 = driver.execute_script("return window.zyl.drawn")
        s1, c1, t1 = server.api("/api/stats"), process_cpu_s(server.proc.pid), time.time()
        lat = sorted(driver.execute_script("return window.zyl.latencies"))
        summary = ""
        if record:
            summary = wait_for(driver, "const r = window.zyl.recording; return r && r.summary", timeout=120)
        sent = s1["frames_sent"] - s0["frames_sent"]
        web_ms = (s1["cpu_ms_per_frame_sent"] * s1["frames_sent"] - s0["cpu_ms_per_frame_sent"] * s0["frames_sent"]) / max(sent, 1)
        return {
            "overview": overview, "camera_fps": (s1["camera"]["taken"] - s0["camera"]["taken"]) / (t1 - t0),
            "display_fps": (d1 - d0) / (t1 - t0), "p50_ms": lat[len(lat) // 2], "p95_ms": lat[int(len(lat) * 0.95)],
            "web_cpu_ms_per_frame": web_ms, "process_cpu_ms_per_frame": 1000 * (c1 - c0) / max(sent, 1),
            "lost": s1["camera"]["lost"], "MB_per_s": (s1["bytes_sent"] - s0["bytes_sent"]) / (t1 - t0) / 1e6,
            "recording": summary,
        }
    finally:
        driver.quit()
        server.stop()
        shutil.rmtree(folder, ignore_errors=True)


def show(r):
    print("overview %sx%s: camera %.1f fps, displayed %.1f fps, latency p50 %.0f ms p95 %.0f ms, "
          "web threads %.2f ms CPU a frame sent, whole process %.1f ms CPU a frame sent (grab and the "
          "simulated camera included), %.0f MB/s to the page, lost %d%s" % (
              r["overview"], r["overview"], r["camera_fps"], r["display_fps"], r["p50_ms"], r["p95_ms"],
              r["web_cpu_ms_per_frame"], r["process_cpu_ms_per_frame"], r["MB_per_s"], r["lost"],
              "; recording " + r["recording"] if r["recording"] else ""))


if __name__ == "__main__":
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    # While viewing, a recording of 90 frames of the rolling-shutter camera (what frame memory
    # holds beside the disk) and one of 500 frames of the standard camera (10 s at 50 fps).
    show(run(seconds, "2", "rolling", 90))
    show(run(seconds, "2", "standard", 500))
    for overview in ("2", "1"):
        show(run(seconds, overview))
