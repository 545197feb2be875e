"""75 seconds of the soak (bench/e2e/soak.py runs it for half an hour): eight scrapers, the lease
file renamed over every 100 ms and appended to between renames, a thousand idle connections cut
off by the header time-out and replaced. Every scrape is answered 200, and after the warm-up the
resident memory and the descriptor count stay flat.

It runs the optimised binary of the release preset, not the one under test: a sanitizer's
allocator keeps per-thread caches and a quarantine that grow with a thousand connection threads
coming and going, so the resident size of a sanitized build says nothing about ours."""

import os
import sys
import unittest

import soak_lab
import tarnwick_e2e as e2e

RELEASE_BIN = os.environ.get("TARNWICK_RELEASE_BIN", "")


class Soak(unittest.TestCase):
    def test_a_minute_under_load(self):
        f = soak_lab.run(RELEASE_BIN, seconds=75, warmup=30, header_timeout="20s")
        self.assertTrue(f["alive"], f["stderr_tail"])
        # Memory and descriptors are judged once the crowd is whole, which must leave enough of the run.
        self.assertLessEqual(f["crowd_complete_at"] or 99, 45, "the crowd took too long to connect")
        self.assertGreater(f["scrapes"], 8)
        self.assertEqual(f["non_200"], [])
        self.assertEqual(f["errors"], [])
        self.assertGreater(f["renames"], 10)
        self.assertGreater(f["reconnected"], 0, "the header time-out never cut an idle connection off")
        # Sampled with no scrape in flight: what the exporter keeps between scrapes.
        rss = [s["rest_rss_kb"] for s in f["after_warmup"]]
        fds = [s["fds"] for s in f["after_warmup"]]
        self.assertLessEqual(soak_lab.floor_change(rss), 0.05, rss)
        self.assertLessEqual(soak_lab.flatness(fds), 0.05, fds)
        # The crowd was there all along. Its connections are cut off and replaced all the time,
        # so a single sample may catch some of them between the two; the medians do not.
        self.assertGreaterEqual(min(soak_lab.thirds(fds)), 950, fds)
        # Back where it started once the crowd has gone.
        self.assertLessEqual(f["end"]["fds"], f["start"]["fds"] + 1, (f["start"], f["end"]))


if __name__ == "__main__":
    if not os.path.exists(RELEASE_BIN):
        print(f"SKIP: no release binary at {RELEASE_BIN!r}; build the release preset first (scripts/test.sh does)")
        sys.exit(e2e.SKIP)
    e2e.main()
