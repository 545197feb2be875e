"""The exporter against a real ISC dhcpd serving real dhclient clients in network namespaces.

The clients produce what operators see: plain leases with and without a host name, a host name
with blanks, a release, a decline, a short lease that expires, a client that keeps renewing, an
infinite lease ("ends never;") and a few hundred more leases. The exporter's numbers are checked
against an independent model of the program's rules applied to the very bytes dhcpd wrote
(exactly, on a frozen copy of the file; within the bounds of the file before and after the scrape,
on the live one), against dhcpd's own log, and while dhcpd restarts and rewrites its file.
"""

import concurrent.futures
import contextlib
import os
import sys
import tempfile
import threading
import time
import unittest

import dhcp_lab
import lease_rules
import tarnwick_e2e as e2e

VOLUME = 400
RENEW_LEASE = 30  # seconds; dhclient renews at half of it, past dhcpd's 25 % reuse threshold

NAMED = {
    # name: (mac, dhclient configuration, script)
    "plain": ("02:74:77:00:00:01", 'send host-name "tw-plain";\n', None),
    "noname": ("02:74:77:00:00:02", "", None),
    "blank": ("02:74:77:00:00:03", 'send host-name "tw blank host";\n', None),
    "release": ("02:74:77:00:00:04", 'send host-name "tw-release";\n', None),
    "expire": ("02:74:77:00:00:05", 'send host-name "tw-expire";\nsend dhcp-lease-time 4;\n', None),
    "renew": ("02:74:77:00:00:06", f'send host-name "tw-renew";\nsend dhcp-lease-time {RENEW_LEASE};\n', None),
    "forever": ("02:74:77:00:00:07", 'send host-name "tw-forever";\nsend dhcp-lease-time 4294967295;\n', None),
    "decline": ("02:74:77:00:00:08", 'send host-name "tw-decline";\n', "decline"),
}

LAB = None
TIMINGS = {}
# An exporter that took its baseline before any client asked: its event counters follow all of dhcpd's log.
EVENTS = {}


def volume_config(i):
    return f'  send host-name "vol-{i}";\n' if i % 2 == 0 else ""


def blocks_of(mac, blocks):
    return [b for b in blocks if b.mac == mac.encode()]


def require(condition, message):
    if not condition:
        raise AssertionError(message)


def setUpModule():
    global LAB
    t0 = time.monotonic()
    LAB = dhcp_lab.Lab()
    lab = LAB
    try:
        lab.start_server()
        EVENTS["exporter"] = e2e.Exporter([f"--dhcpd.leases-file={lab.lease_file}"])
        status, _, _ = EVENTS["exporter"].get("/metrics")  # the baseline: dhcpd's file before any client
        require(status == 200, f"the baseline scrape answered {status}")
        for name, (mac, config, script) in NAMED.items():
            lab.add_client(name, mac, config, lab.decline_script if script == "decline" else None)
        # Hundreds of clients asking at once overrun dhcpd's socket now and then; retry sooner
        # than dhclient's default of 10 s.
        volume = lab.add_volume(VOLUME, volume_config, "initial-interval 1;\nbackoff-cutoff 2;\n")
        TIMINGS["namespaces and dhcpd"] = time.monotonic() - t0

        t1 = time.monotonic()

        def bind(client):
            status = client.run("-1")
            if client.name not in ("release", "renew"):
                client.stop()  # no release: the lease stays as it was handed out
            return status

        with concurrent.futures.ThreadPoolExecutor(len(NAMED)) as pool:
            status = dict(zip(NAMED, pool.map(bind, lab.clients.values())))
        for name, code in status.items():
            # A declining client gets no lease, and dhclient -1 says so with status 2.
            require(code == (2 if name == "decline" else 0), f"dhclient for {name} exited with {code}")
        c = lab.clients
        require(c["release"].run("-r") == 0, "dhclient -r failed")
        lab.wait_for("the release in dhcpd's log",
                     lambda: ("RELEASE", c["release"].mac) in {(e[0], e[2]) for e in dhcp_lab.log_events(lab.server_log())}, 30)
        TIMINGS["named clients"] = time.monotonic() - t1

        t2 = time.monotonic()
        require(volume.run("-1") == 0, "the volume dhclient failed")
        wanted = set(lab.volume)

        def volume_bound():
            return wanted <= {e[2] for e in dhcp_lab.log_events(lab.server_log()) if e[0] == "ACK"}

        lab.wait_for(f"{VOLUME} volume leases", volume_bound, 120)
        volume.stop()
        TIMINGS[f"{VOLUME} volume leases"] = time.monotonic() - t2

        def expired_and_renewed():
            blocks = lease_rules.parse(lab.lease_bytes())
            expire = blocks_of(c["expire"].mac, blocks)
            renew = blocks_of(c["renew"].mac, blocks)
            return (any(b.binding_state == b"free" for b in expire)
                    and sum(b.binding_state == b"active" for b in renew) >= 2)

        lab.wait_for("the short lease to expire and the renewing client to renew", expired_and_renewed, 60)
        TIMINGS["set-up in all"] = time.monotonic() - t0
    except BaseException:
        with contextlib.suppress(OSError):
            print(f"--- dhcpd log (tail) ---\n{lab.server_log()[-4000:]}", file=sys.stderr)
        stop_events_exporter()
        lab.cleanup()
        raise


