"""The lease metrics end to end: the built binary, small lease files, real HTTP scrapes."""

import os
import re
import shutil
import stat
import tempfile
import threading
import time
import unittest

import tarnwick_e2e as e2e

NOW = time.time()


def lease_time(t):
    return time.strftime("%Y/%m/%d %H:%M:%S", time.gmtime(t))


def block(ip, ends, extra="", starts=None):
    starts = NOW - 3600 if starts is None else starts
    end = ends if isinstance(ends, str) else f"1 {lease_time(ends)}"
    return f"lease {ip} {{\n  starts 1 {lease_time(starts)};\n  ends {end};\n{extra}}}\n"


def clients(samples):
    return sorted(
        tuple(dict(labels)[k] for k in ("hostname", "ip", "mac"))
        for (name, labels), value in samples.items()
        if name == "dhcpd_leases_active_client"
    )


class LeaseMetrics(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarnwick-e2e-")
        self.path = os.path.join(self.dir, "dhcpd.leases")
        self.config = os.path.join(self.dir, "none.yaml")  # absent: defaults, one warning

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, text):
        with open(self.path, "wb") as f:
            f.write(text.encode() if isinstance(text, str) else text)

    def start(self, *args):
        return e2e.Exporter([f"--dhcpd.leases-file={self.path}", f"--config={self.config}", *args])

    def scrape(self, exporter):
        status, headers, body = exporter.get("/metrics")
        self.assertEqual(status, 200, body[:500])
        return body.decode(), e2e.metric_samples(body.decode())

    def value(self, samples, name):
        return samples[(name, frozenset())]

    def test_test_mode_serves_the_sample_file(self):
        with e2e.Exporter(["--test-mode", f"--dhcpd.leases-file={self.path}", f"--config={self.config}"]) as ex:
            text, s = self.scrape(ex)
            out = ex.stdout().decode()
        self.assertEqual(self.value(s, "dhcpd_leases_stats_count"), 2)
        self.assertEqual(self.value(s, "dhcpd_leases_stats_valid"), 1)
        self.assertEqual(self.value(s, "dhcpd_leases_stats_expired"), 1)
        self.assertEqual(clients(s), [("test-host-1", "192.168.1.100", "00:11:22:33:44:55")])
        self.assertIn('dhcpd_leases_active_client{hostname="test-host-1",ip="192.168.1.100",mac="00:11:22:33:44:55"} 1\n', text)
        self.assertIn('msg="创建测试租约文件成功: /tmp/dhcpd_test.leases"', out)
        self.assertIn('msg="使用租约文件: /tmp/dhcpd_test.leases"', out)
        self.assertFalse(os.path.exists(self.path), "test mode never touches the configured file")
        # The first scrape's bookkeeping.
        for name in ("dhcpd_leases_stats_scrapes_total", "dhcpd_leases_active_scrapes_total"):
            self.assertEqual(self.value(s, name), 1)
        for name in ("dhcpd_leases_stats_scrape_errors_total", "dhcpd_leases_active_scrape_errors_total",
                     "dhcpd_leases_stats_last_scrape_error", "dhcpd_leases_active_last_scrape_error"):
            self.assertEqual(self.value(s, name), 0)

    def test_start_up_lines_and_log_forms(self):
        self.write("")
        with self.start("--debug") as ex:
            self.scrape(ex)
            time.sleep(0.2)
            out = ex.stdout().decode().splitlines()
            err = ex.stderr().decode().splitlines()
        self.assertRegex(err[0], r'^time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)" level=info msg="=== 注册 DHCP 租约指标收集器 ==="$')
        self.assertRegex(err[1], r'level=info msg="tarnwick 指标注册完成"$')
        msgs = [line.split(" msg=", 1)[1] for line in out]
        self.assertRegex(out[0], r'^time="\d{4}-\d\d-\d\d \d\d:\d\d:\d\d" level=debug msg="调试模式已启用"$')
        self.assertEqual(msgs[1:4], [f'"使用租约文件: {self.path}"', f'"DHCP 信息收集器初始化完成，租约文件路径: {self.path}"',
                                     '"tarnwick version 1.0.0"'])
        self.assertTrue(msgs[4].startswith(f'"无法加载配置文件: 读取配置文件失败: open {self.config}: no such file or directory'))
        self.assertEqual(msgs[5], f'"启动指标服务器于 {ex.address}，指标路径：/metrics"')
        self.assertIn('level=debug msg="找到 0 个活跃租约"', "\n".join(out))

    def test_empty_file_has_no_client_family(self):
        self.write("")
        with self.start() as ex:
            text, s = self.scrape(ex)
        self.assertEqual(self.value(s, "dhcpd_leases_stats_count"), 0)
        # Not even its help and type lines (dhcpd_leases_active_clients_truncated is another family).
        self.assertIsNone(re.search(r"^(# (HELP|TYPE) )?dhcpd_leases_active_client[ {]", text, re.M))
        self.assertEqual(self.value(s, "dhcpd_leases_active_clients_truncated"), 0)
        self.assertEqual(self.value(s, "dhcpd_leases_stats_filetime"), int(os.stat(self.path).st_mtime))

    def test_missing_file_is_created_empty(self):
        os.umask(0o022)
        with self.start() as ex:
            _, s = self.scrape(ex)
            out = ex.stdout().decode()
        self.assertIn(f'level=warning msg="租约文件不存在: {self.path}"', out)
        self.assertIn('level=info msg="尝试创建空的租约文件"', out)
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o644)
        self.assertEqual(os.path.getsize(self.path), 0)
        self.assertEqual(self.value(s, "dhcpd_leases_stats_last_scrape_error"), 0)

    def test_file_in_missing_directory_is_never_read(self):
        self.path = os.path.join(self.dir, "nodir", "dhcpd.leases")
        with self.start() as ex:
            self.scrape(ex)
            text, s = self.scrape(ex)
            out = ex.stdout().decode()
        self.assertIn(f'level=error msg="创建空租约文件失败: open {self.path}: no such file or directory"', out)
        self.assertIn(f'level=info msg="DHCP 信息收集器初始化完成，租约文件路径: {self.path}"', out)
        self.assertIn(f'level=error msg="读取 DHCP 租约信息失败: open {self.path}: no such file or directory"', out)
        self.assertIn("dhcpd_leases_stats_filetime -6.21355968e+10\n", text)
        self.assertEqual(self.value(s, "dhcpd_leases_stats_count"), 0)
        self.assertEqual(self.value(s, "dhcpd_leases_stats_last_scrape_error"), 1)
        self.assertEqual(self.value(s, "dhcpd_leases_stats_scrape_errors_total"), 2)
        self.assertEqual(self.value(s, "dhcpd_leases_stats_scrapes_total"), 2)
        self.assertEqual(self.value(s, "dhcpd_leases_active_last_scrape_error"), 0)

    def test_removed_file_keeps_the_last_read(self):
        self.write(block("10.0.0.1", NOW + 86400, '  client-hostname "a";\n  hardware ethernet 00:00:00:00:00:01;\n'))
        with self.start() as ex:
            _, first = self.scrape(ex)
            os.remove(self.path)
            _, second = self.scrape(ex)
            out = ex.stdout().decode()
        self.assertIn("读取 DHCP 租约信息失败: open", out)
        self.assertEqual(self.value(second, "dhcpd_leases_stats_last_scrape_error"), 1)
        self.assertEqual(self.value(second, "dhcpd_leases_stats_scrape_errors_total"), 1)
        self.assertEqual(self.value(second, "dhcpd_leases_stats_count"), 1)
        self.assertEqual(self.value(second, "dhcpd_leases_stats_filetime"), self.value(first, "dhcpd_leases_stats_filetime"))
        self.assertEqual(clients(second), [("a", "10.0.0.1", "00:00:00:00:00:01")])

    def test_abandoned_never_ending_duplicates_and_odd_names(self):
        mac = "  hardware ethernet 00:00:00:00:00:{};\n"
        self.write(
            block("10.0.0.1", NOW + 86400, "  abandoned;\n" + mac.format("01"))
            + block("10.0.0.2", "never;", '  client-hostname "forever";\n' + mac.format("02"))
            + block("10.0.0.3", NOW + 86400, '  client-hostname "pc";\n' + mac.format("03"))
            + block("10.0.0.3", NOW + 90000, '  client-hostname "pc";\n' + mac.format("03"))
            + block("10.0.0.4", NOW + 86400, '  client-hostname "bad@@ name";\n' + mac.format("04"))
            + block("10.0.0.5", NOW - 60, '  client-hostname "gone";\n' + mac.format("05"))
        )
        # The odd host name holds the raw byte 0xFF, which is not UTF-8.
        with open(self.path, "rb") as f:
            raw = f.read().replace(b"@@", b"\xff")
        self.write(raw)
        with self.start() as ex:
            text, s = self.scrape(ex)
        self.assertEqual(self.value(s, "dhcpd_leases_stats_count"), 6)
        # valid: never-ending, both renewal blocks and the odd name; abandoned counts as neither.
        self.assertEqual(self.value(s, "dhcpd_leases_stats_valid"), 4)
        self.assertEqual(self.value(s, "dhcpd_leases_stats_expired"), 1)
        self.assertEqual(clients(s), [
            ("", "10.0.0.1", "00:00:00:00:00:01"),
            ("bad\ufffd name", "10.0.0.4", "00:00:00:00:00:04"),
            ("forever", "10.0.0.2", "00:00:00:00:00:02"),
            ("pc", "10.0.0.3", "00:00:00:00:00:03"),
        ])

    def test_simultaneous_scrapes_both_succeed(self):
        self.write("".join(block(f"10.1.{i // 250}.{i % 250}", NOW + 86400, f'  client-hostname "h{i}";\n') for i in range(3000)))
        with self.start() as ex:
            results = []

            def scrape():
                results.append(ex.get("/metrics"))

            threads = [threading.Thread(target=scrape) for _ in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
            _, last = self.scrape(ex)
        self.assertEqual([r[0] for r in results], [200] * 4)
        for _, _, body in results:
            self.assertEqual(self.value(e2e.metric_samples(body.decode()), "dhcpd_leases_stats_count"), 3000)
        self.assertEqual(self.value(last, "dhcpd_leases_stats_scrapes_total"), 5)


if __name__ == "__main__":
    e2e.main()
