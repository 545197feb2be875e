"""The service files as they are installed: the systemd unit is valid, the options in the /etc/default file are
ones the program accepts, and the example configuration file loads without a warning."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import tarnwick_e2e as e2e

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PACKAGING = os.path.join(ROOT, "packaging")


def configured(name, **values):
    """A packaging/<name> template with its @NAME@ placeholders filled as the install script fills them."""
    with open(os.path.join(PACKAGING, name), encoding="utf-8") as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace(f"@{key}@", value)
    assert not re.search(r"@[A-Z_]+@", text), f"unfilled placeholder in {name}"
    return text


class ServiceFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarnwick-service-")
        self.etc = os.path.join(self.dir, "etc")
        os.makedirs(os.path.join(self.etc, "default"))
        self.defaults = os.path.join(self.etc, "default", "tarnwick")
        with open(self.defaults, "w", encoding="utf-8") as f:
            f.write(configured("tarnwick.default.in", TARNWICK_ETC_DIR=self.etc))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_units_pass_systemd_analyze_verify(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed (Debian package systemd)")
        service = os.path.join(self.dir, "tarnwick.service")
        with open(service, "w", encoding="utf-8") as f:
            f.write(configured("tarnwick.service.in", TARNWICK_ETC_DIR=self.etc,
                               TARNWICK_BIN_DIR=os.path.dirname(os.path.abspath(e2e.BIN))))
        socket = os.path.join(self.dir, "tarnwick.socket")
        shutil.copy(os.path.join(PACKAGING, "tarnwick.socket"), socket)
        # The man page is not installed here; the package test verifies with it. The socket is verified beside the
        # service it starts.
        for units in ([service], [socket, service]):
            with self.subTest(os.path.basename(units[0])):
                p = subprocess.run(["systemd-analyze", "verify", "--man=no", *units], capture_output=True, text=True,
                                   timeout=120)
                complaints = [line for line in (p.stdout + p.stderr).splitlines() if "tarnwick" in line]
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                self.assertEqual(complaints, [])

    def test_socket_unit_hands_over_its_listening_socket(self):
        # The exporter takes listening sockets only: one instance per connection (Accept=yes) would not work.
        with open(os.path.join(PACKAGING, "tarnwick.socket"), encoding="utf-8") as f:
            lines = [line.strip() for line in f if line.strip() and not line.startswith("#")]
        self.assertIn("Accept=no", lines)
        self.assertIn("ListenStream=8090", lines)
        self.assertIn("WantedBy=sockets.target", lines)

    def test_default_args_are_accepted_by_the_program(self):
        # The unit passes $ARGS split at blanks; the shell does the same here. --version comes last, so any option
        # before it that the program does not know ends the run with status 1 instead.
        cases = [("ARGS from the file", None, 0), ("an unknown option", "--dhcpd.no-such-option", 1)]
        for name, extra, want in cases:
            with self.subTest(name):
                script = f'. "$1"; exec "$2" $ARGS {extra or ""} --version'
                p = subprocess.run(["sh", "-c", script, "sh", self.defaults, e2e.BIN], capture_output=True,
                                   timeout=60)
                self.assertEqual(p.returncode, want, p.stderr)
                if want == 0:
                    self.assertIn(b"tarnwick version ", p.stderr)

    def test_example_configuration_loads(self):
        config = os.path.join(PACKAGING, "tarnwick.yaml")
        with e2e.Exporter(["--test-mode", f"--config={config}"]) as exporter:
            status, _, body = exporter.get("/metrics")
            exporter.stop()
            out = exporter.stdout().decode()
        self.assertEqual(status, 200)
        self.assertIn(b"dhcpd_leases_stats_count", body)
        self.assertIn(f"成功从 {config} 加载配置", out)
        self.assertNotIn("无法加载配置文件", out)


if __name__ == "__main__":
    e2e.main()
