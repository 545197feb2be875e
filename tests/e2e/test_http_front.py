"""The HTTP front against the running program with real clients: redirects and 404s of the router,
the landing page, the health check and the icon for every method, the diagnostics route,
keep-alive, pipelining, HTTP/1.0, refused requests, clients that vanish, and listener failures."""

import json
import os
import socket
import subprocess
import tempfile
import time
import unittest

import tarnwick_e2e as e2e

ICON = "/usr/share/icons/hicolor/48x48/apps/plovet.png"
HEALTH = b'{"status":"ok","message":"tarnwick is running normally."}\n'


def curl(port, path, *args):
    """Runs curl; returns (status, headers dict with lower-case names, body bytes)."""
    with tempfile.NamedTemporaryFile() as hdr:
        p = subprocess.run(
            ["curl", "-sS", "--path-as-is", "-D", hdr.name, *args, f"http://127.0.0.1:{port}{path}"],
            capture_output=True, timeout=60, check=True)
        with open(hdr.name, "rb") as f:
            blocks = [b for b in f.read().decode("latin-1").split("\r\n\r\n") if b]
    lines = blocks[-1].split("\r\n")  # the last reply, when redirects were followed
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
    return status, headers, p.stdout


class RawConnection:
    """A socket that writes bytes as given and reads replies one by one off the stream."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.file = self.sock.makefile("rb")

    def send(self, data):
        self.sock.sendall(data)

    def reply(self, head=False):
        status_line = self.file.readline()
        if not status_line:
            return None
        headers = {}
        while True:
            line = self.file.readline()
            if line in (b"\r\n", b""):
                break
            k, v = line.decode("latin-1").split(":", 1)
            headers[k.strip().lower()] = v.strip()
        status = int(status_line.split()[1])
        body = b""
        if not head and status not in (204, 304) and status >= 200:
            body = self.file.read(int(headers.get("content-length", "0")))
        return status_line.decode().rstrip("\r\n"), headers, body

    def at_eof(self):
        return self.file.read(1) == b""

    def close(self):
        self.file.close()
        self.sock.close()


def thread_count(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError("no thread count")


class HttpFrontTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        leases = os.path.join(cls.tmp.name, "dhcpd.leases")
        open(leases, "w").close()
        cls.args = [f"--dhcpd.leases-file={leases}", f"--config={cls.tmp.name}/none.yaml"]
        cls.ex = e2e.Exporter(cls.args)
        cls.port = cls.ex.port

    @classmethod
    def tearDownClass(cls):
        cls.ex.__exit__(None, None, None)
        cls.tmp.cleanup()

    def test_router_redirects_and_not_found(self):
        for path, location in [("//metrics", "/metrics"), ("/x/../metrics", "/metrics"),
                               ("//metrics?x=1", "/metrics?x=1"), ("/./healthz", "/healthz")]:
            with self.subTest(path=path):
                status, headers, _ = curl(self.port, path)
                self.assertEqual(status, 301)
                self.assertEqual(headers["location"], location)
        status, _, body = curl(self.port, "//metrics", "-L")
        self.assertEqual(status, 200)
        self.assertIn(b"# TYPE ", body)
        for path in ["/metrics/", "/metricsx", "/healthz/", "/index.html", "/x", "/favicon.ico/"]:
            with self.subTest(path=path):
                status, headers, body = curl(self.port, path)
                self.assertEqual(status, 404)
                self.assertEqual(body, b"404 page not found\n")
                self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
                self.assertEqual(headers["x-content-type-options"], "nosniff")

    def test_health_for_every_method(self):
        for args in [[], ["-X", "POST", "-d", "x=1"], ["-X", "DELETE"], ["-X", "BREW"]]:
            with self.subTest(args=args):
                status, headers, body = curl(self.port, "/healthz", *args)
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-type"], "application/json")
                self.assertEqual(body, HEALTH)
                doc = json.loads(body)
                self.assertEqual(list(doc), ["status", "message"])
                self.assertIn("date", headers)
        status, headers, body = curl(self.port, "/healthz", "-I")
        self.assertEqual(status, 200)
        self.assertEqual(body.split(b"\r\n\r\n", 1)[1], b"")
        self.assertEqual(headers["content-length"], str(len(HEALTH)))

    def test_landing_page(self):
        status, headers, page = curl(self.port, "/?a=b")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/html; charset=UTF-8")
        text = page.decode()
        self.assertTrue(text.startswith("\n<!DOCTYPE html>\n"))
        self.assertIn("\t<title>tarnwick</title>\n", text)
        self.assertIn("\t<h1>\n\t\ttarnwick\n\t</h1>\n", text)
        self.assertLess(text.index('<a href="/metrics">\n\t\t\t\t\tMetrics'),
                        text.index('<a href="/healthz">\n\t\t\t\t\tHealth Check'))
        self.assertIn("\t\tVersion: 1.0.0\n\t</p>\n</body>\n</html>\n", text)
        status, _, posted = curl(self.port, "/", "-X", "POST")
        self.assertEqual((status, posted), (200, page))
        status, headers, head = curl(self.port, "/", "-I")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-length"], str(len(page)))
        self.assertEqual(head.split(b"\r\n\r\n", 1)[1], b"")

    def test_icon_as_the_host_has_it(self):
        if not os.path.exists(ICON):
            status, headers, body = curl(self.port, "/favicon.ico")
            self.assertEqual(status, 404)
            self.assertEqual(body, b"404 page not found\n")
            return
        with open(ICON, "rb") as f:
            icon = f.read()
        status, headers, body = curl(self.port, "/favicon.ico")
        self.assertEqual((status, headers["content-type"], body), (200, "image/png", icon))
        self.assertEqual(headers["accept-ranges"], "bytes")
        status, _, body = curl(self.port, "/favicon.ico", "-H", f"If-Modified-Since: {headers['last-modified']}")
        self.assertEqual((status, body), (304, b""))
        status, headers, body = curl(self.port, "/favicon.ico", "-r", "0-9")
        self.assertEqual((status, body), (206, icon[:10]))
        self.assertEqual(headers["content-range"], f"bytes 0-9/{len(icon)}")

    def test_diagnostics_route(self):
        for args in [[], ["-X", "POST"]]:
            status, headers, body = curl(self.port, "/debug/vars", *args)
            self.assertEqual(status, 200)
            self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
            doc = json.loads(body)
            self.assertTrue(doc["cmdline"][0].endswith("tarnwick"))
            self.assertIn(f"--web.listen-address=127.0.0.1:{self.port}", doc["cmdline"])
            self.assertGreater(doc["memstats"]["rss_bytes"], 0)

    def test_keep_alive_pipelining_and_http10(self):
        c = RawConnection(self.port)
        try:
            c.send(b"GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n")
            self.assertEqual(c.reply()[2], HEALTH)
            c.send(b"GET /healthz HTTP/1.1\r\nHost: t\r\n\r\nHEAD / HTTP/1.1\r\nHost: t\r\n\r\n"
                   b"POST /healthz HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello"
                   b"GET /nope HTTP/1.1\r\nHost: t\r\n\r\n")
            self.assertEqual(c.reply()[2], HEALTH)
            line, headers, body = c.reply(head=True)
            self.assertEqual(line, "HTTP/1.1 200 OK")
            self.assertEqual(body, b"")
            self.assertGreater(int(headers["content-length"]), 3465)
            self.assertEqual(c.reply()[2], HEALTH)
            self.assertEqual(c.reply()[0], "HTTP/1.1 404 Not Found")
            c.send(b"GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
            line, headers, body = c.reply()
            self.assertEqual(headers["connection"], "close")
            self.assertTrue(c.at_eof())
        finally:
            c.close()
        status, _, _ = curl(self.port, "/healthz", "--http1.0")
        self.assertEqual(status, 200)
        c = RawConnection(self.port)
        try:
            c.send(b"GET /healthz HTTP/1.0\r\n\r\n")
            line, _, body = c.reply()
            self.assertEqual((line, body), ("HTTP/1.0 200 OK", HEALTH))
            self.assertTrue(c.at_eof())
        finally:
            c.close()

    def test_refused_requests(self):
        cases = [
            (b"NOT A REQUEST\r\n\r\n", 400),
            (b"GET / HTTP/1.1\r\n\r\n", 400),
            (b"GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + b"a" * (1 << 21) + b"\r\n\r\n", 431),
        ]
        for request, status in cases:
            with self.subTest(status=status):
                c = RawConnection(self.port)
                try:
                    try:
                        c.send(request)
                    except OSError:
                        pass  # the server may stop reading once it has refused
                    self.assertEqual(c.reply()[0].split()[1], str(status))
                    self.assertTrue(c.at_eof())
                finally:
                    c.close()

    def test_vanishing_clients_leave_no_threads(self):
        self.assertEqual(curl(self.port, "/healthz")[0], 200)
        deadline = time.monotonic() + 30
        baseline = thread_count(self.ex.proc.pid)
        for i in range(40):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
            if i % 4 == 0:
                s.sendall(b"GET /healthz HTTP/1.1\r\nHost: t\r\nX-Part")
            elif i % 4 == 1:
                s.sendall(b"POST /healthz HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nabc")
            elif i % 4 == 2:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                s.sendall(b"GET / HTTP/1.1\r\nHost: t\r\n\r\n")
            s.close()
        # Connections are accepted in order: once a later one is answered, the server has taken
        # every one of the forty (the kernel completes a handshake before the server accepts it).
        self.assertEqual(curl(self.port, "/healthz")[0], 200)
        while thread_count(self.ex.proc.pid) > baseline and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertLessEqual(thread_count(self.ex.proc.pid), baseline)
        self.assertEqual(curl(self.port, "/healthz")[2], HEALTH)


class ListenerFailureTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        leases = os.path.join(self.tmp.name, "dhcpd.leases")
        open(leases, "w").close()
        self.args = [f"--dhcpd.leases-file={leases}", f"--config={self.tmp.name}/none.yaml"]

    def tearDown(self):
        self.tmp.cleanup()

    def test_second_instance_and_malformed_address(self):
        with e2e.Exporter(self.args) as first:
            code, out, err = e2e.run([f"--web.listen-address={first.address}", *self.args])
            self.assertEqual(code, 1)
            self.assertIn(f"启动指标服务器于 {first.address}，指标路径：/metrics".encode(), out)
            self.assertEqual(err.splitlines()[-1].decode(),
                             f"listen tcp {first.address}: bind: address already in use")
        code, _, err = e2e.run(["--web.listen-address=::1:8090", *self.args])
        self.assertEqual(code, 1)
        self.assertEqual(err.splitlines()[-1].decode(), "listen tcp: address ::1:8090: too many colons in address")

    def test_unservable_metrics_path(self):
        for path in ["/healthz", "/debug/vars"]:
            with self.subTest(path=path):
                code, _, err = e2e.run([f"--web.listen-address=127.0.0.1:{e2e.free_port()}",
                                        f"--web.telemetry-path={path}", *self.args])
                self.assertEqual(code, 1)
                self.assertIn(f'指标路径无效: "{path}" 已被其他路由占用'.encode(), err)


if __name__ == "__main__":
    e2e.main()
