"""The flags exporter users type everywhere: several listen addresses, sockets from systemd socket activation,
the log's level and format, and a web configuration file named on the command line."""

import base64
import http.client
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import tarnwick_e2e as e2e
import tls_lab

START_LINE = "启动指标服务器于 {address}，指标路径：/metrics"


def get_status(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request("GET", path)
        r = conn.getresponse()
        r.read()
        return r.status
    finally:
        conn.close()


class EcosystemFlags(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwick-flags-")
        self.leases = os.path.join(self.tmp, "dhcpd.leases")
        open(self.leases, "w").close()
        # No configuration file: its warning is a known line at warning level.
        self.args = [f"--dhcpd.leases-file={self.leases}", f"--config={os.path.join(self.tmp, 'none.yaml')}"]

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, name, text):
        path = os.path.join(self.tmp, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_every_listen_address_serves_the_same_routes(self):
        second = e2e.free_port()
        with e2e.Exporter([*self.args, f"--web.listen-address=127.0.0.1:{second}"]) as ex:
            for path in ("/metrics", "/healthz", "/"):
                self.assertEqual((get_status(ex.port, path), get_status(second, path)), (200, 200), path)
            ex.stop()
            out = ex.stdout().decode()
        for address in (ex.address, f"127.0.0.1:{second}"):
            self.assertIn(f'msg="{START_LINE.format(address=address)}"', out)

    def test_a_second_address_that_cannot_be_listened_on_ends_the_run(self):
        busy = e2e.free_port()
        with e2e.Exporter([*self.args, f"--web.listen-address=127.0.0.1:{busy}"]):
            status, _, err = e2e.run([*self.args, f"--web.listen-address=127.0.0.1:{e2e.free_port()}",
                                      f"--web.listen-address=127.0.0.1:{busy}"])
        self.assertEqual(status, 1)
        self.assertEqual(err.decode().splitlines()[-1],
                         f"listen tcp 127.0.0.1:{busy}: bind: address already in use")

    def test_sockets_from_systemd_socket_activation(self):
        if shutil.which("systemd-socket-activate") is None:
            self.skipTest("systemd-socket-activate is not installed (Debian package systemd)")
        ports = [e2e.free_port(), e2e.free_port()]
        # systemd-socket-activate starts the exporter at the first connection, in its own place (same pid).
        prefix = ["systemd-socket-activate", *[f"--listen=127.0.0.1:{p}" for p in ports]]
        with e2e.Exporter([*self.args, "--web.systemd-socket"], port=ports[0], choose_address=False,
                          prefix=prefix) as ex:
            for port in ports:
                ex.port = port
                status, _, body = ex.get("/metrics")
                self.assertEqual(status, 200, port)
                self.assertIn(b"dhcpd_leases_stats_count", body)
            ex.stop()
            out = ex.stdout().decode()
        for port in ports:
            self.assertIn(f'msg="{START_LINE.format(address=f"127.0.0.1:{port}")}"', out)

    def test_systemd_socket_without_activation_ends_the_run(self):
        status, _, err = e2e.run([*self.args, "--web.systemd-socket"])
        self.assertEqual(status, 1)
        self.assertEqual(err.decode().splitlines()[-1], "no socket activation file descriptors found")

    def test_log_level_and_format(self):
        version = "tarnwick version "
        missing = "无法加载配置文件"
        debug = "调试模式已启用"
        cases = [
            # (arguments, texts that must be logged, texts that must not)
            ([], [version, missing], [debug]),
            (["--log.level=debug"], [debug, version, missing], []),
            (["--log.level=warn"], [missing], [version, debug]),
            (["--log.level=error"], [], [missing, version, debug]),
            (["--debug", "--log.level=error"], [debug, version, missing], []),
            (["--log.format=json"], [version, missing], [debug]),
            (["--log.format=json", "--log.level=warn"], [missing], [version]),
        ]
        for extra, present, absent in cases:
            with self.subTest(extra=extra):
                with e2e.Exporter([*self.args, *extra]) as ex:
                    self.assertEqual(ex.get("/metrics")[0], 200)
                    ex.stop()
                    lines = ex.stdout().decode().splitlines()
                if "--log.format=json" in extra:
                    records = [json.loads(line) for line in lines]
                    for record in records:
                        self.assertEqual(sorted(record), ["level", "msg", "time"], record)
                    messages = [(r["level"], r["msg"]) for r in records]
                else:
                    self.assertTrue(all(line.startswith('time="') for line in lines), lines)
                    messages = [("", line) for line in lines]
                for text in present:
                    self.assertTrue(any(text in m for _, m in messages), (text, lines))
                for text in absent:
                    self.assertFalse(any(text in m for _, m in messages), (text, lines))
                if "--log.format=json" in extra:
                    self.assertIn("warning", [level for level, m in messages if m.startswith(missing)])

    def test_refused_log_values(self):
        for flag, allowed in (("--log.level=verbose", "debug,info,warn,error"), ("--log.format=text", "logfmt,json")):
            with self.subTest(flag):
                status, _, err = e2e.run([*self.args, flag])
                self.assertEqual(status, 1)
                self.assertEqual(err.decode().splitlines()[-1],
                                 f"tarnwick: error: enum value must be one of {allowed}, got "
                                 f"'{flag.split('=')[1]}', try --help")

    def test_web_config_file_flag_wins_over_the_file(self):
        pass_hash = tls_lab.bcrypt_hash("prometheus", "s3cret", cost=4)
        flag_web = self.write("flag-web.yml", f"basic_auth_users:\n  prometheus: {pass_hash}\n")
        # The file's own web configuration cannot be used at all: were it read, the run would end.
        config = self.write("tarnwick.yaml", f"web:\n  configFile: {os.path.join(self.tmp, 'missing-web.yml')}\n")
        args = [f"--dhcpd.leases-file={self.leases}", f"--config={config}"]
        status, _, err = e2e.run(args + [f"--web.listen-address=127.0.0.1:{e2e.free_port()}"])
        self.assertEqual(status, 1, err)
        with e2e.Exporter([*args, f"--web.config.file={flag_web}"]) as ex:
            self.assertEqual(ex.get("/metrics")[0], 401)
            token = base64.b64encode(b"prometheus:s3cret").decode()
            self.assertEqual(ex.get("/metrics", {"Authorization": f"Basic {token}"})[0], 200)


if __name__ == "__main__":
    e2e.main()
