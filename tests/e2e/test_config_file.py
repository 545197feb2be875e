"""The configuration file as the running program sees it: the load's log line, the listen address
and metrics path taken from the file, and the whole default configuration when the file is bad."""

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

    def test_failed_loads_warn_and_keep_every_default(self):
        missing = os.path.join(self.dir, "missing.yaml")
        cases = [
            (
                "quoted port",
                self.write('address: 10.9.9.9\nport: "9100"\nmetricsPath: /from-file\n'),
                "解析配置文件失败: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `9100` into int64",
            ),
            (
                "day unit",
                None,
                "解析配置文件失败: yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `7d` into time.Duration",
            ),
            ("syntax", None, "解析配置文件失败: yaml: line 1: did not find expected ',' or ']'"),
            ("missing", missing, f"读取配置文件失败: open {missing}: no such file or directory"),
            ("directory", self.dir, f"读取配置文件失败: read {self.dir}: is a directory"),
        ]
        contents = {
            "day unit": "metricsPath: /from-file\nlog:\n  maxAge: 7d\n",
            "syntax": "metricsPath: [/from-file\n",
        }
        for name, path, error in cases:
            with self.subTest(name):
                if path is None:
                    path = self.write(contents[name])
                with self.start(path) as ex:
                    # What decoded well (the metrics path) is not used either.
                    self.assertEqual(ex.get("/metrics")[0], 200)
                    self.assertEqual(ex.get("/from-file")[0], 404)
                    out = ex.stdout()
                self.assertIn(log_line("warning", f"无法加载配置文件: {error}, 使用默认配置"), out)
                self.assertNotIn('msg="成功从'.encode(), out)
                self.assertIn(log_line("info", f"启动指标服务器于 {ex.address}，指标路径：/metrics"), out)


if __name__ == "__main__":
    e2e.main()
