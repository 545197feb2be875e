"""Input meant to crash the exporter or make it balloon, against the built binary on loopback: label
values as long as the readers take (host names, pool and shared-network names, dhcpd.conf edited
while running) in every format and coding, YAML aliases, redirects that would leave the host,
password and certificate edge cases, and a DHCPv4 file named as the DHCPv6 one."""

import gzip
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import tarnwick_e2e as e2e
import tls_lab

RELEASE_BIN = os.environ.get("TARNWICK_RELEASE_BIN", "")
PB = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding="
# Openwall's bcrypt test vector for "U*U", cost 5.
HASH = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"


def lease_time(t):
    return time.strftime("%Y/%m/%d %H:%M:%S", time.gmtime(t))


def lease(ip, mac, hostname):
    return (f"lease {ip} {{\n  starts 1 {lease_time(time.time() - 60)};\n  ends never;\n  binding state active;\n"
            f"  hardware ethernet {mac};\n  client-hostname \"{hostname}\";\n}}\n")


def varint(buf, i):
    value, shift = 0, 0
    while True:
        b = buf[i]
        i += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return value, i


def fields(msg):
    """(field number, value) of a Protocol Buffers message: bytes for length-delimited fields."""
    i = 0
    while i < len(msg):
        key, i = varint(msg, i)
        kind = key & 7
        if kind == 0:
            value, i = varint(msg, i)
        elif kind == 1:
            value, i = msg[i:i + 8], i + 8
        elif kind == 2:
            n, i = varint(msg, i)
            value, i = msg[i:i + n], i + n
        elif kind == 5:
            value, i = msg[i:i + 4], i + 4
        else:
            raise AssertionError(f"wire type {kind}")
        yield key >> 3, value


def delimited_families(body):
    """{family name: [{label: value}]} of a delimited Protocol Buffers reply, read by hand."""
    out = {}
    i = 0
    while i < len(body):
        n, i = varint(body, i)
        family, i = body[i:i + n], i + n
        name, metrics = None, []
        for number, value in fields(family):
            if number == 1:
                name = value.decode()
            elif number == 4:
                labels = {}
                for m_number, m_value in fields(value):
                    if m_number == 1:
                        pair = dict(fields(m_value))
                        labels[pair.get(1, b"").decode()] = pair.get(2, b"").decode()
                metrics.append(labels)
        out[name] = metrics
    return out


def brief(value):
    """Long label values shortened for comparisons whose failures must stay readable."""
    if isinstance(value, str):
        return value if len(value) <= 64 else f"{value[:8]}…{len(value)}…{value[-16:]}"
    if isinstance(value, (list, tuple)):
        return type(value)(brief(v) for v in value)
    if isinstance(value, (set, frozenset)):
        return {brief(v) for v in value}
    return value


_PEAK = ("import os, subprocess, sys\n"
         "p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)\n"
         "err = p.stderr.read()\n"
         "_, status, usage = os.wait4(p.pid, 0)\n"
         "sys.stderr.buffer.write(err)\n"
         "print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)\n")


def run_for_peak(args):
    """(exit status, standard error, peak resident kB) of a program run to its end."""
    p = subprocess.run([sys.executable, "-c", _PEAK, *args], capture_output=True, text=True, timeout=120)
    status, peak_kb = p.stdout.split()
    return int(status), p.stderr, int(peak_kb)


