"""TLS, client certificates and basic authentication from the web configuration file, seen from
curl and openssl s_client; a file that cannot be used ends the run before anything listens."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import tarnwick_e2e as e2e
import tls_lab

START_LINE = "启动指标服务器于 {address}，指标路径：/metrics"


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class WebConfig(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarnwick-web-")
        # The web configuration and everything it names live in conf/; it names them relative to
        # itself while the exporter runs elsewhere.
        cls.conf = os.path.join(cls.tmp, "conf")
        os.mkdir(cls.conf)
        tls_lab.make_pki(cls.conf)
        cls.hash = tls_lab.bcrypt_hash("prometheus", "s3cret pass")
        cls.leases = os.path.join(cls.tmp, "dhcpd.leases")
        cls.ca = os.path.join(cls.conf, "ca.crt")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def configure(self, web_yaml):
        """Writes conf/web.yml and a tarnwick.yaml that names it; returns the latter's path."""
        web = os.path.join(self.conf, "web.yml")
        with open(web, "w", encoding="utf-8") as f:
            f.write(web_yaml)
        config = os.path.join(self.tmp, "tarnwick.yaml")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"web:\n  configFile: {web}\n")
        return config

    def start(self, web_yaml):
        config = self.configure(web_yaml)
        return e2e.Exporter([f"--config={config}", f"--dhcpd.leases-file={self.leases}"], cwd=self.tmp)

    def curl(self, ex, path="/metrics", *args):
        """(curl's exit status, HTTP status, response headers text, body) for https://ex/path."""
        headers = os.path.join(self.tmp, "headers.txt")
        body = os.path.join(self.tmp, "body.txt")
        for f in (headers, body):
            if os.path.exists(f):
                os.remove(f)
        p = subprocess.run(["curl", "-sS", "--max-time", "30", "-D", headers, "-o", body, "-w", "%{http_code}",
                            *args, f"https://{ex.address}{path}"], capture_output=True, text=True, timeout=60)
        return p.returncode, p.stdout, read_text(headers).lower(), read_text(body)

    def test_tls_and_basic_auth(self):
        web = ("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
               "http_server_config:\n  headers:\n    Strict-Transport-Security: max-age=31536000\n"
               f"basic_auth_users:\n  prometheus: {self.hash}\n")
        trusted = ("--cacert", self.ca)
        with self.start(web) as ex:
            code, status, headers, body = self.curl(ex, "/metrics", *trusted, "-u", "prometheus:s3cret pass")
            self.assertEqual((code, status), (0, "200"), body)
            self.assertIn("dhcpd_leases_stats_count", body)
            self.assertIn("strict-transport-security: max-age=31536000", headers)
            # Only a second request on the same connection is sure to meet the remembered check.
            code, status, _, _ = self.curl(ex, "/healthz", *trusted, "-u", "prometheus:s3cret pass")
            self.assertEqual((code, status), (0, "200"))

            code, _, _, _ = self.curl(ex, "/metrics", "--cacert", os.path.join(self.conf, "other-ca.crt"),
                                      "-u", "prometheus:s3cret pass")
            self.assertEqual(code, 60, "curl must refuse a certificate from a CA it does not trust")

            for name, auth in [("no credentials", ()), ("wrong password", ("-u", "prometheus:s3cret")),
                               ("unknown user", ("-u", "grafana:s3cret pass"))]:
                for path in ("/metrics", "/healthz", "/"):
                    with self.subTest(name, path=path):
                        code, status, headers, body = self.curl(ex, path, *trusted, *auth)
                        self.assertEqual((code, status), (0, "401"))
                        self.assertIn("www-authenticate: basic\n", headers)
                        self.assertIn("strict-transport-security: max-age=31536000", headers)
                        self.assertEqual(body, "Unauthorized\n")

            status, _, body = ex.get("/metrics")
            self.assertEqual(status, 400)
            self.assertEqual(body, b"400 Bad Request: client sent an HTTP request to an HTTPS server")
            ex.stop()
            out = ex.stdout().decode()
        self.assertIn(f'msg="{START_LINE.format(address=ex.address)}"', out)
        self.assertIn(f'msg="Web 配置 {self.conf}/web.yml：TLS 已启用，基本认证已启用"', out)

    def test_required_client_certificate(self):
        web = ("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
               "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n")
        client = ("--cert", os.path.join(self.conf, "client.crt"), "--key", os.path.join(self.conf, "client.key"))
        with self.start(web) as ex:
            code, status, _, body = self.curl(ex, "/metrics", "--cacert", self.ca, *client)
            self.assertEqual((code, status), (0, "200"))
            self.assertIn("dhcpd_leases_stats_count", body)
            code, status, _, _ = self.curl(ex, "/metrics", "--cacert", self.ca)
            self.assertNotEqual(code, 0, "a client without a certificate must not be served")
            self.assertNotEqual(status, "200")
            ex.stop()
            out = ex.stdout().decode()
        self.assertIn("TLS 已启用，基本认证未启用", out)

    def test_protocol_versions(self):
        # The client must be willing to speak TLS 1.1 for the server's refusal to show.
        tls11 = ("-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0")
        cases = [
            ("default minimum TLS12", "", [(tls11, False), (("-tls1_2",), True), (("-tls1_3",), True)]),
            ("minimum TLS13", "  min_version: TLS13\n", [(("-tls1_2",), False), (("-tls1_3",), True)]),
            ("maximum TLS12", "  max_version: TLS12\n", [(("-tls1_3",), False), (("-tls1_2",), True)]),
        ]
        for name, extra, attempts in cases:
            web = f"tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n{extra}"
            with self.start(web) as ex:
                for args, served in attempts:
                    with self.subTest(name, client=args[0]):
                        code, out = tls_lab.served_subject(ex.port, self.ca, args)
                        if served:
                            self.assertEqual(code, 0, out)
                            self.assertIn("Verify return code: 0 (ok)", out)
                        else:
                            self.assertNotEqual(code, 0, out)
                            self.assertIn("alert protocol version", out)

    def test_replaced_certificate_is_served_on_the_next_connection(self):
        # Its own certificate files, since this test replaces them.
        for name in ("server.crt", "server.key"):
            shutil.copy(os.path.join(self.conf, name), os.path.join(self.conf, "renewing-" + name))
        web = "tls_server_config:\n  cert_file: renewing-server.crt\n  key_file: renewing-server.key\n"
        with self.start(web) as ex:
            code, out = tls_lab.served_subject(ex.port, self.ca)
            self.assertEqual(code, 0, out)
            self.assertIn("subject=CN = server", out)
            tls_lab.make_server_cert(self.conf, "renewing-server", "renewed")
            code, out = tls_lab.served_subject(ex.port, self.ca)
            self.assertEqual(code, 0, out)
            self.assertIn("subject=CN = renewed", out)
            ex.stop()
            log = ex.stdout().decode()
        self.assertIn("TLS 证书文件已更改，已重新加载", log)

    def test_file_that_asks_for_nothing_keeps_plain_http(self):
        with self.start("# nothing asked\n") as ex:
            status, _, body = ex.get("/metrics")
            self.assertEqual(status, 200)
            self.assertIn(b"dhcpd_leases_stats_count", body)
            ex.stop()
            out = ex.stdout().decode()
        self.assertIn(f'msg="{START_LINE.format(address=ex.address)}"', out)
        self.assertIn("TLS 未启用，基本认证未启用", out)

    def test_unusable_file_ends_the_run_before_listening(self):
        tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
        web = os.path.join(self.conf, "web.yml")
        cases = [
            ("unknown top-level key", "tls_config:\n  cert_file: server.crt\n",
             "yaml: unmarshal errors:\n  line 1: field tls_config not found in type web.Config"),
            ("unknown TLS key", tls + "  certfile: x\n",
             "yaml: unmarshal errors:\n  line 4: field certfile not found in type web.TLSConfig"),
            ("missing key file", "tls_server_config:\n  cert_file: server.crt\n  key_file: absent.key\n",
             f"TLS private key: open {self.conf}/absent.key: no such file or directory"),
            ("key of another certificate", "tls_server_config:\n  cert_file: server.crt\n  key_file: client.key\n",
             f"TLS private key {self.conf}/client.key: does not match the certificate"),
            ("certificate without key", "tls_server_config:\n  cert_file: server.crt\n", "missing key_file or key"),
            ("bad hash", "basic_auth_users:\n  prometheus: s3cret\n",
             'basic_auth_users "prometheus": not a bcrypt hash'),
            ("unknown cipher", tls + "  cipher_suites: [TLS_RSA_WITH_NOTHING]\n",
             'TLS cipher suite "TLS_RSA_WITH_NOTHING": unknown'),
            ("unknown version", tls + "  min_version: TLS14\n", 'unknown min_version "TLS14"'),
            ("unknown client auth type", tls + "  client_auth_type: Always\n", 'unknown client_auth_type "Always"'),
            ("header that cannot be set", "http_server_config:\n  headers:\n    Server: tarnwick\n",
             'HTTP header "Server" can not be configured'),
        ]
        for name, content, reason in cases:
            with self.subTest(name):
                config = self.configure(content)
                port = e2e.free_port()
                status, out, err = e2e.run([f"--config={config}", f"--dhcpd.leases-file={self.leases}",
                                            f"--web.listen-address=127.0.0.1:{port}"], cwd=self.tmp)
                self.assertEqual(status, 1, err)
                self.assertIn(f"加载 Web 配置文件 {web} 失败: {reason}", err.decode())
                self.assertNotIn("启动指标服务器".encode(), out)

        missing = os.path.join(self.tmp, "absent-web.yml")
        config = os.path.join(self.tmp, "tarnwick.yaml")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"web:\n  configFile: {missing}\n")
        status, out, err = e2e.run([f"--config={config}", f"--dhcpd.leases-file={self.leases}",
                                    f"--web.listen-address=127.0.0.1:{e2e.free_port()}"])
        self.assertEqual(status, 1)
        self.assertIn(f"加载 Web 配置文件 {missing} 失败: open {missing}: no such file or directory", err.decode())

    def test_configuration_that_names_a_web_file_but_cannot_be_loaded_ends_the_run(self):
        # Falling back to the defaults would serve without the TLS and authentication asked for.
        config = os.path.join(self.tmp, "tarnwick.yaml")
        for name, content in [("type error elsewhere", 'port: "9100"\nweb:\n  configFile: web.yml\n'),
                              ("syntax error", "web:\n  configFile: web.yml\n address: [\n"),
                              ("misspelt key", "web:\n  confgFile: web.yml\n")]:
            with self.subTest(name):
                with open(config, "w", encoding="utf-8") as f:
                    f.write(content)
                port = e2e.free_port()
                status, out, err = e2e.run([f"--config={config}", f"--dhcpd.leases-file={self.leases}",
                                            f"--web.listen-address=127.0.0.1:{port}"], cwd=self.tmp)
                self.assertEqual(status, 1, err)
                self.assertIn("无法加载配置文件: 解析配置文件失败: ", err.decode())
                self.assertNotIn("启动指标服务器".encode(), out)

    def test_rate_limit_answers_too_many_requests(self):
        # Checked before authentication and after the extra headers, for the whole server.
        web = ("http_server_config:\n  headers:\n    X-Frame-Options: deny\n"
               "rate_limit:\n  interval: 1h\n  burst: 3\n"
               f"basic_auth_users:\n  prometheus: {self.hash}\n")
        with self.start(web) as ex:
            statuses = []
            for path in ("/metrics", "/healthz", "/", "/metrics", "/healthz"):
                status, headers, body = ex.get(path)
                statuses.append(status)
                self.assertEqual(headers.get("x-frame-options"), "deny")
                if status == 429:
                    self.assertEqual(body, b"Too Many Requests\n")
                    self.assertNotIn("www-authenticate", headers)
            ex.stop()
        self.assertEqual(statuses, [401, 401, 401, 429, 429])


if __name__ == "__main__":
    missing = tls_lab.missing_tools()
    if missing:
        print("skipped: missing " + ", ".join(missing))
        sys.exit(e2e.SKIP)
    e2e.main()
