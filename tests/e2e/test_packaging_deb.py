"""The Debian package, end to end on this machine: cpack builds it from the build tree under test, dpkg installs
it, the installed program, man page, completion and unit work, and remove and purge take everything away again.

The package is made from the tree that ctest runs in (the sanitizer build): what is under test is the packaging,
which is the same for every build type; packaging/build-deb.sh makes the optimised package that ships."""

import datetime
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import tarnwick_e2e as e2e

PACKAGE = "tarnwick"
INSTALLED_BIN = "/usr/bin/tarnwick"
MAN_PAGE = "/usr/share/man/man1/tarnwick.1.gz"
BASH_COMPLETION = "/usr/share/bash-completion/completions/tarnwick"
ZSH_COMPLETION = "/usr/share/zsh/vendor-completions/_tarnwick"
UNIT = "/lib/systemd/system/tarnwick.service"
SOCKET_UNIT = "/lib/systemd/system/tarnwick.socket"
DEFAULTS = "/etc/default/tarnwick"
CONFIG = "/etc/tarnwick/tarnwick.yaml"
DOC = "/usr/share/doc/tarnwick"
EXAMPLES = f"{DOC}/examples"
COPYRIGHT = f"{DOC}/copyright"
ICON = "/usr/share/icons/hicolor/48x48/apps/plovet.png"
SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ENABLED_LINK = "/etc/systemd/system/multi-user.target.wants/tarnwick.service"
HELPER_STATE = "/var/lib/systemd/deb-systemd-helper-enabled/tarnwick.service.dsh-also"
SOCKET_HELPER_STATE = "/var/lib/systemd/deb-systemd-helper-enabled/tarnwick.socket.dsh-also"

EXPECTED_FILES = {
    INSTALLED_BIN, MAN_PAGE, BASH_COMPLETION, ZSH_COMPLETION, UNIT, SOCKET_UNIT, DEFAULTS, CONFIG, COPYRIGHT, ICON,
    f"{EXAMPLES}/prometheus.yml", f"{EXAMPLES}/tarnwick-alerts.yml", f"{EXAMPLES}/tarnwick-rules.yml",
    f"{EXAMPLES}/grafana-dashboard.json", f"{EXAMPLES}/web-config.yml", f"{DOC}/README.md",
    *(f"{DOC}/docs/{name}" for name in os.listdir(os.path.join(SOURCE_ROOT, "docs")) if name.endswith(".md")),
}


def sh(*args, check=True, timeout=300, **kw):
    p = subprocess.run(list(args), capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL, **kw)
    if check and p.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({p.returncode}):\n{p.stdout}{p.stderr}")
    return p


def dpkg(*args):
    """dpkg, waiting (bounded) while another package tool, such as another test's apt-get, holds dpkg's lock."""
    deadline = time.monotonic() + 300
    while True:
        p = sh("dpkg", *args, check=False)
        if p.returncode == 0:
            return p
        if "lock" not in p.stderr or time.monotonic() > deadline:
            raise AssertionError(f"dpkg {' '.join(args)} failed ({p.returncode}):\n{p.stdout}{p.stderr}")
        time.sleep(2)


def package_state():
    """dpkg's state of the package (installed, half-configured, config-files, ...), or "" when it has none."""
    p = sh("dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE, check=False)
    state = p.stdout.strip() if p.returncode == 0 else ""
    return "" if state == "not-installed" else state


def present():
    return package_state() != ""


def user_exists(name):
    return sh("getent", "passwd", name, check=False).returncode == 0


def group_exists(name):
    return sh("getent", "group", name, check=False).returncode == 0


def skip_unless_dpkg_usable():
    """Exits with ctest's skip status, with one line saying why, where this machine cannot take the package."""
    reason = None
    if os.geteuid() != 0:
        reason = "installing a package needs root"
    elif shutil.which("dpkg") is None:
        reason = "dpkg is not available (not a Debian system)"
    elif present():
        reason = f"a tarnwick package is already on this machine (dpkg state {package_state()}); not replacing it"
    if reason:
        print(f"SKIP: {reason}", file=sys.stderr)
        sys.exit(e2e.SKIP)


def lease_time(delta_days):
    t = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=delta_days)
    return t.strftime("%w %Y/%m/%d %H:%M:%S")


