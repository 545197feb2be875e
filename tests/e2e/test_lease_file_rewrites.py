"""The exporter keeps serving while dhcpd rewrites the lease file under it, and while clients
misbehave."""

import os
import shutil
import socket
import tempfile
import threading
import time
import unittest

import tarnwick_e2e as e2e


def lease_file(n, hostname):
    ends = time.strftime("%Y/%m/%d %H:%M:%S", time.gmtime(time.time() + 86400))
    return "".join(
        f"lease 10.2.{i // 250}.{i % 250} {{\n  starts 1 2024/01/01 00:00:00;\n  ends 1 {ends};\n"
        f"  hardware ethernet 02:00:00:00:{i // 256:02x}:{i % 256:02x};\n  client-hostname \"{hostname}{i}\";\n}}\n"
        for i in range(n))


class Rewrites(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarnwick-rewrite-")
        self.path = os.path.join(self.dir, "dhcpd.leases")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_rename_over_the_file_while_scraping(self):
        # dhcpd writes dhcpd.leases~ style files and renames them into place; the two sizes let
        # every scrape say which file it saw.
        versions = {1500: lease_file(1500, "old"), 2500: lease_file(2500, "new")}
        with open(self.path, "w") as f:
            f.write(versions[1500])
        with e2e.Exporter([f"--dhcpd.leases-file={self.path}", f"--config={self.dir}/none.yaml"]) as ex:
            stop = threading.Event()
            rewrites = [0]

            def rewriter():
                n = 0
                while not stop.is_set() and n < 400:
                    size = 2500 if n % 2 == 0 else 1500
                    tmp = self.path + ".new"
                    with open(tmp, "w") as f:
                        f.write(versions[size])
                    os.rename(tmp, self.path)
                    n += 1
                    time.sleep(0.005)
                rewrites[0] = n

            seen = []
            failures = []

            def scraper():
                for _ in range(15):
                    status, _, body = ex.get("/metrics")
                    if status != 200:
                        failures.append(status)
                        continue
                    seen.append(e2e.metric_samples(body.decode())[("dhcpd_leases_stats_count", frozenset())])

            writer = threading.Thread(target=rewriter)
            writer.start()
            scrapers = [threading.Thread(target=scraper) for _ in range(3)]
            for t in scrapers:
                t.start()
            for t in scrapers:
                t.join(120)
            stop.set()
            writer.join(30)
            status, _, body = ex.get("/healthz")
        self.assertEqual(failures, [])
        self.assertEqual(len(seen), 45)
        self.assertTrue(set(seen) <= {1500.0, 2500.0}, set(seen))
        self.assertGreater(rewrites[0], 0)
        self.assertEqual(status, 200)

    def test_clients_that_disconnect_leave_the_service_healthy(self):
        with open(self.path, "w") as f:
            f.write(lease_file(3000, "h"))
        with e2e.Exporter([f"--dhcpd.leases-file={self.path}", f"--config={self.dir}/none.yaml"]) as ex:
            for _ in range(5):
                # Ask for the whole reply, read a little of it, and hang up.
                s = socket.create_connection(("127.0.0.1", ex.port), timeout=10)
                s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                s.recv(100)
                s.close()
                # Hang up in the middle of a request.
                s = socket.create_connection(("127.0.0.1", ex.port), timeout=10)
                s.sendall(b"GET /metr")
                s.close()
            status, _, body = ex.get("/metrics")
            self.assertEqual(status, 200)
            samples = e2e.metric_samples(body.decode())
            self.assertEqual(samples[("dhcpd_leases_stats_count", frozenset())], 3000)
            self.assertEqual(ex.proc.poll(), None)


if __name__ == "__main__":
    e2e.main()
