"""The live page in headless chromium: the simulated camera's image, the raw value under the cursor,
exposure and region set from the page, and a screenshot."""
import os
import time

from conftest import OUT, ActionChains, By, pattern_values, wait_for

# Points of the standard camera's 1600 x 1200 image: corners with their markers, the middle.
POINTS = [(10, 10), (1590, 12), (5, 1190), (1595, 1195), (800, 600), (333, 777)]


def move_to_image_point(driver, x, y):
    """Moves the mouse over image pixel (x, y), or the nearest a whole screen pixel reaches when the
    view is scaled down, and returns the readout it brings: the point and its value."""
    canvas = driver.find_element(By.ID, "image")
    c = driver.execute_script("return window.zyl.toClient(arguments[0] + 0.5, arguments[1] + 0.5)", x, y)
    rect = driver.execute_script("const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height]", canvas)
    # ActionChains offsets are from the element's centre.
    ActionChains(driver).move_to_element_with_offset(canvas, int(round(c["x"] - rect[0] - rect[2] / 2)),
                                                     int(round(c["y"] - rect[1] - rect[3] / 2))).perform()
    c = wait_for(driver, "const c = window.zyl.cursor, w = window.zyl.wanted; "
                 "return c && w && c.x === w.x && c.y === w.y ? c : null", what="the value under the cursor")
    assert abs(c["x"] - x) <= 2 and abs(c["y"] - y) <= 2, (x, y, c)
    return c


def open_page(browser, server):
    browser.get(server.url)
    wait_for(browser, "return window.zyl.drawn > 3", what="frames on the screen")


def test_page_shows_the_pattern_and_the_raw_value_under_the_cursor(serve, browser):
    server = serve("--rig", "standard", "--listen", "127.0.0.1:0")
    open_page(browser, server)
    assert browser.find_element(By.ID, "camera-name").text == "port 0: 0x0400 (standard)"
    assert browser.find_element(By.ID, "size").text == "1600 × 1200"
    # The overview is binned 2 x 2: the values come from the server's full-resolution frame.
    for (x, y) in POINTS:
        c = move_to_image_point(browser, x, y)
        assert c["source"] == "server"
        assert [c["value"]] == pattern_values(1600, 1200, c["image"], 0, [(c["x"], c["y"])]), c
    # Zoomed to one camera pixel per screen pixel the page reads them from its own unbinned crop.
    browser.find_element(By.ID, "one").click()
    wait_for(browser, "const f = window.zyl.frame; return f && f.bin === 1 && f.w < 1600", what="a full-resolution crop")
    f = browser.execute_script("const f = window.zyl.frame; return {x: f.x, y: f.y, w: f.w, h: f.h}")
    x, y = f["x"] + f["w"] // 2, f["y"] + f["h"] // 3
    c = move_to_image_point(browser, x, y)
    assert c["source"] == "crop"
    assert [c["value"]] == pattern_values(1600, 1200, c["image"], 0, [(c["x"], c["y"])]), c
    stats = server.api("/api/stats")
    assert stats["camera"]["lost"] == 0 and stats["frames_sent"] > 3


def test_exposure_set_in_the_page_reaches_the_camera(serve, browser):
    server = serve("--rig", "standard", "--listen", "127.0.0.1:0")
    open_page(browser, server)
    assert server.api("/api/get?name=exposure") == {"ok": True, "value": "10 ms"}
    box = browser.find_element(By.ID, "exposure")
    box.clear()
    box.send_keys("25ms")
    browser.find_element(By.ID, "exposure-set").click()
    wait_for(browser, "return document.getElementById('message').textContent.startsWith('exposure: 25 ms')",
             what="the page's confirmation")
    assert server.api("/api/get?name=exposure") == {"ok": True, "value": "25 ms"}
    # Refusals come back as the tool's texts, and the camera keeps what it had: a value that is no
    # time (nothing is stopped for it), and one the camera refuses (after the stop, and started again).
    for value, refusal in [
            ("2h", "set exposure 2h: expected a time such as 10ms, 2.5ms, 500us or 1s"),
            ("4000s", "exposure 4000 s: ZYL_SetDelayExposure: ZYL_ERROR_FIRMWARE_OUT_OF_RANGE (0x80002002): the "
                      "camera refused a value outside its limits (exposure from 1 us to 3600 s)")]:
        browser.execute_script("document.getElementById('message').textContent = ''")
        box.clear()
        box.send_keys(value)
        browser.find_element(By.ID, "exposure-set").click()
        text = wait_for(browser, "const m = document.getElementById('message'); "
                        "return m.className.includes('error') ? m.textContent : null", what="the refusal")
        assert text.split(" (restarted")[0] == refusal
        assert server.api("/api/get?name=exposure") == {"ok": True, "value": "25 ms"}
    drawn = browser.execute_script("return window.zyl.drawn")
    wait_for(browser, "return window.zyl.drawn > %d" % (drawn + 10), what="frames after the refusal")