class Package(unittest.TestCase):
    """Steps are numbered: each builds on the machine state that the one before left."""

    @classmethod
    def setUpClass(cls):
        build_dir = os.path.dirname(os.path.abspath(e2e.BIN))
        cpack_config = os.path.join(build_dir, "CPackConfig.cmake")
        if not os.path.exists(cpack_config):
            raise AssertionError(f"no CPackConfig.cmake beside {e2e.BIN}")
        cls.work = tempfile.mkdtemp(prefix="tarnwick-deb-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        # Runs even when a step fails half-way, so no run leaves the package on the machine.
        cls.addClassCleanup(cls.purge)
        started = time.monotonic()
        sh("cpack", "--config", cpack_config, "-B", cls.work, timeout=600)
        print(f"cpack took {time.monotonic() - started:.1f} s", file=sys.stderr)
        debs = [f for f in os.listdir(cls.work) if f.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError(f"cpack made {debs}")
        cls.deb = os.path.join(cls.work, debs[0])
        dpkg("-i", cls.deb)

    @staticmethod
    def purge():
        if present():
            dpkg("--purge", PACKAGE)

    def test_01_package_metadata(self):
        fields = {f: sh("dpkg-deb", "-f", self.deb, f).stdout.strip() for f in ("Package", "Version", "Depends")}
        self.assertEqual(fields["Package"], PACKAGE)
        self.assertTrue(fields["Version"].startswith("1.0.0-"), fields["Version"])
        depends = [d.split()[0] for d in fields["Depends"].split(", ")]
        # libc6, libstdc++6 and libzstd1 (zstd replies) only get there through dpkg-shlibdeps.
        for dep in ("adduser", "libc6", "libstdc++6", "libzstd1"):
            self.assertIn(dep, depends)
        files = {line.split()[-1].lstrip(".") for line in sh("dpkg-deb", "-c", self.deb).stdout.splitlines()
                 if not line.startswith("d")}
        self.assertEqual(files, EXPECTED_FILES)
        conffiles = sh("dpkg-query", "-W", "-f=${Conffiles}", PACKAGE).stdout.split()
        self.assertEqual({c for c in conffiles if c.startswith("/")}, {DEFAULTS, CONFIG})

    def test_01_maintainer_is_the_configured_one(self):
        # Set at build time: the build tree's cache holds what the packager chose (or the placeholder).
        build_dir = os.path.dirname(os.path.abspath(e2e.BIN))
        with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
            cached = re.search(r"^TARNWICK_PACKAGE_MAINTAINER:STRING=(.*)$", f.read(), re.M).group(1)
        maintainer = sh("dpkg-deb", "-f", self.deb, "Maintainer").stdout.strip()
        self.assertEqual(maintainer, cached)
        self.assertRegex(maintainer, r"^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
        self.assertNotIn("root@localhost", maintainer)

    def test_01_description_says_what_it_does(self):
        # Lines are wrapped for 80 columns: compare with the line breaks as single spaces.
        description = " ".join(sh("dpkg-deb", "-f", self.deb, "Description").stdout.split())
        for topic in ("pool", "failover", "DHCPv6", "TLS", "basic authentication", "appended"):
            self.assertIn(topic, description)

    def test_01_copyright_is_machine_readable(self):
        with open(COPYRIGHT, encoding="utf-8") as f:
            text = f.read()
        paragraphs = [p for p in text.split("\n\n") if p.strip()]
        fields = [dict(re.findall(r"^([A-Za-z-]+):[ \t]*(.*)$", p, re.M)) for p in paragraphs]
        self.assertEqual(fields[0].get("Format"), "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(fields[0].get("Upstream-Name"), PACKAGE)
        files = [f for f in fields if "Files" in f]
        self.assertEqual([(f["Files"], f["License"]) for f in files], [("*", "Apache-2.0")])
        self.assertTrue(files[0].get("Copyright"))
        # The licence named in a Files paragraph has its own paragraph, pointing at Debian's copy of the text.
        licences = [p for p, f in zip(paragraphs, fields) if set(f) == {"License"}]
        self.assertEqual(len(licences), 1)
        self.assertIn("/usr/share/common-licenses/Apache-2.0", licences[0])
        self.assertTrue(os.path.exists("/usr/share/common-licenses/Apache-2.0"))
        with open(os.path.join(SOURCE_ROOT, "LICENSE"), encoding="utf-8") as f:
            self.assertIn("Apache License\n                           Version 2.0", f.read())

    def test_01_example_rules_are_valid_as_installed(self):
        if shutil.which("promtool") is None:
            self.skipTest("promtool is not installed (Debian package prometheus)")
        for name in ("tarnwick-alerts.yml", "tarnwick-rules.yml"):
            p = sh("promtool", "check", "rules", f"{EXAMPLES}/{name}", check=False)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        p = sh("promtool", "check", "config", f"{EXAMPLES}/prometheus.yml", check=False)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_02_user_created_and_unit_not_enabled(self):
        entry = sh("getent", "passwd", "tarnwick").stdout.strip().split(":")
        self.assertEqual(entry[5], "/nonexistent")
        self.assertLess(int(entry[2]), 1000, "a system user")
        self.assertTrue(group_exists("tarnwick"))
        self.assertFalse(os.path.lexists(ENABLED_LINK), "installing must not enable the service")
        self.assertTrue(os.path.exists(HELPER_STATE), "the unit is registered with deb-systemd-helper")

    def test_03_installed_program_runs(self):
        p = sh(INSTALLED_BIN, "--version")
        self.assertEqual(p.stderr.splitlines()[-1], "tarnwick version 1.0.0")

    def test_04_man_page(self):
        self.assertEqual(sh("man", "-w", "tarnwick").stdout.strip(), MAN_PAGE)
        env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
        page = sh("man", "-l", MAN_PAGE, env=env).stdout
        for option in ("--dhcpd.leases-file", "--web.listen-address", "--config"):
            self.assertIn(option, page)
        # Where pools come from, which no option's help says.
        self.assertIn("POOLS", page)
        for source in ("pools:", "--dhcpd.subnets", "dhcpdConfig:"):
            self.assertIn(source, page)
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CONFIGURATION", "FILES", "EXAMPLES", "SEE ALSO"):
            self.assertRegex(page, rf"(?m)^{section}$")
        # What apropos and whatis index: the name and its one-line description.
        if shutil.which("lexgrog") is None:
            self.skipTest("lexgrog is not installed (Debian package man-db)")
        p = sh("lexgrog", MAN_PAGE, check=False)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertRegex(p.stdout, r'^\S+: "tarnwick - \S.*"$')

    def test_05_bash_completion_completes_dhcp_options(self):
        script = r"""
            source "$1"
            spec=$(complete -p tarnwick) || exit 3
            fn=${spec##*-F }; fn=${fn%% *}
            COMP_WORDS=(tarnwick --dhcp); COMP_CWORD=1; COMP_LINE="tarnwick --dhcp"; COMP_POINT=${#COMP_LINE}
            "$fn" tarnwick --dhcp tarnwick
            printf '%s\n' "${COMPREPLY[@]}"
        """
        p = sh("bash", "-c", script, "bash", BASH_COMPLETION)
        self.assertEqual(set(p.stdout.split()), {"--dhcpd.leases-file", "--dhcpd.subnets"})
        with open(ZSH_COMPLETION, encoding="utf-8") as f:
            self.assertTrue(f.readline().startswith("#compdef tarnwick"), "zsh autoloads only #compdef files")

    def test_06_units_pass_systemd_analyze_verify(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed (Debian package systemd)")
        # With the man page installed, verify also checks that Documentation=man:tarnwick(1) resolves.
        for unit in (UNIT, SOCKET_UNIT):
            with self.subTest(unit):
                p = sh("systemd-analyze", "verify", unit, check=False)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                self.assertEqual([line for line in (p.stdout + p.stderr).splitlines() if "tarnwick" in line], [])

    def test_07_serves_metrics_as_the_service_user(self):
        # Debian's dhcpd leaves its lease file root-owned with mode 0644: the service user must manage with that.
        lease_dir = tempfile.mkdtemp(prefix="tarnwick-leases-", dir=self.work)
        os.chmod(self.work, 0o755)
        os.chmod(lease_dir, 0o755)
        leases = os.path.join(lease_dir, "dhcpd.leases")
        with open(leases, "w", encoding="ascii") as f:
            f.write(f"lease 10.0.0.5 {{\n  starts {lease_time(-1)};\n  ends {lease_time(7)};\n"
                    f"  hardware ethernet 00:11:22:33:44:55;\n  client-hostname \"pkg-host\";\n}}\n"
                    f"lease 10.0.0.6 {{\n  starts {lease_time(-3)};\n  ends {lease_time(-2)};\n"
                    f"  hardware ethernet 00:11:22:33:44:66;\n}}\n")
        os.chmod(leases, 0o644)
        port = e2e.free_port()
        with tempfile.TemporaryFile() as out:
            proc = subprocess.Popen(
                ["setpriv", "--reuid=tarnwick", "--regid=tarnwick", "--init-groups", INSTALLED_BIN,
                 f"--web.listen-address=127.0.0.1:{port}", f"--dhcpd.leases-file={leases}", f"--config={CONFIG}"],
                stdout=out, stderr=subprocess.STDOUT)
            try:
                body = self.scrape(proc, port)
            finally:
                if proc.poll() is None:
                    os.kill(proc.pid, signal.SIGTERM)
                    try:
                        proc.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        os.kill(proc.pid, signal.SIGKILL)
                        proc.wait(timeout=10)
            out.seek(0)
            log = out.read().decode("utf-8", "replace")
        self.assertIn(f"成功从 {CONFIG} 加载配置", log)
        samples = e2e.metric_samples(body)
        self.assertEqual(samples[("dhcpd_leases_stats_count", frozenset())], 2)
        self.assertEqual(samples[("dhcpd_leases_stats_valid", frozenset())], 1)
        self.assertEqual(samples[("dhcpd_leases_stats_last_scrape_error", frozenset())], 0)
        client = frozenset({"hostname": "pkg-host", "ip": "10.0.0.5", "mac": "00:11:22:33:44:55"}.items())
        self.assertEqual(samples[("dhcpd_leases_active_client", client)], 1)
        # The icon the landing page links is the one the package installed.
        self.assertIn('href="/favicon.ico"', self.landing_page)
        status, content_type, icon = self.icon
        self.assertEqual((status, content_type), (200, "image/png"))
        with open(ICON, "rb") as f:
            self.assertEqual(icon, f.read())
        self.assertTrue(icon.startswith(b"\x89PNG\r\n\x1a\n"))

    def scrape(self, proc, port):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                raise AssertionError(f"installed exporter exited with {proc.returncode}")
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                    break
            except OSError:
                time.sleep(0.05)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            conn.request("GET", "/")
            r = conn.getresponse()
            self.assertEqual(r.status, 200)
            type(self).landing_page = r.read().decode()
            conn.request("GET", "/favicon.ico")
            r = conn.getresponse()
            type(self).icon = (r.status, r.getheader("Content-Type"), r.read())
            conn.request("GET", "/metrics")
            r = conn.getresponse()
            self.assertEqual(r.status, 200)
            return r.read().decode()
        finally:
            conn.close()

    def test_08_reinstall_keeps_edited_configuration_and_user(self):
        uid = sh("id", "-u", "tarnwick").stdout.strip()
        with open(DEFAULTS, "a", encoding="utf-8") as f:
            f.write("# edited by the admin\n")
        dpkg("-i", self.deb)
        with open(DEFAULTS, encoding="utf-8") as f:
            self.assertIn("# edited by the admin\n", f.read())
        self.assertEqual(sh("id", "-u", "tarnwick").stdout.strip(), uid)
        self.assertFalse(os.path.lexists(ENABLED_LINK))

    def test_09_remove_keeps_configuration_and_purge_removes_everything(self):
        dpkg("--remove", PACKAGE)
        self.assertFalse(os.path.exists(INSTALLED_BIN))
        self.assertFalse(os.path.exists(UNIT))
        self.assertTrue(os.path.exists(DEFAULTS) and os.path.exists(CONFIG), "remove keeps the conffiles")
        self.assertTrue(user_exists("tarnwick"), "remove keeps the user")

        dpkg("--purge", PACKAGE)
        self.assertEqual(sh("dpkg-query", "-W", PACKAGE, check=False).returncode, 1, "dpkg forgot the package")
        left = [f for f in (*EXPECTED_FILES, "/etc/tarnwick", DOC, HELPER_STATE, SOCKET_HELPER_STATE)
                if os.path.lexists(f)]
        self.assertEqual(left, [])
        self.assertFalse(user_exists("tarnwick"))
        self.assertFalse(group_exists("tarnwick"))


if __name__ == "__main__":
    if e2e.BIN and os.path.exists(e2e.BIN):
        skip_unless_dpkg_usable()
    e2e.main()
