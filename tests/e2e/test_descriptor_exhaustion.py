"""The exporter under a tiny descriptor limit with many more connections than it allows: those
beyond its connection cap are answered 503, accepting backs off instead of spinning when no
descriptor is left at all, and everything recovers once the clients have gone."""

import http.client
import os
import re
import shutil
import socket
import sys
import tempfile
import time
import unittest

import serving_lab as lab
import tarnwick_e2e as e2e

RELEASE_BIN = os.environ.get("TARNWICK_RELEASE_BIN", "")


def figure(text):
    """What was measured, for a reader of the test's output."""
    print(f"  {text}", file=sys.stderr, flush=True)


class DescriptorExhaustion(unittest.TestCase):
    def setUp(self):
        if not shutil.which("prlimit"):
            self.skipTest("prlimit (util-linux) is not installed")
        self.dir = tempfile.mkdtemp(prefix="tarnwick-nofile-")
        self.leases = os.path.join(self.dir, "dhcpd.leases")
        with open(self.leases, "w", encoding="ascii") as f:
            f.write(lab.lease_file(50))
        self.config = os.path.join(self.dir, "tarnwick.yaml")
        with open(self.config, "w", encoding="ascii") as f:
            f.write("web:\n  readHeaderTimeout: 3s\n  idleTimeout: 30s\n")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, nofile, binary=None):
        return e2e.Exporter([f"--dhcpd.leases-file={self.leases}", f"--config={self.config}"],
                            prefix=["prlimit", f"--nofile={nofile}:{nofile}"], binary=binary)

    def hold(self, ex, n, seconds):
        """Opens n silent connections (each connect succeeds: the kernel's backlog takes what the
        exporter has not accepted), keeps them for a while, and returns them with the exporter's
        CPU time over that while."""
        socks = []
        for _ in range(n):
            socks.append(socket.create_connection(("127.0.0.1", ex.port), timeout=30))
        cpu = lab.cpu_seconds(ex.proc.pid)
        time.sleep(seconds)
        return socks, lab.cpu_seconds(ex.proc.pid) - cpu

    def recovers(self, ex, baseline_fds):
        gone = time.monotonic()
        self.assertTrue(lab.wait_for(lambda: ex.get("/metrics")[0] == 200, 30, step=0.2))
        scraped = time.monotonic() - gone
        # Longer than the idle time-out (30 s here): a connection the crowd left idle is cut off by then.
        self.assertTrue(lab.wait_for(lambda: lab.descriptors(ex.proc.pid) == baseline_fds, 45),
                        (baseline_fds, lab.descriptors(ex.proc.pid)))
        figure(f"after the clients closed: a scrape answered 200 after {scraped:.2f} s, descriptors back to "
               f"{baseline_fds} after {time.monotonic() - gone:.2f} s")
        status, _, body = ex.get("/metrics")
        self.assertEqual(status, 200)
        self.assertIn(b"dhcpd_leases_stats_count 50\n", body)
        # Every read of the lease file had its descriptor.
        self.assertIn(b"dhcpd_leases_stats_scrape_errors_total 0\n", body)

    def test_connection_cap_below_the_limit(self):
        # 64 descriptors: 48 connections are served, the rest answered 503 at once.
        with self.start(64) as ex:
            # A scraper with its connection open before the crowd comes still gets every descriptor
            # its scrape needs (the lease file, /proc/self/...) while the crowd is there.
            scraper = http.client.HTTPConnection("127.0.0.1", ex.port, timeout=30)
            scraper.request("GET", "/metrics")
            self.assertEqual(scraper.getresponse().read().count(b"dhcpd_leases_stats_count 50\n"), 1)
            # At rest once a scrape has been served, less the scraper's own connection.
            baseline = lab.resting(ex, connections=1)[1] - 1
            socks, cpu = self.hold(ex, 200, 2.0)
            scraper.request("GET", "/metrics")
            r = scraper.getresponse()
            body = r.read()
            scraper.close()
            self.assertEqual(r.status, 200)
            self.assertIn(b"dhcpd_leases_stats_scrape_errors_total 0\n", body)
            self.assertIn(b"process_open_fds ", body)
            answered = 0
            for s in socks:
                s.setblocking(False)
                try:
                    data = s.recv(4096)
                except BlockingIOError:
                    continue
                if data.startswith(b"HTTP/1.1 503 Service Unavailable\r\n"):
                    answered += 1
            lab.close_all(socks)
            figure(f"nofile 64, 200 connections held 2 s: {answered} answered 503 at once, exporter CPU "
                   f"{cpu:.3f} s over the hold, the open scraper's scrape 200")
            self.assertGreaterEqual(answered, 100)
            self.assertLess(cpu, 1.0, "the exporter was busy while it could accept nothing")
            self.recovers(ex, baseline)

    def test_accept_backs_off_when_no_descriptor_is_left(self):
        # The optimised binary of the release preset: with no descriptor left at all, the undefined
        # behaviour sanitizer's runtime cannot open the pipe it probes memory with, and reports the
        # first virtual call of a kind it has not seen before as a bad object and ends the process.
        if not os.path.exists(RELEASE_BIN):
            self.skipTest(f"no release binary at {RELEASE_BIN!r}; build the release preset first")
        # So few that the reserve cannot cover the lingering refusals: accept fails with EMFILE.
        with self.start(20, binary=RELEASE_BIN) as ex:
            baseline = lab.resting(ex)[1]
            socks, cpu = self.hold(ex, 200, 4.0)
            lab.close_all(socks)
            self.recovers(ex, baseline)
            ex.stop()
            log = ex.stderr().decode()
        delays = re.findall(r"http: Accept error: accept tcp [^ ]+: accept4: too many open files; retrying in (\w+)",
                            log)
        figure(f"nofile 20, 200 connections held 4 s: exporter CPU {cpu:.3f} s, {len(delays)} accept back-off "
               f"lines (delays {', '.join(delays[:12])}{' ...' if len(delays) > 12 else ''})")
        self.assertGreater(len(delays), 0, log[-2000:])
        # Doubling from 5 ms to 1 s: a handful of lines a second, not thousands.
        self.assertLess(len(delays), 60, delays)
        self.assertLess(cpu, 2.0, "accepting spun instead of backing off")


if __name__ == "__main__":
    e2e.main()