class HostileInput(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarnwick-hostile-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)
        return self.path(name)

    def binaries(self):
        """The binary under test, and the release build beside it when there is one: the sanitizers'
        builds keep the default stack for connection threads, the release build has 256 KiB ones."""
        out = [e2e.BIN]
        if RELEASE_BIN and os.path.exists(RELEASE_BIN) and os.path.realpath(RELEASE_BIN) != os.path.realpath(e2e.BIN):
            out.append(RELEASE_BIN)
        return out

    def test_long_labels_scrape_in_every_format_and_coding(self):
        host = "h" * 65000  # a lease-file line holds up to 65,535 bytes
        hosts = [host if i % 3 else host[:-10] + f"{i:010d}" for i in range(120)]
        blocks = [lease(f"10.0.{i // 100}.{i % 100 + 1}", f"00:00:00:00:{i // 100:02x}:{i % 100:02x}", h)
                  for i, h in enumerate(hosts)]
        blocks.append(blocks[0])  # a renewal: the same client again
        self.write("dhcpd.leases", "".join(blocks))
        pool = "p" * (1 << 20)
        self.write("tarnwick.yaml",
                   f"pools:\n  - name: {pool}1\n    sharedNetwork: {pool}\n    ranges: [\"10.0.0.0/24\"]\n"
                   f"  - name: {pool}2\n    sharedNetwork: {pool}\n    ranges: [\"10.0.1.0/24\"]\n"
                   f"dhcpdConfig: {self.path('dhcpd.conf')}\n")
        network = "n" * (1 << 20)

        def dhcpd_conf(name):
            return (f"shared-network \"{name}\" {{\n  subnet 10.1.0.0 netmask 255.255.0.0 {{\n"
                    "    pool { range 10.1.0.10 10.1.0.20; }\n    pool { range 10.1.1.10 10.1.1.20; }\n  }\n"
                    "  pool { range 10.1.2.10 10.1.2.20; }\n}\n")

        want_clients = {(h, f"10.0.{i // 100}.{i % 100 + 1}") for i, h in enumerate(hosts)}

        def want_pools(name):
            return {(pool + "1", pool), (pool + "2", pool), ("10.1.0.0/16/pool1", name), ("10.1.0.0/16/pool2", name),
                    (name + "/pool1", name)}

        for binary in self.binaries():
            with self.subTest(binary=binary):
                self.write("dhcpd.conf", dhcpd_conf(network))
                with e2e.Exporter([f"--dhcpd.leases-file={self.path('dhcpd.leases')}",
                                   f"--config={self.path('tarnwick.yaml')}"], binary=binary) as ex:
                    status, headers, body = ex.get("/metrics")
                    self.assertEqual(status, 200)
                    samples = e2e.metric_samples(body.decode())
                    clients = {(dict(l)["hostname"], dict(l)["ip"]) for (n, l) in samples
                               if n == "dhcpd_leases_active_client"}
                    self.assertEqual(brief(clients), brief(want_clients))
                    pools = {(dict(l)["pool"], dict(l)["shared_network"]) for (n, l) in samples
                             if n == "dhcpd_leases_pool_info"}
                    self.assertEqual(brief(pools), brief(want_pools(network)))

                    status, headers, body = ex.get("/metrics", {"Accept-Encoding": "gzip"})
                    self.assertEqual((status, headers.get("content-encoding")), (200, "gzip"))
                    unzipped = e2e.metric_samples(gzip.decompress(body).decode())
                    kept = ("dhcpd_leases_active_client", "dhcpd_leases_pool_info")
                    self.assertTrue({k for k in unzipped if k[0] in kept} == {k for k in samples if k[0] in kept})

                    for coding in ("identity", "gzip"):
                        status, headers, body = ex.get("/metrics", {"Accept": PB + "delimited",
                                                                    "Accept-Encoding": coding})
                        self.assertEqual(status, 200)
                        families = delimited_families(gzip.decompress(body) if coding == "gzip" else body)
                        got = [(m["hostname"], m["ip"]) for m in families["dhcpd_leases_active_client"]]
                        want = sorted(want_clients, key=lambda c: (c[0].encode(), c[1].encode()))
                        self.assertEqual(brief(got), brief(want))
                        self.assertEqual(len(families["dhcpd_leases_pool_size_addresses"]), 5)

                    for form in ("text", "compact-text"):
                        status, headers, body = ex.get("/metrics", {"Accept": PB + form})
                        self.assertEqual(status, 200)
                        self.assertEqual(body.count(host[:-10].encode()), len(hosts))

                    # dhcpd.conf is read again when it changes: another long name, still served.
                    time.sleep(0.01)
                    self.write("dhcpd.conf", dhcpd_conf(network + "x"))
                    status, _, body = ex.get("/metrics")
                    self.assertEqual(status, 200)
                    pools = {(dict(l)["pool"], dict(l)["shared_network"]) for (n, l) in e2e.metric_samples(body.decode())
                             if n == "dhcpd_leases_pool_info"}
                    self.assertEqual(brief(pools), brief(want_pools(network + "x")))
                    self.assertIsNone(ex.proc.poll(), "the exporter must still run")

    def test_yaml_aliases_cannot_make_it_balloon(self):
        # A 100 KB anchor used by 2,000 pools: 200 MB of names from a 190 KB file.
        big = "x" * 100000
        pools = [f"  - name: &big {big}\n    ranges: [\"10.0.0.1-10.0.0.2\"]\n"]
        pools += ["  - name: *big\n    ranges: [\"10.0.0.1-10.0.0.2\"]\n"] * 2000
        config = self.write("tarnwick.yaml", "pools:\n" + "".join(pools))
        size = os.path.getsize(config)
        # A file that cannot be used ends the run, so the peak is the exited process's usage. A process
        # started from this one counts this one's memory in its peak (exec keeps it), so a small
        # interpreter starts it and reports its own.
        status, err, peak_kb = run_for_peak([e2e.BIN, f"--dhcpd.leases-file={self.path('dhcpd.leases')}",
                                             f"--config={config}", f"--web.listen-address=127.0.0.1:{e2e.free_port()}"])
        limit = 10 * size
        self.assertEqual(status, 1, err)
        self.assertIn(f"yaml: document contains excessive aliasing: aliases expand to more than {limit} bytes "
                      f"(10 times the document's {size} bytes, at least 65536)", err)
        # Far below the hundreds of megabytes the copies would take (the sanitizers' own share included).
        self.assertLess(peak_kb / 1024, 150, "peak resident memory in MB")

    def test_redirects_stay_on_this_host(self):
        cases = [
            (b"/\\evil.example/.", b"/%5Cevil.example"),
            (b"//evil.example/.", b"/evil.example"),
            (b"/./\\/evil.example", b"/%5C/evil.example"),
            (b"/%5Cevil.example/./", b"/%5Cevil.example/"),
        ]
        with e2e.Exporter([f"--dhcpd.leases-file={self.path('dhcpd.leases')}",
                           f"--config={self.path('none.yaml')}"]) as ex:
            for target, location in cases:
                with self.subTest(target=target):
                    with socket.create_connection(("127.0.0.1", ex.port), timeout=30) as s:
                        s.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                        reply = b""
                        while chunk := s.recv(65536):
                            reply += chunk
                    head = reply.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
                    self.assertEqual(head[0], b"HTTP/1.1 301 Moved Permanently")
                    self.assertIn(b"Location: " + location, head)

    def start_with_web(self, web_yaml):
        web = self.write("web.yml", web_yaml)
        config = self.write("tarnwick.yaml", f"web:\n  configFile: {web}\n")
        return web, config

    def test_user_names_and_costs_that_cannot_work_end_the_run(self):
        dear = "$2a$31" + HASH[6:]
        cases = [
            ("user name with ':'", f"basic_auth_users:\n  \"prom:etheus\": {HASH}\n",
             'basic_auth_users "prom:etheus": the user name holds \':\', which ends the name in Basic credentials: '
             'it could never log in'),
            ("empty user name", f"basic_auth_users:\n  \"\": {HASH}\n",
             'basic_auth_users "": the user name is empty'),
            ("cost 31", f"basic_auth_users:\n  prometheus: \"{dear}\"\n",
             'basic_auth_users "prometheus": bcrypt cost 31 is above the maximum of 17'),
        ]
        for name, web_yaml, reason in cases:
            with self.subTest(name):
                web, config = self.start_with_web(web_yaml)
                status, out, err = e2e.run([f"--config={config}", f"--dhcpd.leases-file={self.path('dhcpd.leases')}",
                                            f"--web.listen-address=127.0.0.1:{e2e.free_port()}"])
                self.assertEqual(status, 1, err)
                self.assertIn(f"加载 Web 配置文件 {web} 失败: {reason}", err.decode())
                self.assertNotIn("启动指标服务器".encode(), out)

    def test_certificate_out_of_its_validity_is_reported_at_start_and_at_each_reload(self):
        if tls_lab.missing_tools():
            self.skipTest("missing " + ", ".join(tls_lab.missing_tools()))
        tls_lab.make_ca(self.dir, "ca", "/CN=tarnwick test CA")
        tls_lab.make_dated_server_cert(self.dir, "expired", "expired", "20200101000000Z", "20200102000000Z")
        tls_lab.make_dated_server_cert(self.dir, "early", "early", "20990101000000Z", "20990102000000Z")
        shutil.copy(self.path("expired.crt"), self.path("server.crt"))
        shutil.copy(self.path("expired.key"), self.path("server.key"))
        _, config = self.start_with_web("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n")
        with e2e.Exporter([f"--config={config}", f"--dhcpd.leases-file={self.path('dhcpd.leases')}"]) as ex:
            expired = (f'TLS 证书不在有效期内: TLS certificate {self.path("server.crt")} expired at '
                       "2020-01-02T00:00:00Z")
            self.assertIn(expired, ex.stdout().decode())
            # Renewed with one that is not valid yet: the next connection loads it, and says so.
            for name in ("crt", "key"):
                shutil.copy(self.path(f"early.{name}"), self.path(f"server.{name}.new"))
                os.rename(self.path(f"server.{name}.new"), self.path(f"server.{name}"))
            tls_lab.served_subject(ex.port, self.path("ca.crt"))
            deadline = time.monotonic() + 20
            early = (f'TLS 证书不在有效期内: TLS certificate {self.path("server.crt")} is not valid before '
                     "2099-01-01T00:00:00Z")
            while early not in ex.stdout().decode() and time.monotonic() < deadline:
                time.sleep(0.1)
            out = ex.stdout().decode()
        self.assertIn("TLS 证书文件已更改，已重新加载", out)
        self.assertIn(early, out)
        self.assertEqual(out.count(expired), 1)

    def test_dhcpv4_file_named_as_the_dhcpv6_one(self):
        v4 = "".join(lease(f"10.0.0.{i}", f"00:00:00:00:00:{i:02x}", f"host{i}") for i in range(1, 4))
        self.write("dhcpd.leases", v4)
        v6_path = self.write("dhcpd6.leases", v4)  # the two files mixed up
        config = self.write("tarnwick.yaml", f"dhcpd6LeasesFile: {v6_path}\n")
        with e2e.Exporter([f"--dhcpd.leases-file={self.path('dhcpd.leases')}", f"--config={config}"]) as ex:
            for scrape in (1, 2):
                status, _, body = ex.get("/metrics")
                self.assertEqual(status, 200)
                samples = e2e.metric_samples(body.decode())
                self.assertEqual(samples[("dhcpd_leases_v6_last_scrape_error", frozenset())], 1)
                self.assertEqual(samples[("dhcpd_leases_v6_scrape_errors_total", frozenset())], scrape)
                self.assertEqual(samples[("dhcpd_leases_stats_valid", frozenset())], 3)
            out = ex.stdout().decode()
        self.assertEqual(out.count(f"DHCPv6 租约文件 {v6_path} 中只有 DHCPv4 租约块（3 个），没有 DHCPv6 的 IA 块"), 1)


if __name__ == "__main__":
    e2e.main()
