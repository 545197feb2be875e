"""A real Prometheus server scrapes the exporter, in plain HTTP and over TLS with a client certificate and
basic authentication; what it stores must match the lease file."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

import tarnwick_e2e as e2e
import tls_lab

PROMETHEUS = shutil.which("prometheus") or "/usr/bin/prometheus"


def lease(ip, host, mac, ends):
    t = lambda x: time.strftime("%Y/%m/%d %H:%M:%S", time.gmtime(x))
    return (f"lease {ip} {{\n  starts 3 {t(time.time() - 60)};\n  ends 3 {t(ends)};\n"
            f"  binding state active;\n  hardware ethernet {mac};\n  client-hostname \"{host}\";\n}}\n")


class Relay:
    """A loopback TCP relay between Prometheus and the exporter that notes what the requests asked for
    and how the replies were coded."""

    def __init__(self, target):
        self.target = target
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.address = f"127.0.0.1:{self.listener.getsockname()[1]}"
        self.seen = {"requests": b"", "gzip replies": 0}
        self.lock = threading.Lock()
        self.closed = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.closed:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", int(self.target.rsplit(":", 1)[1])))
            threading.Thread(target=self.pipe, args=(client, upstream, True), daemon=True).start()
            threading.Thread(target=self.pipe, args=(upstream, client, False), daemon=True).start()

    def pipe(self, src, dst, request):
        tail = b""
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
                with self.lock:
                    if request:
                        self.seen["requests"] += data
                    else:
                        # A header line may fall across two reads.
                        window = tail + data
                        self.seen["gzip replies"] += window.lower().count(b"\r\ncontent-encoding: gzip\r\n")
                        tail = window[-40:]
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self.closed = True
        self.listener.close()


class PrometheusScrape(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwick-prom-")
        self.leases = os.path.join(self.tmp, "dhcpd.leases")
        now = time.time()
        self.expected = {(f"host-{i}", f"10.9.0.{i}", f"02:00:00:00:00:{i:02x}") for i in range(1, 6)}
        with open(self.leases, "w") as f:
            for h, ip, mac in sorted(self.expected):
                f.write(lease(ip, h, mac, now + 86400))
            f.write(lease("10.9.0.99", "old", "02:00:00:00:00:99", now - 86400))

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def scrape_with_prometheus(self, exporter, job_settings="", expected=None, scrapes=1):
        """Runs Prometheus against the exporter until it has stored `scrapes` scrapes, and checks what
        the last one stored: the clients of self.expected, or `expected` of them when given."""
        prom = None
        log = None
        try:
            port = e2e.free_port()
            config = os.path.join(self.tmp, "prometheus.yml")
            with open(config, "w") as f:
                f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                        f"scrape_configs:\n  - job_name: tarnwick\n{job_settings}"
                        f"    static_configs:\n      - targets: ['{exporter.address}']\n")
            log = open(os.path.join(self.tmp, "prometheus.log"), "wb")
            prom = subprocess.Popen([PROMETHEUS, f"--config.file={config}", f"--storage.tsdb.path={self.tmp}/data",
                                     f"--web.listen-address=127.0.0.1:{port}"], stdout=log, stderr=log)
            base = f"http://127.0.0.1:{port}/api/v1"

            def api(path, **params):
                url = f"{base}/{path}?{urllib.parse.urlencode(params)}"
                with urllib.request.urlopen(url, timeout=5) as r:
                    return json.load(r)["data"]

            deadline = time.monotonic() + 90
            count = clients = None
            last_error = None
            while time.monotonic() < deadline:
                try:
                    targets = api("targets")["activeTargets"]
                    if targets:
                        last_error = targets[0].get("lastError")
                    if targets and targets[0]["health"] == "up":
                        count = api("query", query="dhcpd_leases_stats_count")["result"]
                        clients = api("query", query="count(dhcpd_leases_active_client)" if expected else
                                      "dhcpd_leases_active_client")["result"]
                        done = api("query", query="max_over_time(dhcpd_leases_stats_scrapes_total[1m])")["result"]
                        if count and clients and done and float(done[0]["value"][1]) >= scrapes:
                            break
                except OSError:
                    pass
                if prom.poll() is not None:
                    self.fail(f"prometheus exited: {open(log.name, 'rb').read()[-2000:]!r}")
                time.sleep(0.5)
            self.assertTrue(count, f"prometheus never stored a scrape of the exporter (last error: {last_error})")
            if expected:
                self.assertEqual(float(clients[0]["value"][1]), expected)
                return
            self.assertEqual(float(count[0]["value"][1]), 6)
            stored = {(m["metric"]["hostname"], m["metric"]["ip"], m["metric"]["mac"]) for m in clients}
            self.assertEqual(stored, self.expected)
            self.assertTrue(all(m["value"][1] == "1" for m in clients))
        finally:
            if prom is not None and prom.poll() is None:
                os.kill(prom.pid, signal.SIGTERM)
                try:
                    prom.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    os.kill(prom.pid, signal.SIGKILL)
                    prom.wait(timeout=10)
            if log is not None:
                log.close()

    def test_prometheus_stores_what_the_file_says(self):
        with e2e.Exporter([f"--dhcpd.leases-file={self.leases}", f"--config={self.tmp}/none.yaml"]) as ex:
            self.scrape_with_prometheus(ex)

    def test_prometheus_reads_gzip_replies_of_many_pieces(self):
        """Prometheus asks for gzip: a reply of many pieces, some kept from the scrape before, read by Go's
        gzip reader, before and after the file grows."""
        many = 20000
        now = time.time()
        with open(self.leases, "w") as f:
            for i in range(many):
                f.write(lease(f"10.{i >> 16}.{i >> 8 & 255}.{i & 255}", f"host-{i * 7919 % 20011}",
                              f"02:00:00:{i >> 16:02x}:{i >> 8 & 255:02x}:{i & 255:02x}", now + 86400))
        with e2e.Exporter([f"--dhcpd.leases-file={self.leases}", f"--config={self.tmp}/none.yaml"]) as ex:
            relay = Relay(ex.address)
            try:
                class Target:
                    address = relay.address
                self.scrape_with_prometheus(Target, expected=many, scrapes=3)
                with open(self.leases, "a") as f:
                    for i in range(many, many + 100):
                        f.write(lease(f"10.{i >> 16}.{i >> 8 & 255}.{i & 255}", f"host-{i}",
                                      f"02:00:00:{i >> 16:02x}:{i >> 8 & 255:02x}:{i & 255:02x}", now + 86400))
                # A fresh server, so that what it stores comes only from the grown file's replies.
                shutil.rmtree(f"{self.tmp}/data", ignore_errors=True)
                self.scrape_with_prometheus(Target, expected=many + 100, scrapes=6)
                with relay.lock:
                    requests, zipped = relay.seen["requests"], relay.seen["gzip replies"]
                self.assertIn(b"\r\naccept-encoding: gzip", requests.lower())
                self.assertGreaterEqual(zipped, 3)
            finally:
                relay.close()

    def test_prometheus_scrapes_over_tls_with_a_client_certificate_and_basic_auth(self):
        missing = tls_lab.missing_tools()
        if missing:
            self.skipTest("missing " + ", ".join(missing))
        tls_lab.make_pki(self.tmp)
        web = os.path.join(self.tmp, "web.yml")
        with open(web, "w") as f:
            f.write("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                    "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n"
                    f"basic_auth_users:\n  prometheus: {tls_lab.bcrypt_hash('prometheus', 'scrape-me')}\n")
        config = os.path.join(self.tmp, "tarnwick.yaml")
        with open(config, "w") as f:
            f.write(f"web:\n  configFile: {web}\n")
        job = ("    scheme: https\n"
               f"    tls_config:\n      ca_file: {self.tmp}/ca.crt\n"
               f"      cert_file: {self.tmp}/client.crt\n      key_file: {self.tmp}/client.key\n"
               "    basic_auth:\n      username: prometheus\n      password: scrape-me\n")
        with e2e.Exporter([f"--dhcpd.leases-file={self.leases}", f"--config={config}"]) as ex:
            self.scrape_with_prometheus(ex, job)
            ex.stop()
            self.assertIn("TLS 已启用，基本认证已启用", ex.stdout().decode())


if __name__ == "__main__":
    if not os.path.exists(PROMETHEUS):
        print("skipped: the prometheus server binary is not installed (Debian package prometheus)")
        sys.exit(e2e.SKIP)
    e2e.main()
