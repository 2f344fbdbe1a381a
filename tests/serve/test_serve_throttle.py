"""A page slower than the camera gets the newest frame each time it asks, frames in between skipped
and none queued, while the grab keeps the camera's rate and loses nothing."""
import time

from conftest import wait_for


def test_a_slow_page_skips_frames_and_the_grab_loses_none(serve, browser):
    server = serve("--rig", "rolling", "--listen", "127.0.0.1:0")  # 100 frames a second
    browser.get(server.url)
    wait_for(browser, "return window.zyl.drawn > 2", what="frames")
    # The page waits 300 ms after drawing a frame before it asks for the next one.
    browser.execute_script("window.zyl.delay = 300; window.zyl.received = []")
    taken0, t0 = server.api("/api/stats")["camera"]["taken"], time.time()
    time.sleep(3)
    received = browser.execute_script("return window.zyl.received")
    stats = server.api("/api/stats")
    rate = (stats["camera"]["taken"] - taken0) / (time.time() - t0)  # the grab's frames a second
    assert 5 <= len(received) <= 12, received
    numbers = [n for n, _ in received]
    # Each frame sent was the newest the grab had (image numbers count from 1, nothing was lost),
    # and between two of them came all the frames of the 300 ms the page waited, never seen.
    for number, taken in received:
        assert taken - 2 <= number <= taken + 1, received
    gaps = [b - a for a, b in zip(numbers, numbers[1:])]
    assert min(gaps) >= 2 and sum(gaps) / len(gaps) >= 0.3 * rate * 0.8, (gaps, rate)
    assert stats["camera"]["lost"] == 0 and stats["camera"]["short"] == 0
    assert rate > 20
