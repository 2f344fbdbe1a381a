import itertools
import os
import subprocess

import pytest

TOOL = os.environ.get("ZYLCAM_TOOL", "zylcam")
_ports = itertools.count(5800 + os.getpid() % 1000 * 10)


@pytest.fixture
def endpoint():
    """A loopback endpoint of its own for each test."""
    return f"tcp://127.0.0.1:{next(_ports)}"


_started = []


@pytest.fixture(autouse=True)
def _no_tool_left():
    """A test that fails while its zylcam runs does not leave it running."""
    yield
    while _started:
        p = _started.pop()
        if p.poll() is None:
            p.kill()
            p.wait()


def grab(*args):
    """zylcam grab with `args`, started; communicate() for its output."""
    p = subprocess.Popen([TOOL, "grab", *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, env=dict(os.environ, ZYLSIM_STATE="off"))
    _started.append(p)
    return p


def run(*args, timeout=60):
    p = grab(*args)
    out, err = p.communicate(timeout=timeout)
    return p.returncode, out, err