def test_the_form_sets_the_other_features(serve, browser):
    server = serve("--rig", "rolling", "--listen", "127.0.0.1:0")
    open_page(browser, server)
    choices = browser.execute_script(
        "return [...document.getElementById('feature-trigger').options].map(o => o.value)")
    assert choices == ["auto", "software", "external", "external-exposure"]
    for value in ["software", "auto"]:
        browser.execute_script("const s = document.getElementById('feature-trigger'); s.value = arguments[0]; "
                               "document.getElementById('message').textContent = ''; "
                               "s.parentElement.querySelector('button').click()", value)
        wait_for(browser, "return document.getElementById('message').textContent.startsWith('trigger: %s')" % value,
                 what="the page's confirmation")
        assert server.api("/api/get?name=trigger") == {"ok": True, "value": value}
    drawn = browser.execute_script("return window.zyl.drawn")
    wait_for(browser, "return window.zyl.drawn > %d" % (drawn + 5), what="frames with the camera's own trigger")
    # A feature that can only be read has no place in the form; recording belongs to the live view.
    assert browser.execute_script("return document.getElementById('feature-size')") is None
    browser.execute_script("window.zyl.sendRaw('op=set&name=recording&value=off')")
    wait_for(browser, "return document.getElementById('message').textContent === 'set recording: the live view "
             "keeps the camera recording; stop it with Ctrl-C'", what="the refusal")


def test_region_drawn_on_the_image_becomes_the_cameras_region_on_its_steps(serve, browser):
    server = serve("--rig", "rolling", "--listen", "127.0.0.1:0")
    open_page(browser, server)
    browser.find_element(By.CSS_SELECTOR, "input[value=region]").click()
    canvas = browser.find_element(By.ID, "image")
    rect = browser.execute_script("const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height]", canvas)

    def offset(x, y):
        c = browser.execute_script("return window.zyl.toClient(arguments[0], arguments[1])", x, y)
        return int(round(c["x"] - rect[0] - rect[2] / 2)), int(round(c["y"] - rect[1] - rect[3] / 2))

    # From about (700, 500) to (1500, 1300) of the 2560 x 2160 sCMOS image, whose region steps are
    # 160 x 1: X0 down to 641, the width up to whole steps of 160.
    a, b = offset(700, 500), offset(1500, 1300)
    ActionChains(browser).move_to_element_with_offset(canvas, *a).click_and_hold().move_by_offset(
        b[0] - a[0], b[1] - a[1]).release().perform()
    wait_for(browser, "return document.getElementById('message').textContent.startsWith('roi: ')",
             what="the region's confirmation")
    roi = server.api("/api/get?name=roi")["value"]
    x0, y0, x1, y1 = [int(v) for v in roi.split(" ")[0].split(",")]
    assert x0 == 641 and (x1 - x0 + 1) % 160 == 0 and x1 in (1440, 1600), roi
    assert abs(y0 - 501) <= 3 and abs(y1 - 1300) <= 3, roi
    # The page follows: the new image size, frames from the restarted acquisition.
    wait_for(browser, "return window.zyl.frame && window.zyl.frame.fullW === %d" % (x1 - x0 + 1),
             what="frames of the new region")
    message = browser.find_element(By.ID, "message").text
    assert "restarted; no image for" in message, message
    assert server.api("/api/stats")["camera"]["restarts"] == 1


def test_screenshot(serve, browser):
    server = serve("--rig", "rolling", "--listen", "127.0.0.1:0")
    open_page(browser, server)
    browser.find_element(By.ID, "crosshair").click()
    browser.find_element(By.CSS_SELECTOR, "input[value=profile]").click()
    canvas = browser.find_element(By.ID, "image")
    ActionChains(browser).move_to_element_with_offset(canvas, -200, -150).click_and_hold().move_by_offset(
        380, 260).release().perform()
    wait_for(browser, "return window.zyl.drawn > 20", what="frames")
    time.sleep(0.5)
    path = os.path.join(OUT, "serve-screenshot.png")
    assert browser.save_screenshot(path)
    with open(path, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    # The image is drawn, not left black: sampled pixels of the canvas differ.
    spread = browser.execute_script("""
        const c = document.getElementById('image'), g = c.getContext('2d');
        const d = g.getImageData(0, 0, c.width, c.height).data; const seen = new Set();
        for (let i = 0; i < d.length; i += 4 * 997) seen.add(d[i]);
        return seen.size;""")
    assert spread > 20
