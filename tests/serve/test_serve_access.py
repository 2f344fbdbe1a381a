"""Who may use zylcam serve: the access token on every request and WebSocket when it listens beyond
loopback, the loopback server's own Host and Origin (no DNS rebinding, no other site's WebSocket),
one controlling page at a time, and limits on what a page may send."""
import base64
import os
import socket

from conftest import By, wait_for


def websocket_status(port, path, host=None, origin=None):
    """The status of a WebSocket handshake on `path`: 101 when the server takes it."""
    key = base64.b64encode(os.urandom(16)).decode()
    lines = ["GET %s HTTP/1.1" % path, "Host: %s" % (host or "127.0.0.1:%d" % port), "Upgrade: websocket",
             "Connection: Upgrade", "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
    if origin:
        lines.append("Origin: " + origin)
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        answer = b""
        while b"\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                return 0  # closed without an answer
            answer += chunk
    return int(answer.split(b" ")[1])


def test_beyond_loopback_every_request_needs_the_token(serve):
    server = serve("--rig", "standard", "--listen", "0.0.0.0:0")
    assert len(server.token) == 32
    assert "every request needs the access token above" in "".join(server.lines) + server.proc.stdout.readline()
    assert server.status("/?token=" + server.token) == 200
    for path in ["/", "/app.js", "/api/stats", "/api/get?name=exposure", "/?token=", "/?token=" + "0" * 32,
                 "/?token=" + server.token[:-1], "/?token=" + server.token + "0", "/api/settings?token=x"]:
        assert server.status(path) == 403, path
    assert websocket_status(server.port, "/ws?token=" + server.token) == 101
    for path in ["/ws", "/ws?token=", "/ws?token=" + server.token.upper()]:
        assert websocket_status(server.port, path) != 101, path
    stats = server.api("/api/stats")
    assert stats["refused"] >= 12


def test_loopback_answers_its_own_names_only(serve):
    server = serve("--rig", "standard", "--listen", "127.0.0.1:0")
    assert server.token == ""
    p = server.port
    for host in ["127.0.0.1:%d" % p, "localhost:%d" % p]:
        assert server.status("/api/stats", {"Host": host}) == 200, host
    for host in ["evil.example:%d" % p, "127.0.0.1.evil.example:%d" % p, "127.0.0.1:%d" % (p + 1)]:
        assert server.status("/api/stats", {"Host": host}) == 403, host
    assert websocket_status(p, "/ws", origin="http://127.0.0.1:%d" % p) == 101
    assert websocket_status(p, "/ws") == 101
    for origin in ["http://evil.example", "null", "http://127.0.0.1:%d" % (p + 1)]:
        assert websocket_status(p, "/ws", origin=origin) != 101, origin


def test_one_page_controls_the_others_view(serve, browser):
    server = serve("--rig", "standard", "--listen", "127.0.0.1:0")
    browser.get(server.url)
    wait_for(browser, "return window.zyl.drawn > 2", what="frames")
    assert browser.find_element(By.ID, "control-state").text == "controlling the camera"
    browser.switch_to.new_window("tab")
    browser.get(server.url)
    wait_for(browser, "return window.zyl.drawn > 2", what="frames in the second page")
    assert browser.find_element(By.ID, "control-state").text == "view only: another page controls the camera"
    assert not browser.find_element(By.ID, "exposure-set").is_enabled()
    # A command sent anyway is refused by the server.
    browser.execute_script("window.zyl.sendRaw('op=set&name=exposure&value=30ms')")
    wait_for(browser, "return document.getElementById('message').textContent === "
             "'another page controls the camera; this one only views'", what="the refusal")
    assert server.api("/api/get?name=exposure")["value"] == "10 ms"
    assert server.api("/api/stats")["clients"] == 2
    # When the controlling page goes, another may take control.
    browser.switch_to.window(browser.window_handles[0])
    browser.close()
    browser.switch_to.window(browser.window_handles[0])
    wait_for(browser, "return !document.getElementById('take-control').hidden", what="the take-control button")
    browser.find_element(By.ID, "take-control").click()
    wait_for(browser, "return window.zyl.controller", what="control")
    # A message longer than the limit ends that page's WebSocket; the page connects again.
    browser.execute_script("window.zyl.sendRaw('op=stats&pad=' + 'x'.repeat(5000))")
    wait_for(browser, "return document.getElementById('control-state').textContent === 'disconnected'",
             what="the closed connection")
    wait_for(browser, "return document.getElementById('control-state').textContent === 'controlling the camera'",
             timeout=10, what="the connection again")
