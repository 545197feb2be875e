"""A real Prometheus server scrapes the exporter, in plain HTTP and over TLS with a client certificate and
basic authentication; what it stores must match the lease file."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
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

    def scrape_with_prometheus(self, exporter, job_settings=""):
        """Runs Prometheus against the exporter until it has stored a scrape, and checks what it stored."""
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
                        clients = api("query", query="dhcpd_leases_active_client")["result"]
                        if count and clients:
                            break
                except OSError:
                    pass
                if prom.poll() is not None:
                    self.fail(f"prometheus exited: {open(log.name, 'rb').read()[-2000:]!r}")
                time.sleep(0.5)
            self.assertTrue(count, f"prometheus never stored a scrape of the exporter (last error: {last_error})")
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
