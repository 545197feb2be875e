"""The example monitoring files: Prometheus accepts them, the alerts fire as intended, and every metric they
query is one that the program really publishes. The example web configuration serves TLS with a client
certificate and basic authentication once the files it names exist."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import tarnwick_e2e as e2e
import tls_lab

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLES = os.path.join(ROOT, "examples")
PROMETHEUS_CONFIG = os.path.join(EXAMPLES, "prometheus.yml")
ALERT_RULES = os.path.join(EXAMPLES, "tarnwick-alerts.yml")
RECORDING_RULES = os.path.join(EXAMPLES, "tarnwick-rules.yml")
ALERT_TESTS = os.path.join(ROOT, "tests", "e2e", "packaging", "tarnwick-alerts.test.yml")
RECORDING_TESTS = os.path.join(ROOT, "tests", "e2e", "packaging", "tarnwick-rules.test.yml")
DASHBOARD = os.path.join(EXAMPLES, "grafana-dashboard.json")
WEB_CONFIG = os.path.join(EXAMPLES, "web-config.yml")

# PromQL words that look like metric names but are operators, modifiers or aggregations written without "(".
PROMQL_WORDS = {
    "and", "or", "unless", "by", "without", "on", "ignoring", "group_left", "group_right", "offset", "bool",
    "sum", "min", "max", "avg", "count", "stddev", "stdvar", "topk", "bottomk", "quantile", "count_values",
    "group", "inf", "nan",
}


def metric_names(expr):
    """The metric names that a PromQL expression selects (simple lexical reading, enough for our files)."""
    expr = re.sub(r'"(?:[^"\\]|\\.)*"', '""', expr)
    expr = re.sub(r"\{[^}]*\}", "", expr)
    expr = re.sub(r"\[[^\]]*\]", "", expr)
    expr = re.sub(r"\$\{?\w+\}?", "", expr)
    expr = re.sub(r"\b(?:by|without|on|ignoring|group_left|group_right)\s*\([^)]*\)", "", expr)
    names = set()
    for m in re.finditer(r"(?<![\w.])[A-Za-z_:][A-Za-z0-9_:]*", expr):
        if expr[m.end():].lstrip().startswith("("):
            continue  # a function call
        if m.group(0).lower() not in PROMQL_WORDS:
            names.add(m.group(0))
    return names


def scraped_names(text):
    """Family names from the TYPE lines and every sample name of an exposition text."""
    names = set()
    for line in text.splitlines():
        if line.startswith("# TYPE "):
            names.add(line.split()[2])
        elif line and not line.startswith("#"):
            names.add(re.match(r"[A-Za-z_:][A-Za-z0-9_:]*", line).group(0))
    return names


def promtool(*args):
    return subprocess.run(["promtool", *args], capture_output=True, text=True, timeout=120)


class MetricNameReading(unittest.TestCase):
    """The reader of queries must neither miss a selected metric nor take a keyword for one."""

    def test_cases(self):
        cases = [
            ("time() - dhcpd_leases_stats_filetime > 3600", {"dhcpd_leases_stats_filetime"}),
            ('increase(a_total{job=~"$job",x="by (y)"}[5m]) > 0', {"a_total"}),
            ("x unless on (job, instance) y", {"x", "y"}),
            ("sum by (instance, code) (rate(r_total[$__rate_interval]))", {"r_total"}),
            ("count(c{a=\"b\"}) or vector(0)", {"c"}),
            ("process_open_fds / process_max_fds offset 5m", {"process_open_fds", "process_max_fds"}),
        ]
        for expr, want in cases:
            with self.subTest(expr=expr):
                self.assertEqual(metric_names(expr), want)


class Examples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("promtool") is None:
            raise unittest.SkipTest("promtool is not installed (Debian package prometheus)")
        # A lease file, dhcpd.conf and configuration that make every family appear: a failover peer, a server
        # line, an IPv4 failover pool, a host's fixed address and a DHCPv6 pool with prefixes from dhcpd.conf,
        # a client, and a DHCPv6 lease file.
        with tempfile.TemporaryDirectory() as tmp:
            leases, conf, config = (os.path.join(tmp, n) for n in ("dhcpd.leases", "dhcpd.conf", "tarnwick.yaml"))
            with open(leases, "w", encoding="utf-8") as f:
                f.write("# This lease file was written by isc-dhcp-4.4.3\n"
                        'failover peer "pair" state {\n  my state normal at 1 2026/01/05 10:00:00;\n'
                        "  partner state normal at 1 2026/01/05 10:00:00;\n}\n"
                        "lease 10.0.0.10 {\n  ends never;\n  binding state active;\n"
                        '  hardware ethernet 00:11:22:33:44:55;\n  client-hostname "pc";\n}\n')
            with open(conf, "w", encoding="utf-8") as f:
                f.write('failover peer "pair" { primary; address 10.0.0.1; peer address 10.0.0.2; mclt 60; split 128; }\n'
                        "subnet 10.0.0.0 netmask 255.255.255.0 {\n"
                        '  pool { failover peer "pair"; range 10.0.0.10 10.0.0.20; }\n'
                        "  host printer { hardware ethernet 00:11:22:33:44:66; fixed-address 10.0.0.5; }\n}\n"
                        "subnet6 2001:db8:6::/64 { range6 2001:db8:6::100 2001:db8:6::1ff;\n"
                        "  prefix6 2001:db8:6100:: 2001:db8:6100:f00:: /56; }\n")
            # dhcpd -6's file of its own with one binding, so that its families appear too.
            leases6 = os.path.join(tmp, "dhcpd6.leases")
            with open(leases6, "w", encoding="utf-8") as f:
                f.write('ia-na "\\001\\000\\000\\000\\000\\001\\000\\001\\000\\000\\000\\001" {\n'
                        "  iaaddr 2001:db8:6::105 {\n    binding state active;\n    preferred-life 375;\n"
                        "    max-life 600;\n    ends never;\n  }\n}\n")
            with open(config, "w", encoding="utf-8") as f:
                f.write(f"dhcpdConfig: {conf}\ndhcpd6LeasesFile: {leases6}\n")
            with e2e.Exporter([f"--dhcpd.leases-file={leases}", f"--config={config}"]) as exporter:
                status, _, body = exporter.get("/metrics")
        if status != 200:
            raise AssertionError(f"scrape answered {status}")
        cls.published = scraped_names(body.decode())
        cls.families = {line.split()[2] for line in body.decode().splitlines() if line.startswith("# TYPE ")}

    def assert_published(self, expr, where, also=frozenset()):
        names = metric_names(expr)
        self.assertTrue(names, f"{where}: no metric found in {expr!r}")
        missing = names - self.published - also
        self.assertFalse(missing, f"{where}: {expr!r} uses metrics the program does not publish")

    def test_metrics_reference_lists_the_published_families(self):
        with open(os.path.join(ROOT, "docs", "metrics.md"), encoding="utf-8") as f:
            table = set(re.findall(r"^\| `([a-z0-9_*]+)` \|", f.read(), re.M))
        undocumented = {f for f in self.families if f not in table and not f.startswith("process_")}
        self.assertEqual(undocumented, set())
        # And the table names nothing the program does not publish.
        unpublished = {t for t in table - self.families if t != "process_*"}
        self.assertEqual(unpublished, set())

    def test_prometheus_config_and_rules_are_valid(self):
        for args in (["check", "config", PROMETHEUS_CONFIG], ["check", "rules", ALERT_RULES],
                     ["check", "rules", RECORDING_RULES]):
            with self.subTest(args=args):
                p = promtool(*args)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_alerts_fire_for_the_instance_with_the_problem(self):
        p = promtool("test", "rules", ALERT_TESTS)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_recording_rules_add_up_the_pools(self):
        p = promtool("test", "rules", RECORDING_TESTS)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_prometheus_config_loads_every_rule_file(self):
        with open(PROMETHEUS_CONFIG, encoding="utf-8") as f:
            text = f.read()
        loaded = set(re.findall(r"^\s*-\s*(\S+\.yml)\s*$", text.split("rule_files:")[1].split("scrape_configs:")[0], re.M))
        self.assertEqual(loaded, {os.path.basename(ALERT_RULES), os.path.basename(RECORDING_RULES)})

    def test_rules_use_published_metrics(self):
        texts = {}
        for path in (ALERT_RULES, RECORDING_RULES):
            with open(path, encoding="utf-8") as f:
                texts[path] = f.read()
        # A series a recording rule of either file writes may be used by the others.
        recorded = set()
        for text in texts.values():
            recorded |= set(re.findall(r"^\s*- record:\s*(\S+)$", text, re.M))
        for path, text in texts.items():
            with self.subTest(path=os.path.basename(path)):
                exprs = [m.group(1) for m in re.finditer(r"^\s*expr:\s*(.+)$", text, re.M)]
                counted = re.search(r"SUCCESS: (\d+) rules found", promtool("check", "rules", path).stdout)
                self.assertEqual(len(exprs), int(counted.group(1)), "every rule's expression must be read")
                for expr in exprs:
                    self.assert_published(expr, "rule", also=recorded)

    def test_dashboard_queries_use_published_metrics(self):
        with open(DASHBOARD, encoding="utf-8") as f:
            dashboard = json.load(f)
        targets = [t for p in dashboard["panels"] for t in p.get("targets", [])]
        self.assertTrue(targets)
        for panel in dashboard["panels"]:
            if panel["type"] != "row":
                self.assertEqual(panel["datasource"]["uid"], "${datasource}", panel["title"])
        for t in targets:
            self.assert_published(t["expr"], f"panel query {t['refId']}")
        for var in dashboard["templating"]["list"]:
            if var["type"] == "query":
                m = re.match(r"label_values\(\s*([A-Za-z_:][A-Za-z0-9_:]*)", var["definition"])
                self.assertIsNotNone(m, var["definition"])
                self.assertIn(m.group(1), self.published, f"variable {var['name']}")
        ids = [p["id"] for p in dashboard["panels"]]
        self.assertEqual(len(ids), len(set(ids)), "panel ids must be unique")


class WebConfigExample(unittest.TestCase):
    def test_serves_with_the_files_it_names(self):
        missing = tls_lab.missing_tools()
        if missing:
            self.skipTest("missing " + ", ".join(missing))
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(WEB_CONFIG, tmp)
            tls_lab.make_pki(tmp)
            # The names the example uses: the server's pair, and the CA that signs the scrapers' certificates.
            for ours, theirs in [("server.crt", "tarnwick.crt"), ("server.key", "tarnwick.key"), ("ca.crt", "scrapers-ca.crt")]:
                os.rename(os.path.join(tmp, ours), os.path.join(tmp, theirs))
            config = os.path.join(tmp, "tarnwick.yaml")
            with open(config, "w", encoding="utf-8") as f:
                f.write(f"web:\n  configFile: {tmp}/web-config.yml\n")
            client = ["--cert", f"{tmp}/client.crt", "--key", f"{tmp}/client.key"]
            with e2e.Exporter(["--test-mode", f"--config={config}"]) as exporter:
                url = f"https://{exporter.address}/metrics"
                for name, args, want in [("with everything", [*client, "-u", "prometheus:change-me"], "200"),
                                         ("without the password", client, "401")]:
                    with self.subTest(name):
                        p = subprocess.run(["curl", "-sS", "-o", os.devnull, "-w", "%{http_code}", "--cacert",
                                            f"{tmp}/scrapers-ca.crt", *args, url],
                                           capture_output=True, text=True, timeout=60)
                        self.assertEqual((p.returncode, p.stdout), (0, want), p.stderr)


if __name__ == "__main__":
    e2e.main()
