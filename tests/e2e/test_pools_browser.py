"""Headless Chromium loads /pools from a running exporter on real-looking lease data, with
JavaScript off: the DOM's rows equal the pool families of a scrape taken at the same moment, the
page's own policy refuses nothing of it, and screenshots (desktop and phone) are kept under the
build directory. Skipped where Chromium is not installed or cannot run."""

import os
import shutil
import struct
import tempfile
import unittest

import browser_lab
import pools_lab
import tarnwick_e2e as e2e

ARTEFACTS = os.path.join(os.path.dirname(os.path.abspath(e2e.BIN or ".")), "test-artefacts")


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("not a PNG")
    return struct.unpack(">II", data[16:24])


class PoolsInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            cls.browser = browser_lab.Browser()
            cls.browser.open(javascript=False)
        except (browser_lab.BrowserError, OSError) as e:
            if hasattr(cls, "browser"):
                cls.browser.close()
            raise unittest.SkipTest(f"chromium cannot run here: {e}")
        cls.tmp = tempfile.mkdtemp(prefix="tarnwick-browser-")
        cls.ex = pools_lab.start(cls.tmp)
        os.makedirs(ARTEFACTS, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.ex.stop()
        cls.browser.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_dom_rows_equal_the_metrics_with_javascript_off(self):
        self.browser.load(f"http://{self.ex.address}/pools")
        dom = self.browser.dom()
        status, _, body = self.ex.get("/metrics")
        self.assertEqual(status, 200)
        expected = pools_lab.fullest_first(pools_lab.pool_rows_of_scrape(e2e.metric_samples(body.decode())).values())
        rows, tags = pools_lab.page_rows(dom)
        self.assertEqual(rows, [pools_lab.expected_page_row(r) for r in expected])
        self.assertGreaterEqual(len(rows), 5)
        self.assertNotIn("script", tags)
        self.assertIn("meter", tags)
        self.assertIn("Failover peer <b>dhcp-pair</b>: this server is primary", dom)
        # The only thing the page may fail to load is the icon the browser asks for on its own.
        refused = [t for t in self.browser.console() if "Content Security Policy" in t or "Refused" in t]
        self.assertEqual(refused, [])

    def test_screenshots(self):
        for name, width, height, mobile in (("pools-page.png", 1280, 800, False),
                                            ("pools-page-phone.png", 390, 844, True)):
            with self.subTest(name):
                self.browser.load(f"http://{self.ex.address}/pools", width, height, mobile)
                path = os.path.join(ARTEFACTS, name)
                data = self.browser.screenshot(path)
                got_width, got_height = png_size(data)
                self.assertEqual(got_width, width)
                self.assertGreaterEqual(got_height, 200)
                self.assertTrue(os.path.getsize(path) > 5000, "a page with a table is no blank image")
        refused = [t for t in self.browser.console() if "Content Security Policy" in t or "Refused" in t]
        self.assertEqual(refused, [])


if __name__ == "__main__":
    e2e.main()
