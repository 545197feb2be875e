"""Compressed scrapes end to end: gzip and zstd replies of a lease file large enough for many
pieces, through a history of appends and a new file renamed over, decoded by other
decoders than the exporter's own libraries' (Python's gzip module, the gzip and zstd commands, curl)
and compared with the identity reply."""

import gzip
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import zlib

import tarnwick_e2e as e2e

NOW = time.time()
# Enough clients for several megabytes of text: many pieces, written by several threads.
CLIENTS = 30000


def lease_time(t):
    return time.strftime("%Y/%m/%d %H:%M:%S", time.gmtime(t))


def lease(i, ends):
    return (f"lease 10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255} {{\n  starts 1 {lease_time(NOW - 3600)};\n"
            f"  ends 1 {lease_time(ends)};\n  binding state active;\n"
            f"  hardware ethernet 02:00:{i >> 24 & 255:02x}:{i >> 16 & 255:02x}:{i >> 8 & 255:02x}:{i & 255:02x};\n"
            f"  client-hostname \"host-{i * 7919 % 100003}\";\n}}\n")


def client_lines(text):
    return [line for line in text.split(b"\n") if line.startswith(b"dhcpd_leases_active_client{")]


def one_gzip_member(body):
    """Python's zlib reader, holding the body to one member with nothing after it."""
    d = zlib.decompressobj(16 + zlib.MAX_WBITS)
    text = d.decompress(body) + d.flush()
    assert d.eof, "the gzip member does not end"
    assert d.unused_data == b"", "bytes after the gzip member"
    return text


def command(args, body):
    return subprocess.run(args, input=body, capture_output=True, check=True, timeout=60).stdout


class Compression(unittest.TestCase):
    def setUp(self):
        for tool in ("gzip", "zstd", "curl"):
            if not shutil.which(tool):
                self.skipTest(f"{tool} is not installed")
        self.dir = tempfile.mkdtemp(prefix="tarnwick-e2e-")
        self.path = os.path.join(self.dir, "dhcpd.leases")
        self.config = os.path.join(self.dir, "none.yaml")
        self.next = 0

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def blocks(self, n, ends=None):
        first, self.next = self.next, self.next + n
        return "".join(lease(i, ends or NOW + 86400) for i in range(first, self.next))

    def curl(self, ex, *args):
        return subprocess.run(["curl", "-sS", "--max-time", "60", *args, f"http://{ex.address}/metrics"],
                              capture_output=True, check=True, timeout=90).stdout

    def scrape(self, ex, coding=None):
        status, headers, body = ex.get("/metrics", {"Accept-Encoding": coding} if coding else {})
        self.assertEqual(status, 200, body[:300])
        self.assertEqual(headers.get("content-encoding"), coding)
        return body

    def check_every_decoder(self, ex):
        """Each coding's reply decodes, by each decoder, to the identity reply's clients; and the
        whole text to what the identity reply holds, less the figures that move from scrape to scrape."""
        identity = self.scrape(ex)
        want = client_lines(identity)
        self.assertGreater(len(want), 0)
        zipped = self.scrape(ex, "gzip")
        zstded = self.scrape(ex, "zstd")
        decoded = {
            "python gzip module": gzip.decompress(zipped),
            "python zlib, one member": one_gzip_member(zipped),
            "gzip -dc": command(["gzip", "-dc"], zipped),
            "zstd -dc": command(["zstd", "-dc"], zstded),
            # curl asks for every coding it reads; gzip wins the tie with zstd.
            "curl --compressed": self.curl(ex, "--compressed"),
            "curl --compressed, zstd asked": self.curl(ex, "--compressed", "-H", "Accept-Encoding: zstd"),
        }
        for name, text in decoded.items():
            with self.subTest(decoder=name):
                self.assertEqual(client_lines(text), want)
                # Families and their order as in the identity reply.
                self.assertEqual([line for line in text.split(b"\n") if line.startswith(b"# TYPE")],
                                 [line for line in identity.split(b"\n") if line.startswith(b"# TYPE")])
        # zstd wins only when asked for alone or weighed above gzip.
        status, headers, _ = ex.get("/metrics", {"Accept-Encoding": "gzip, zstd"})
        self.assertEqual(headers.get("content-encoding"), "gzip")
        status, headers, _ = ex.get("/metrics", {"Accept-Encoding": "gzip;q=0.5, zstd"})
        self.assertEqual(headers.get("content-encoding"), "zstd")
        self.assertLess(len(zstded), len(identity) / 4)
        self.assertLess(len(zipped), len(identity) / 4)
        return want

    def test_history_of_a_lease_file(self):
        header = "# The format of this file is documented in the dhcpd.leases(5) manual page.\n"
        with open(self.path, "w") as f:
            f.write(header + self.blocks(CLIENTS))
        with e2e.Exporter([f"--dhcpd.leases-file={self.path}", f"--config={self.config}"]) as ex:
            first = self.check_every_decoder(ex)
            self.assertEqual(len(first), CLIENTS)
            # The same file again: replies from what was compressed before.
            self.assertEqual(self.check_every_decoder(ex), first)
            # Appended: some clients more, and blocks that ended (counted, but no client of theirs).
            with open(self.path, "a") as f:
                f.write(self.blocks(500))
                f.write(self.blocks(300, ends=NOW - 60))
            grown = self.check_every_decoder(ex)
            self.assertEqual(len(grown), CLIENTS + 500)
            # A new file renamed over the old one: every record new, most clients the same.
            new = os.path.join(self.dir, "dhcpd.leases.new")
            with open(new, "w") as f:
                self.next = 250
                f.write(header + self.blocks(CLIENTS))
            os.rename(new, self.path)
            renamed = self.check_every_decoder(ex)
            self.assertEqual(len(renamed), CLIENTS)


if __name__ == "__main__":
    e2e.main()
