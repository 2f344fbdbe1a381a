"""Fixtures of the zylcam serve tests: the tool serving a simulated rig, and Debian's chromium,
headless, driven through chromium-driver by selenium. Without them every test skips and says why."""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import pytest

TOOL = os.environ.get("ZYLCAM_TOOL", "")
PATTERN_VALUE = os.environ.get("ZYL_PATTERN_VALUE", "")
OUT = os.environ.get("ZYL_SERVE_OUT", tempfile.gettempdir())
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    HAVE_SELENIUM = True
except ImportError:
    HAVE_SELENIUM = False


def missing():
    if not HAVE_SELENIUM:
        return "python3-selenium is missing (Debian package python3-selenium)"
    if not os.access(CHROMIUM, os.X_OK):
        return "chromium is missing (Debian package chromium)"
    if not os.access(CHROMEDRIVER, os.X_OK):
        return "chromedriver is missing (Debian package chromium-driver)"
    if not TOOL:
        return "ZYLCAM_TOOL is not set (the tests run under CTest)"
    return None


class Server:
    """The tool's `serve` on a port the system picks; stopped with SIGINT, as Ctrl-C does."""

    def __init__(self, *args):
        env = dict(os.environ, ZYLSIM_STATE="off")
        extra = os.environ.get("ZYL_SERVE_RIG_OPTIONS", "").split()
        self.proc = subprocess.Popen([TOOL, "serve", *args, *extra], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=env)
        self.lines = []
        deadline = time.time() + 30
        self.url = None
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            self.lines.append(line)
            m = re.search(r"at (http://\S+)", line)
            if m:
                self.url = m.group(1)
                break
        if not self.url:
            self.proc.kill()
            raise RuntimeError("serve did not start: " + "".join(self.lines) + self.proc.stderr.read())
        m = re.match(r"http://[^:/]+:(\d+)/(\?token=(\w+))?", self.url)
        self.port = int(m.group(1))
        self.token = m.group(3) or ""
        self.base = "http://127.0.0.1:%d" % self.port

    def api(self, path, token=None):
        tok = self.token if token is None else token
        url = self.base + path + (("&" if "?" in path else "?") + "token=" + tok if tok else "")
        with urllib.request.urlopen(url, timeout=10) as r:
            return json.loads(r.read())

    def status(self, path, headers=None):
        req = urllib.request.Request(self.base + path, headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status
        except urllib.error.HTTPError as e:
            return e.code

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        out, err = self.proc.communicate(timeout=30)
        self.lines.append(out)
        self.stderr = err
        return self.proc.returncode


@pytest.fixture
def serve(request):
    reason = missing()
    if reason:
        pytest.skip(reason)
    servers = []

    def start(*args):
        s = Server(*args)
        servers.append(s)
        return s

    yield start
    for s in servers:
        rc = s.stop()
        assert rc == 0, "serve ended with %d: %s" % (rc, s.stderr)
        assert "stopped:" in "".join(s.lines)


@pytest.fixture
def browser():
    reason = missing()
    if reason:
        pytest.skip(reason)
    profile = tempfile.mkdtemp(prefix="zylcam-chromium-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    for a in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, "--window-size=1280,900"):
        opts.add_argument(a)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")  # chromium refuses to run as root with its sandbox
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=opts)
    driver.set_page_load_timeout(30)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def wait_for(driver, script, timeout=20, what="the page"):
    deadline = time.time() + timeout
    while time.time() < deadline:
        v = driver.execute_script(script)
        if v:
            return v
        time.sleep(0.05)
    raise AssertionError("timed out waiting for %s: %s" % (what, script))


def pattern_values(width, height, image, bits, points):
    out = subprocess.run([PATTERN_VALUE, str(width), str(height), str(int(image)), str(bits)] +
                         ["%d,%d" % p for p in points], check=True, capture_output=True, text=True).stdout
    return [int(v) for v in out.split()]
