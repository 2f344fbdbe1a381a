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


def grab(*args):
    """zylcam grab with `args`, started; communicate() for its output."""
    return subprocess.Popen([TOOL, "grab", *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=dict(os.environ, ZYLSIM_STATE="off"))


def run(*args, timeout=60):
    p = grab(*args)
    out, err = p.communicate(timeout=timeout)
    return p.returncode, out, err
