"""/pools, /pools.json and /pools.csv against the built binary on real-looking lease data: the rows
equal the pool families of a scrape, the page is safe and self-contained, the routes sit behind
the same TLS and passwords as /metrics; and the one-shot report with its exit statuses."""

import csv
import io
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import pools_lab
import tarnwick_e2e as e2e
import tls_lab

NUMBERS = ("size", "used", "free", "peer_free", "backup", "abandoned", "touched", "used_ratio")


class PoolPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarnwick-pools-")
        cls.args = pools_lab.write(cls.tmp)
        cls.ex = e2e.Exporter(cls.args)

    @classmethod
    def tearDownClass(cls):
        cls.ex.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def scrape_rows(self):
        status, _, body = self.ex.get("/metrics")
        self.assertEqual(status, 200)
        return pools_lab.pool_rows_of_scrape(e2e.metric_samples(body.decode()))

    def test_json_and_csv_rows_equal_the_metrics(self):
        expected = pools_lab.fullest_first(self.scrape_rows().values())
        self.assertEqual({r["type"] for r in expected}, {"ipv4", "na", "pd"})
        self.assertIn(pools_lab.HOSTILE_POOL, {r["pool"] for r in expected})

        status, headers, body = self.ex.get("/pools.json")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
        doc = json.loads(body)
        self.assertEqual(doc["schema"], 1)
        self.assertEqual(doc["pools"], expected)
        self.assertEqual(doc["failover"], [{"peer": "dhcp-pair", "role": "primary", "state": "normal",
                                            "partner_state": "normal"}])
        self.assertEqual(doc["lease_file"]["read_errors"], 0)
        self.assertFalse(doc["lease_file"]["last_read_failed"])
        self.assertEqual(doc["lease_file"]["changed"], int(os.stat(self.args[0].split("=", 1)[1]).st_mtime))

        status, headers, body = self.ex.get("/pools.csv")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/csv; charset=utf-8; header=present")
        rows = list(csv.DictReader(io.StringIO(body.decode(), newline="")))
        for row in rows:
            for k in NUMBERS:
                row[k] = float(row[k]) if row[k] != "" else None
        self.assertEqual(rows, expected)

    def test_page_rows_equal_the_metrics_and_names_are_escaped(self):
        expected = [pools_lab.expected_page_row(r) for r in pools_lab.fullest_first(self.scrape_rows().values())]
        status, headers, body = self.ex.get("/pools")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        policy = headers["content-security-policy"]
        self.assertIn("default-src 'none'", policy)
        self.assertIn("style-src 'sha256-", policy)
        self.assertEqual(headers["cache-control"], "no-store")
        text = body.decode()
        rows, tags = pools_lab.page_rows(text)
        self.assertEqual(rows, expected)
        self.assertNotIn("script", tags)
        self.assertNotIn("<script", text)
        self.assertIn("Failover peer <b>dhcp-pair</b>: this server is primary", text)

    def test_methods(self):
        for path in ("/pools", "/pools.json", "/pools.csv"):
            with self.subTest(path):
                status, headers, body = self.ex.request("HEAD", path)
                self.assertEqual((status, body), (200, b""))
                status, headers, _ = self.ex.request("POST", path, body=b"")
                self.assertEqual(status, 405)
                self.assertEqual(headers["allow"], "GET, HEAD")

    def report(self, *args):
        status, out, err = e2e.run([*self.args, *args], timeout=60)
        return status, out.decode(), err.decode()

    def test_report_rows_equal_the_pages(self):
        status, out, _ = self.report("--pools.report=json")
        self.assertEqual(status, 0)
        self.assertEqual(json.loads(out)["pools"], json.loads(self.ex.get("/pools.json")[2])["pools"])
        status, out, _ = self.report("--pools.report=csv")
        self.assertEqual(status, 0)
        self.assertEqual(out, self.ex.get("/pools.csv")[2].decode())
        status, out, _ = self.report("--pools.report=text")
        self.assertEqual(status, 0)
        self.assertIn("Failover peer dhcp-pair: primary, state normal, partner normal\n", out)
        self.assertRegex(out, r"\n10\.20\.2\.0/24 +campus +ipv4 +50 +46 +2 +2 +2 +0 +92\.0\n")

    def test_report_exit_statuses(self):
        # The fullest pool, 10.20.2.0/24's, is 92 % used.
        cases = [
            (["--pools.warning=95", "--pools.critical=99"], 0, "POOLS OK - 10.20.2.0/24 (campus) 92.0% used"),
            (["--pools.warning=90"], 1, "POOLS WARNING - 10.20.2.0/24 (campus) 92.0% used"),
            (["--pools.warning=50", "--pools.critical=90"], 2, "POOLS CRITICAL - 10.20.2.0/24 (campus) 92.0% used"),
            (["--pools.min-free=1000"], 2, "POOLS CRITICAL - 10.20.2.0/24 (campus) 92.0% used"),
        ]
        for args, status, line in cases:
            with self.subTest(args=args):
                got, out, err = self.report("--pools.report=text", *args)
                self.assertEqual(got, status, err)
                first = out.split("\n", 1)[0]
                self.assertTrue(first.startswith(line), first)
                self.assertIn(" | ", first)
        # JSON after the status line.
        got, out, _ = self.report("--pools.report=json", "--pools.critical=99")
        first, rest = out.split("\n", 1)
        self.assertEqual(got, 0)
        self.assertTrue(first.startswith("POOLS OK - "))
        self.assertEqual(json.loads(rest)["schema"], 1)

    def test_report_unknown_and_bad_options(self):
        missing = os.path.join(self.tmp, "no-such.leases")
        got, out, err = e2e.run([f"--dhcpd.leases-file={missing}", "--config=/nonexistent", "--pools.report=text",
                                 "--pools.critical=90"])
        self.assertEqual(got, 3)
        self.assertTrue(out.decode().startswith("POOLS UNKNOWN - the lease file "), out)
        self.assertFalse(os.path.exists(missing), "the report must not create a lease file")
        cases = [
            (["--pools.report=xml"], 3, '--pools.report: "xml" is not one of text, json, csv'),
            (["--pools.report=text", "--pools.warning=high"], 3,
             '--pools.warning: "high" is not a percentage from 0 to 100'),
            (["--pools.report=text", "--pools.warning=95", "--pools.critical=90"], 3,
             "--pools.warning (95) must not be above --pools.critical (90)"),
            (["--pools.report=text", "--pools.min-free=-1"], 3,
             '--pools.min-free: "-1" is not a whole number of addresses'),
            (["--pools.critical=90"], 1, "--pools.warning, --pools.critical and --pools.min-free go with --pools.report"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                got, out, err = self.report(*args)
                self.assertEqual(got, status)
                self.assertEqual(out, "")
                self.assertIn(f"tarnwick: error: {message}, try --help-long\n", err)


class PoolPagesBehindTlsAndPasswords(unittest.TestCase):
    def test_same_tls_and_passwords_as_metrics(self):
        missing = tls_lab.missing_tools()
        if missing:
            self.skipTest(missing)
        tmp = tempfile.mkdtemp(prefix="tarnwick-pools-tls-")
        try:
            tls_lab.make_pki(tmp)
            web = os.path.join(tmp, "web.yml")
            with open(web, "w", encoding="utf-8") as f:
                f.write("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                        f"basic_auth_users:\n  ops: {tls_lab.bcrypt_hash('ops', 'pw 1')}\n")
            args = pools_lab.write(tmp)
            with open(os.path.join(tmp, "tarnwick.yaml"), "a", encoding="utf-8") as f:
                f.write(f"web:\n  configFile: {web}\n")
            with e2e.Exporter(args, cwd=tmp) as ex:
                for path in ("/metrics", "/pools", "/pools.json", "/pools.csv"):
                    for auth, want in (((), "401"), (("-u", "ops:wrong"), "401"), (("-u", "ops:pw 1"), "200")):
                        with self.subTest(path, auth=auth):
                            p = subprocess.run(["curl", "-sS", "--max-time", "30", "-o", "/dev/null", "-w",
                                                "%{http_code}", "--cacert", os.path.join(tmp, "ca.crt"), *auth,
                                                f"https://{ex.address}{path}"],
                                               capture_output=True, text=True, timeout=60)
                            self.assertEqual((p.returncode, p.stdout), (0, want), p.stderr)
                    # Plain HTTP to the TLS listener gets nothing of the page.
                    status, _, body = ex.get(path)
                    self.assertEqual(status, 400)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    e2e.main()
