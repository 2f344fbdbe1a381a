import pytest
import zylcam

needs_sim = pytest.mark.skipif(not hasattr(zylcam, "sim"), reason="this build runs on the vendor platform")


@pytest.fixture
def rig():
    """A rig builder: rig("rolling", bits=12, ...) lays a fresh simulated rig, wire timing off."""
    if not hasattr(zylcam, "sim"):
        pytest.skip("this build runs on the vendor platform")

    def build(model="standard", **options):
        options.setdefault("wire_timing", False)
        zylcam.sim.rig(model, **options)

    yield build
    zylcam.sim.reset()


@pytest.fixture
def cam(rig):
    rig("standard", instant=True)
    with zylcam.open(0) as c:
        yield c
