"""The configuration file as the running program sees it: the load's log line, the listen address
and metrics path taken from the file, unknown keys named, the defaults when there is no file, and the
end of the run when a file is there but cannot be used."""

import os
import tempfile
import unittest

import tarnwick_e2e as e2e


def log_line(level, message):
    """The plain-form fields after the time: messages with line feeds stay on one line."""
    return f'level={level} msg="{message}"'.replace("\n", "\\n").encode()


class ConfigFileTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.leases = os.path.join(self.dir, "dhcpd.leases")

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, content):
        path = os.path.join(self.dir, "tarnwick.yaml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
        return path

    def start(self, config_path):
        return e2e.Exporter([f"--config={config_path}", f"--dhcpd.leases-file={self.leases}"])

    def test_address_port_and_path_from_the_file(self):
        port = e2e.free_port()
        path = self.write(
            "log:\n  level: error\n  maxAge: 3600\n"
            f"address: 127.0.0.1\nport: {port}\nmetricsPath: /from-file\n"
        )
        with e2e.Exporter(["-c", path, f"--dhcpd.leases-file={self.leases}"], port=port, choose_address=False) as ex:
            self.assertEqual(ex.get("/from-file")[0], 200)
            self.assertEqual(ex.get("/metrics")[0], 404)
            out = ex.stdout()
        self.assertIn(log_line("info", f"成功从 {path} 加载配置"), out)
        self.assertNotIn("无法加载配置文件".encode(), out)
        # The file's log level is kept but not applied: info lines still follow the load.
        self.assertIn(log_line("info", f"启动指标服务器于 127.0.0.1:{port}，指标路径：/from-file"), out)

    def test_a_missing_file_warns_and_keeps_every_default(self):
        missing = os.path.join(self.dir, "missing.yaml")
        with self.start(missing) as ex:
            self.assertEqual(ex.get("/metrics")[0], 200)
            out = ex.stdout()
        error = f"读取配置文件失败: open {missing}: no such file or directory"
        self.assertIn(log_line("warning", f"无法加载配置文件: {error}, 使用默认配置"), out)
        self.assertNotIn('msg="成功从'.encode(), out)
        self.assertIn(log_line("info", f"启动指标服务器于 {ex.address}，指标路径：/metrics"), out)

    def test_a_file_that_is_there_but_cannot_be_used_ends_the_run(self):
        # The defaults would serve on every interface, without what the file asked for.
        cases = [
            ("quoted port", 'address: 127.0.0.1\nport: "9100"\nmetricsPath: /from-file\n',
             "解析配置文件失败: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `9100` into int64"),
            ("day unit", "metricsPath: /from-file\nlog:\n  maxAge: 7d\n",
             "解析配置文件失败: yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `7d` into time.Duration"),
            ("syntax", "metricsPath: [/from-file\n", "解析配置文件失败: yaml: line 1: did not find expected ',' or ']'"),
            ("directory", None, f"读取配置文件失败: read {self.dir}: is a directory"),
            ("unknown key under web", "web:\n  confgFile: /etc/tarnwick/web.yml\n",
             "解析配置文件失败: yaml: unmarshal errors:\n  line 2: field confgFile not found in type exporter.WebConfig"),
            ("repeated key under web", "web:\n  configFile: /etc/a.yml\n  configFile: /etc/b.yml\n",
             "解析配置文件失败: yaml: unmarshal errors:\n  line 3: field configFile already set in type exporter.WebConfig"),
            ("time-out without a unit", "web:\n  readHeaderTimeout: 60\n",
             "解析配置文件失败: yaml: unmarshal errors:\n  line 2: duration 60 has no unit: write 60s for seconds "
             "(units: ns, us, ms, s, m, h)"),
        ]
        for name, content, error in cases:
            with self.subTest(name):
                path = self.dir if content is None else self.write(content)
                status, out, err = e2e.run([f"--config={path}", f"--dhcpd.leases-file={self.leases}",
                                            f"--web.listen-address=127.0.0.1:{e2e.free_port()}"])
                self.assertEqual(status, 1, err)
                self.assertEqual(err.decode().splitlines()[-len(error.splitlines()):], f"无法加载配置文件: {error}".splitlines())
                self.assertNotIn("启动指标服务器".encode(), out)
                self.assertNotIn('msg="成功从'.encode(), out)

    def test_unknown_keys_are_named_after_the_success_line(self):
        cases = [
            ("top level", "activeClient:\n  enabled: false\n", ["activeClient（第 1 行）"]),
            ("log section and pools",
             "log:\n  levle: error\npools:\n  - name: a\n    ranges: [10.0.0.0/24]\n    rnages: [10.0.1.0/24]\n",
             ["log.levle（第 2 行）", "pools[0].rnages（第 6 行）"]),
        ]
        for name, content, keys in cases:
            with self.subTest(name):
                path = self.write(content)
                with self.start(path) as ex:
                    self.assertEqual(ex.get("/metrics")[0], 200)
                    out = ex.stdout()
                # The fields after each line's time.
                lines = [b"level=" + line.split(b" level=", 1)[1] for line in out.splitlines() if b" level=" in line]
                loaded = lines.index(log_line("info", f"成功从 {path} 加载配置"))
                want = [log_line("warning", f"忽略配置文件中未知的键 {k}") for k in keys]
                self.assertEqual(lines[loaded + 1:loaded + 1 + len(keys)], want)


class PoolConfigTest(unittest.TestCase):
    """Pools from the configuration file, the option and dhcpd.conf, and dhcpd.conf's errors."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.leases = os.path.join(self.dir, "dhcpd.leases")
        with open(self.leases, "w", encoding="utf-8") as f:
            f.write("lease 10.1.0.10 {\n  ends never;\n  binding state active;\n}\n"
                    "lease 10.2.0.5 {\n  ends never;\n  binding state active;\n}\n")
        self.conf = os.path.join(self.dir, "dhcpd.conf")

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
        return path

    def scrape(self, ex):
        status, _, body = ex.get("/metrics")
        self.assertEqual(status, 200)
        return e2e.metric_samples(body.decode())

    @staticmethod
    def pools(samples):
        return {dict(k[1])["pool"]: (dict(k[1])["source"], dict(k[1])["ranges"])
                for k in samples if k[0] == "dhcpd_leases_pool_info"}

    def test_sources_merge_in_order_and_dhcpd_conf_follows_its_changes(self):
        self.write("dhcpd.conf", 'key "k" { secret "c2VjcmV0LWtleQ=="; };\ninclude "subnets.conf";\n')
        self.write("subnets.conf", "subnet 10.2.0.0 netmask 255.255.255.0 {\n  range 10.2.0.1 10.2.0.9;\n}\n")
        config = self.write("tarnwick.yaml", f"pools:\n  - name: office\n    ranges: [10.1.0.0/28]\ndhcpdConfig: {self.conf}\n")
        args = [f"--config={config}", f"--dhcpd.leases-file={self.leases}", "--dhcpd.subnets=10.1.0.0/24=10.1.0.1-10.1.0.100"]
        with e2e.Exporter(args) as ex:
            s = self.scrape(ex)
            self.assertEqual(self.pools(s), {
                "office": ("config", "10.1.0.0/28"),
                "10.1.0.0/24": ("option", "10.1.0.1-10.1.0.100"),
                "10.2.0.0/24": ("dhcpd_conf", "10.2.0.1-10.2.0.9"),
            })
            # 10.1.0.10 lies in the first two; it counts in the first, and 10.1.0.1-15 leave the option's pool.
            size = {dict(k[1])["pool"]: v for k, v in s.items() if k[0] == "dhcpd_leases_pool_size_addresses"}
            self.assertEqual(size, {"office": 16, "10.1.0.0/24": 85, "10.2.0.0/24": 9})
            used = {dict(k[1])["pool"]: v for k, v in s.items() if k[0] == "dhcpd_leases_pool_used_ratio"}
            self.assertEqual(used, {"office": 1 / 16, "10.1.0.0/24": 0, "10.2.0.0/24": 1 / 9})
            self.assertEqual(s[("dhcpd_leases_pool_config_last_load_success", frozenset())], 1)

            # A broken include (each version differs in size, so that a change within one clock tick shows):
            # the last good pools stay, the failure shows, the error names file and line.
            self.write("subnets.conf", "subnet 10.2.0.0 netmask 255.255.255.0 {\n  range 10.2.0.1 10.2.0.xyz;\n}\n")
            s = self.scrape(ex)
            self.assertEqual(s[("dhcpd_leases_pool_config_last_load_success", frozenset())], 0)
            self.assertIn("10.2.0.0/24", self.pools(s))
            # Missing include, then an include loop: still failing, still the same pools.
            self.write("subnets.conf", 'include "gone.conf";\n')
            self.assertEqual(self.scrape(ex)[("dhcpd_leases_pool_config_last_load_success", frozenset())], 0)
            self.write("subnets.conf", 'include "dhcpd.conf";\n')
            s = self.scrape(ex)
            self.assertEqual(s[("dhcpd_leases_pool_config_last_load_success", frozenset())], 0)
            self.assertIn("10.2.0.0/24", self.pools(s))
            # Mended: the new pools from the next scrape on.
            self.write("subnets.conf", "subnet 10.2.0.0 netmask 255.255.255.0 {\n  pool { range 10.2.0.1 10.2.0.4; }\n}\n")
            s = self.scrape(ex)
            self.assertEqual(s[("dhcpd_leases_pool_config_last_load_success", frozenset())], 1)
            self.assertEqual(self.pools(s)["10.2.0.0/24"], ("dhcpd_conf", "10.2.0.1-10.2.0.4"))
            out = ex.stdout()
        subnets = os.path.join(self.dir, "subnets.conf")
        self.assertIn(f"读取 dhcpd 配置失败，保留上次的地址池: {subnets}:2: range: ".encode(), out)
        self.assertIn(f"{subnets}:1: include: ".encode(), out)
        self.assertEqual(out.count("读取 dhcpd 配置失败".encode()), 3, "one line per change, not per scrape")
        self.assertNotIn(b"c2VjcmV0", out)
        self.assertNotIn(b"10.2.0.xyz", out)

    def test_bad_pool_list_ends_the_run(self):
        cases = [
            ("not a list", "pools: office\nmetricsPath: /from-file\n",
             "line 1: cannot unmarshal !!str `office` into []exporter.PoolConfig"),
            ("range", "metricsPath: /from-file\npools:\n  - name: a\n    ranges: [10.0.0.9-10.0.0.1]\n",
             'pools[0]: pool "a": range "10.0.0.9-10.0.0.1": first address after last'),
            ("empty pool", "metricsPath: /from-file\npools:\n  - name: a\n", 'pools[0]: pool "a": no ranges'),
        ]
        for name, content, error in cases:
            with self.subTest(name):
                config = self.write("tarnwick.yaml", content)
                status, out, err = e2e.run([f"--config={config}", f"--dhcpd.leases-file={self.leases}",
                                            f"--web.listen-address=127.0.0.1:{e2e.free_port()}"])
                self.assertEqual(status, 1, err)
                self.assertIn("无法加载配置文件: 解析配置文件失败: ".encode(), err)
                self.assertIn(error.encode(), err)
                self.assertNotIn("启动指标服务器".encode(), out)


if __name__ == "__main__":
    e2e.main()