def stop_events_exporter():
    for exporter in EVENTS.values():
        exporter.stop()
        exporter.out.close()
        exporter.err.close()
    EVENTS.clear()


def tearDownModule():
    stop_events_exporter()
    if LAB is not None:
        LAB.cleanup()
    for what, seconds in TIMINGS.items():
        print(f"timing: {what}: {seconds:.1f} s", file=sys.stderr)


def active_lines(body):
    """The raw active-client sample lines, to see repeats that a dict of samples would hide."""
    return [line for line in body.decode().splitlines() if line.startswith("dhcpd_leases_active_client{")]


class Scrape:
    """One scrape with the lease file read just before and just after it, and the clock around it."""

    def __init__(self, exporter, path):
        with open(path, "rb") as f:
            self.before, self.inode_before = f.read(), os.fstat(f.fileno()).st_ino
        self.t0 = time.time()
        self.status, _, self.body = exporter.get("/metrics")
        self.t1 = time.time()
        with open(path, "rb") as f:
            self.after, self.inode_after = f.read(), os.fstat(f.fileno()).st_ino
        self.samples = e2e.metric_samples(self.body.decode()) if self.status == 200 else {}

    def value(self, name):
        return self.samples.get((f"dhcpd_leases_stats_{name}", frozenset()))

    def active(self):
        return frozenset(tuple(dict(labels)[k] for k in ("hostname", "ip", "mac"))
                         for (name, labels), _ in self.samples.items() if name == "dhcpd_leases_active_client")

    def got(self):
        return lease_rules.Expected(valid=self.value("valid"), expired=self.value("expired"),
                                    count=self.value("count"), active=self.active())

    def candidates(self):
        """What the rules allow for this scrape: the file before or after it, at either clock reading."""
        out = []
        for data in (self.before, self.after):
            blocks = lease_rules.parse(data)
            out += [lease_rules.classify(blocks, t) for t in (self.t0, self.t1)]
        return out

    def stable(self):
        """The file did not change during the scrape and no lease ended during it."""
        c = self.candidates()
        return self.before == self.after and c[0] == c[1]


def scrape_stable(test, exporter, path, tries=20, before=lambda: None):
    """A scrape during which the file held still; `before` runs just before each try and its
    result is returned with the scrape."""
    for _ in range(tries):
        noted = before()
        s = Scrape(exporter, path)
        test.assertEqual(s.status, 200, s.body[:500])
        if s.stable():
            return s, noted
        time.sleep(0.5)
    test.fail(f"no scrape in {tries} tries saw a file that held still")


class RealDhcpdTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.live = e2e.Exporter([f"--dhcpd.leases-file={LAB.lease_file}"])

    @classmethod
    def tearDownClass(cls):
        cls.live.stop()

    def assert_matches_rules(self, s):
        expected = s.candidates()[0]
        got = s.got()
        self.assertEqual((got.valid, got.expired, got.count), (expected.valid, expected.expired, expected.count))
        self.assertEqual(sorted(got.active - expected.active), [], "published but not active by the rules")
        self.assertEqual(sorted(expected.active - got.active), [], "active by the rules but not published")
        lines = active_lines(s.body)
        self.assertEqual(len(lines), len(set(lines)), "an active client was published twice")
        self.assertTrue(all(line.endswith(" 1") for line in lines), lines[:3])

    def test_frozen_copy_of_real_file_matches_rules_exactly(self):
        c = LAB.clients
        renew = c["renew"].mac.encode()

        def renewal_duplicates(data, now):
            return sum(1 for b in lease_rules.parse(data) if b.mac == renew and not b.expired(now)) >= 2

        # Freeze the file at a moment the renewing client has two current blocks with equal labels.
        LAB.wait_for("two current blocks of the renewing client",
                     lambda: renewal_duplicates(LAB.lease_bytes(), time.time() + 5), 3 * RENEW_LEASE)
        data = LAB.lease_bytes()
        with tempfile.TemporaryDirectory(prefix="tarnwick-frozen-") as d:
            frozen = os.path.join(d, "dhcpd.leases")
            with open(frozen, "wb") as f:
                f.write(data)
            with e2e.Exporter([f"--dhcpd.leases-file={frozen}"]) as exporter:
                s, _ = scrape_stable(self, exporter, frozen)
                self.assert_matches_rules(s)
                self.assertEqual(s.value("filetime"), int(os.stat(frozen).st_mtime))
                self.assertEqual(s.value("last_scrape_error"), 0)
        self.assertTrue(renewal_duplicates(data, s.t1), "the frozen file lost its renewal duplicates")

        blocks = lease_rules.parse(data)
        got = s.got()
        self.assertEqual(got.count, len(blocks))
        self.assertGreaterEqual(got.count, VOLUME + len(NAMED))

        def published(name):
            return [a for a in got.active if a[2] == c[name].mac]

        # What dhcpd writes for each situation, as the exporter shows it.
        self.assertEqual([a[0] for a in published("plain")], ["tw-plain"])
        self.assertEqual([a[0] for a in published("noname")], [""])
        self.assertEqual([a[0] for a in published("blank")], ["tw blank host"])
        self.assertEqual(published("renew"), [published("renew")[0]], "renewal duplicates are one sample")
        forever = blocks_of(c["forever"].mac, blocks)
        self.assertEqual([b.end for b in forever], [lease_rules.NEVER], "dhcpd writes ends never;")
        self.assertEqual([a[0] for a in published("forever")], ["tw-forever"])
        # A lease that ended leaves its active block and gets a free block (without host name).
        self.assertEqual(published("expire"), [])
        expire = [b.binding_state for b in blocks_of(c["expire"].mac, blocks)]
        self.assertEqual(expire[-1:], [b"free"])
        self.assertEqual(set(expire[:-1]), {b"active"})  # one, or more if it renewed before it stopped
        # A release appends a free block; the earlier active block stays in the file and current.
        self.assertEqual([b.binding_state for b in blocks_of(c["release"].mac, blocks)], [b"active", b"free"])
        self.assertEqual([a[0] for a in published("release")], ["tw-release"])
        # A decline appends an abandoned block without hardware address or host name: active, but
        # neither valid nor expired.
        declined = [b for b in blocks if b.binding_state == b"abandoned"]
        self.assertEqual(len(declined), 1)
        self.assertEqual(declined[0].mac, b"")
        self.assertIn(("", declined[0].ip.decode(), ""), got.active)
        self.assertLess(got.valid + got.expired, got.count)

    def test_live_file_within_bounds_of_the_file_around_each_scrape(self):
        exact = 0
        for _ in range(10):
            s = Scrape(self.live, LAB.lease_file)
            self.assertEqual(s.status, 200, s.body[:500])
            got, allowed = s.got(), s.candidates()
            for field in ("valid", "expired", "count"):
                values = [getattr(a, field) for a in allowed]
                self.assertTrue(min(values) <= getattr(got, field) <= max(values), (field, got, values))
            self.assertLessEqual(frozenset.intersection(*(a.active for a in allowed)), got.active)
            self.assertLessEqual(got.active, frozenset.union(*(a.active for a in allowed)))
            if s.stable():
                self.assert_matches_rules(s)
                exact += 1
            time.sleep(0.2)
        self.assertGreater(exact, 0, "the live file never held still during a scrape")

    def test_agrees_with_dhcpds_log(self):
        # dhcpd writes a lease before it logs the ACK, so a log read before the file never names
        # a block the file lacks.
        s, log = scrape_stable(self, self.live, LAB.lease_file, before=LAB.server_log)
        events = dhcp_lab.log_events(log)
        blocks = lease_rules.parse(s.before)
        got = s.got()
        pairs = {(ip, mac) for _, ip, mac in got.active}
        handed_out = {(e[1], e[2]) for e in events if e[0] in ("ACK", "REUSE")}
        # Every published client with a hardware address was handed that address by dhcpd.
        self.assertEqual(sorted(p for p in pairs if p[1] and p not in handed_out), [])
        # Every client whose last word from dhcpd was an ACK, on a lease that has not ended, is published.
        last = {}
        for kind, ip, mac, _ in events:
            last[mac] = (kind, ip)
        for mac, (kind, ip) in last.items():
            if kind in ("ACK", "REUSE"):
                current = [b for b in blocks if b.mac == mac.encode() and b.ip == ip.encode() and not b.expired(s.t1)]
                if current:
                    self.assertIn((ip, mac), pairs)
        self.assertEqual(sum(1 for _, mac in pairs if mac in set(LAB.volume)), VOLUME)
        # A release does not take the client off the list until dhcpd rewrites its file: the
        # active block written by the ACK stays current.
        released = [(e[1], e[2]) for e in events if e[0] == "RELEASE"]
        self.assertEqual(len(released), 1)
        self.assertIn(released[0], pairs)
        # A decline leaves an abandoned block without a hardware address.
        declined = [e[1] for e in events if e[0] == "DECLINE"]
        self.assertEqual(len(declined), 1)
        self.assertIn(("", declined[0], ""), got.active)
        # Every lease-file write dhcpd logs is one block; expiries (not logged) add one free block
        # each, at most one per address handed out.
        written = sum(1 for e in events if e[0] in ("ACK", "RELEASE", "DECLINE"))
        self.assertLessEqual(written, got.count)
        self.assertLessEqual(got.count, written + len({ip for ip, _ in handed_out}))
        # dhcpd's own view: one lease per address, the last block written.
        view = lease_rules.server_view(blocks)
        self.assertLess(len(view), got.count)
        self.assertEqual(len(view), len({b.ip for b in blocks}))

    def events_agree_with_log(self):
        """The event counters beside dhcpd's log, at a moment both and the lease file held still."""
        exporter = EVENTS["exporter"]
        for _ in range(50):
            log, data = LAB.server_log(), LAB.lease_bytes()
            status, _, body = exporter.get("/metrics")
            self.assertEqual(status, 200, body[:300])
            if LAB.lease_bytes() == data and LAB.server_log() == log:
                break
            time.sleep(0.1)
        else:
            self.fail("the lease file and dhcpd's log never held still for a scrape")
        got = dhcp_lab.event_counters(e2e.metric_samples(body.decode()), "dhcpd_leases_events_total")
        kinds = [e[0] for e in dhcp_lab.log_events(log)]
        self.assertEqual(kinds.count("REUSE"), 0, "dhcp-cache-threshold 0: every ACK is written")
        # With every ACK written, the journal tells each one: a grant, or a renewal of the same client.
        self.assertEqual(got["granted"] + got["renewed"], kinds.count("ACK"))
        self.assertGreaterEqual(got["granted"], VOLUME + len(NAMED))
        self.assertGreaterEqual(got["renewed"], 1, "the renewing client renewed")
        self.assertEqual(got["released"], kinds.count("RELEASE"))
        self.assertEqual(got["abandoned"], kinds.count("DECLINE"))
        return got

    def test_event_counters_agree_with_dhcpds_log(self):
        got = self.events_agree_with_log()
        self.assertEqual((got["released"], got["abandoned"]), (1, 1))
        # dhcpd logs no expiry; the short lease's is in the file as a free block after its active one.
        self.assertGreaterEqual(got["expired"], 1)

    def test_restart_rewrites_file_while_scrapes_keep_answering(self):
        # Runs last (tests run in name order): the tests above look at the file before any rewrite.
        old_inode = os.stat(LAB.lease_file).st_ino
        results, stop = [], threading.Event()

        def scrape_loop():
            deadline = time.monotonic() + 90
            while not stop.is_set() and time.monotonic() < deadline and len(results) < 2000:
                results.append(Scrape(self.live, LAB.lease_file))
                time.sleep(0.02)

        loop = threading.Thread(target=scrape_loop)
        loop.start()
        try:
            time.sleep(0.5)
            started = time.monotonic()
            LAB.stop_server()
            # The new server writes Unix times ("epoch N;") in its rewritten file.
            LAB.start_server(extra="db-time-format local;")
            TIMINGS["dhcpd restart"] = time.monotonic() - started
            LAB.wait_for("the rewritten lease file", lambda: os.stat(LAB.lease_file).st_ino != old_inode, 30)
            seen_new = len(results)
            LAB.wait_for("scrapes of the rewritten file", lambda: len(results) >= seen_new + 10, 30)
        finally:
            stop.set()
            loop.join(timeout=120)
        self.assertFalse(loop.is_alive())

        self.assertEqual([r.status for r in results if r.status != 200], [])
        for r in results:
            counts = [a.count for a in r.candidates()]
            self.assertTrue(min(counts) <= r.got().count <= max(counts), (r.got().count, counts))
            if r.stable():
                self.assert_matches_rules(r)
        first, last = results[0], results[-1]
        self.assertNotIn(b"epoch ", first.before)
        self.assertIn(b"epoch ", last.after)
        self.assertTrue(any(r.stable() and b"epoch " in r.before for r in results),
                        "no scrape saw the rewritten file hold still")
        old = lease_rules.parse(first.before)
        new = lease_rules.parse(last.after)
        # The rewrite keeps one block per address (plus what was appended since): fewer repeats.
        def repeats(blocks):
            return len(blocks) - len({b.ip for b in blocks})

        self.assertLess(repeats(new), repeats(old))
        # Once rewritten, the released client's stale active block is gone.
        release = LAB.clients["release"].mac
        self.assertIn(release, {a[2] for a in first.got().active})
        self.assertNotIn(release, {a[2] for a in last.got().active})
        # The counts moved from the old file's to the new file's once, not back and forth.
        phases = [(r.inode_before != old_inode) + (r.inode_after != old_inode) for r in results]
        self.assertEqual(phases, sorted(phases))
        self.assertEqual((phases[0], phases[-1]), (0, 2))
        TIMINGS[f"{len(results)} scrapes around the restart"] = results[-1].t1 - results[0].t0
        # The rewritten file changed no lease: the event counters still follow the log.
        self.events_agree_with_log()


if __name__ == "__main__":
    if not e2e.BIN or not os.path.exists(e2e.BIN):
        print("TARNWICK_BIN is not set to the built binary", file=sys.stderr)
        sys.exit(2)
    dhcp_lab.main()
