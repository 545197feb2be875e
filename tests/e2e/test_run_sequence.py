"""The run sequence as a user meets it: which listen address wins, and how the process ends."""

import os
import socket
import shutil
import subprocess
import tempfile
import time
import unittest

import tarnwick_e2e as e2e


class RunSequence(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.leases = os.path.join(self.tmp.name, "dhcpd.leases")
        open(self.leases, "w").close()

    def tearDown(self):
        self.tmp.cleanup()

    def config(self, text):
        path = os.path.join(self.tmp.name, "tarnwick.yaml")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_the_default_listen_address_given_explicitly_still_yields_to_the_file(self):
        port = e2e.free_port()
        path = self.config(f"address: 127.0.0.1\nport: {port}\n")
        with e2e.Exporter(["--web.listen-address=:8090", "--web.telemetry-path=/metrics", f"--config={path}",
                           f"--dhcpd.leases-file={self.leases}"], port=port, choose_address=False) as ex:
            self.assertEqual(ex.get("/metrics")[0], 200)

    def test_an_ipv6_address_from_the_file_is_bracketed(self):
        try:
            with socket.socket(socket.AF_INET6) as s:
                s.bind(("::1", 0))
        except OSError:
            self.skipTest("no IPv6 loopback here")
        port = e2e.free_port()
        path = self.config(f"address: '::1'\nport: {port}\n")
        p = subprocess.Popen([e2e.BIN, f"--config={path}", f"--dhcpd.leases-file={self.leases}"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            for _ in range(200):
                try:
                    socket.create_connection(("::1", port), timeout=0.5).close()
                    break
                except OSError:
                    if p.poll() is not None:
                        self.fail(p.stderr.read())
                    time.sleep(0.05)
            else:
                self.fail("never listened on [::1]")
        finally:
            p.kill()
            out, _ = p.communicate(timeout=10)
        self.assertIn(f"启动指标服务器于 [::1]:{port}，指标路径：/metrics".encode(), out)

    def test_build_info_names_the_commit_and_branch_it_was_built_from(self):
        root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

        def git(*args):
            return subprocess.run(["git", "-C", root, *args], capture_output=True, text=True, timeout=30)

        with e2e.Exporter([f"--dhcpd.leases-file={self.leases}"]) as ex:
            status, _, body = ex.get("/metrics")
        self.assertEqual(status, 200)
        infos = [labels for (name, labels) in e2e.metric_samples(body.decode()) if name == "tarnwick_build_info"]
        self.assertEqual(len(infos), 1)
        labels = dict(infos[0])
        self.assertEqual(labels["version"], "1.0.0")
        if shutil.which("git") is None:
            # Sources fetched without git installed (a minimal machine): the build could not ask either.
            self.assertEqual((labels["revision"], labels["branch"]), ("unknown", "unknown"))
            return
        if git("rev-parse", "HEAD").returncode != 0:
            self.skipTest("the sources are not a git checkout git can read")
        # A commit of this checkout (the one built, which later commits may have followed), and a branch of it.
        self.assertRegex(labels["revision"], r"^[0-9a-f]{40}$")
        self.assertEqual(git("cat-file", "-t", labels["revision"]).stdout.strip(), "commit")
        if labels["branch"] != "unknown":
            self.assertEqual(git("rev-parse", "--verify", "--quiet", f"refs/heads/{labels['branch']}").returncode, 0)

    def test_command_line_error_ends_with_status_one_after_the_start_up_lines(self):
        status, out, err = e2e.run(["--no-config"])
        self.assertEqual(status, 1)
        self.assertEqual(out, b"")
        lines = err.decode().splitlines()
        self.assertEqual(len(lines), 3)
        self.assertIn('msg="=== 注册 DHCP 租约指标收集器 ==="', lines[0])
        self.assertIn('msg="tarnwick 指标注册完成"', lines[1])
        self.assertEqual(lines[2], "tarnwick: error: unknown long flag '--no-config', try --help")

    def test_version_wins_over_help(self):
        for args in (["--help", "--version"], ["--version", "--help"], ["--version", "--bogus"]):
            status, out, err = e2e.run(args)
            self.assertEqual(status, 0, args)
            self.assertEqual(err.decode().splitlines()[2], "tarnwick version 1.0.0")


if __name__ == "__main__":
    e2e.main()
