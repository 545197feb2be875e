"""A real Prometheus server scrapes the exporter; what it stores must match the lease file."""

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

PROMETHEUS = shutil.which("prometheus") or "/usr/bin/prometheus"


def lease(ip, host, mac, ends):
    t = lambda x: time.strftime("%Y/%m/%d %H:%M:%S", time.gmtime(x))
    return (f"lease {ip} {{\n  starts 3 {t(time.time() - 60)};\n  ends 3 {t(ends)};\n"
            f"  binding state active;\n  hardware ethernet {mac};\n  client-hostname \"{host}\";\n}}\n")


class PrometheusScrape(unittest.TestCase):
    def test_prometheus_stores_what_the_file_says(self):
        tmp = tempfile.mkdtemp(prefix="tarnwick-prom-")
        prom = None
        log = None
        try:
            leases = os.path.join(tmp, "dhcpd.leases")
            now = time.time()
            expected = {(f"host-{i}", f"10.9.0.{i}", f"02:00:00:00:00:{i:02x}") for i in range(1, 6)}
            with open(leases, "w") as f:
                for h, ip, mac in sorted(expected):
                    f.write(lease(ip, h, mac, now + 86400))
                f.write(lease("10.9.0.99", "old", "02:00:00:00:00:99", now - 86400))
            with e2e.Exporter([f"--dhcpd.leases-file={leases}", f"--config={tmp}/none.yaml"]) as ex:
                port = e2e.free_port()
                config = os.path.join(tmp, "prometheus.yml")
                with open(config, "w") as f:
                    f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                            "scrape_configs:\n  - job_name: tarnwick\n"
                            f"    static_configs:\n      - targets: ['{ex.address}']\n")
                log = open(os.path.join(tmp, "prometheus.log"), "wb")
                prom = subprocess.Popen([PROMETHEUS, f"--config.file={config}", f"--storage.tsdb.path={tmp}/data",
                                         f"--web.listen-address=127.0.0.1:{port}"], stdout=log, stderr=log)
                base = f"http://127.0.0.1:{port}/api/v1"

                def api(path, **params):
                    url = f"{base}/{path}?{urllib.parse.urlencode(params)}"
                    with urllib.request.urlopen(url, timeout=5) as r:
                        return json.load(r)["data"]

                deadline = time.monotonic() + 90
                count = clients = None
                while time.monotonic() < deadline:
                    try:
                        targets = api("targets")["activeTargets"]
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
                self.assertTrue(count, "prometheus never stored a scrape of the exporter")
                self.assertEqual(float(count[0]["value"][1]), 6)
                stored = {(m["metric"]["hostname"], m["metric"]["ip"], m["metric"]["mac"]) for m in clients}
                self.assertEqual(stored, expected)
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
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    if not os.path.exists(PROMETHEUS):
        print("skipped: the prometheus server binary is not installed (Debian package prometheus)")
        sys.exit(e2e.SKIP)
    e2e.main()
