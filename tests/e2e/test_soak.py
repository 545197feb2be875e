"""A minute of the soak (bench/e2e/soak.py runs it for half an hour): eight scrapers, the lease
file renamed over every 100 ms and appended to between renames, a thousand idle connections cut
off by the header time-out and replaced. Every scrape is answered 200, and after the warm-up the
resident memory and the descriptor count stay flat."""

import os
import subprocess
import unittest

import soak_lab
import tarnwick_e2e as e2e


def sanitized(binary):
    libs = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    return "libasan" in libs or "libtsan" in libs


class Soak(unittest.TestCase):
    def test_a_minute_under_load(self):
        env = dict(os.environ)
        # The sanitizer's quarantine of freed memory would otherwise grow for minutes and read as a
        # leak; a small one still catches use after free.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"
        f = soak_lab.run(e2e.BIN, seconds=60, warmup=20, header_timeout="20s", env=env)
        self.assertTrue(f["alive"], f["stderr_tail"])
        self.assertGreater(f["scrapes"], 8)
        self.assertEqual(f["non_200"], [])
        self.assertEqual(f["errors"], [])
        self.assertGreater(f["renames"], 10)
        self.assertGreater(f["reconnected"], 0, "the header time-out never cut an idle connection off")
        rss = [s["rss_kb"] for s in f["after_warmup"]]
        fds = [s["fds"] for s in f["after_warmup"]]
        self.assertLessEqual(soak_lab.flatness(fds), 0.05, fds)
        # A sanitizer's allocator keeps per-thread caches and a quarantine that grow with a thousand
        # connection threads coming and going; its resident size says nothing about ours.
        if not sanitized(e2e.BIN):
            self.assertLessEqual(soak_lab.flatness(rss), 0.05, rss)
        self.assertGreaterEqual(min(fds), 950)  # the crowd was there all along
        # Back where it started once the crowd has gone.
        self.assertLessEqual(f["end"]["fds"], f["start"]["fds"] + 1, (f["start"], f["end"]))


if __name__ == "__main__":
    e2e.main()
