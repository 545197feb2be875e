"""A failover pair of real ISC dhcpd servers, read through the independent per-address model.

A primary (with split 128) and a secondary serve one pool of twenty addresses from two network
namespaces on one link; small timers let them reach "normal" in about a second, and the MCLT is 5 s.
Four dhclient clients take leases, each from whichever server the load balancing picks. The model
(address_rules) of each server's lease file must show both peers normal, every address of the pool
written (free for the primary's share, backup for the secondary's), the addresses each server handed
out as active in both files. An exporter beside each server, reading its lease file and dhcpd.conf,
must publish exactly the model's figures, and each server's free figure must be what dhcpd itself
hands out:
- the secondary cut off from its primary (communications-interrupted, so no rebalancing) serves a
  crowd of new clients from its backup share: it grants exactly as many leases as its free figure
  said, and logs that its peer holds all free leases when, and only when, the figure is 0;
- the primary, its partner lost, shows its own share, then moves to partner-down on its own (its
  auto-partner-down) and, once the MCLT has passed, hands out both shares: exactly as many leases as
  its free figure says, and then no more.
"""

import contextlib
import ipaddress
import json
import os
import re
import sys
import time
import unittest

import address_rules
import dhcp_lab
import tarnwick_e2e as e2e

PRIMARY, SECONDARY = "198.18.12.1", "198.18.12.2"
RANGES = [("198.18.12.10", "198.18.12.29")]
POOL = "198.18.12.0/24"
CLIENTS = 4
AUTO_PARTNER_DOWN = 2  # seconds, the primary's only
# Cut off from its peer a server grants new leases of one MCLT; the clients asked one by one must all
# be asked within it, for the grants to stand as they were while the figures are compared.
MCLT = 30
PRIMARY_CONFIG = dhcp_lab.failover_config("primary", PRIMARY, SECONDARY, RANGES, auto_partner_down=AUTO_PARTNER_DOWN,
                                          mclt=MCLT)
SECONDARY_CONFIG = dhcp_lab.failover_config("secondary", SECONDARY, PRIMARY, RANGES)
CROWD_PREAMBLE = "timeout 6;\ninitial-interval 1;\nbackoff-cutoff 2;\n"

LAB = None
PEER = None
EXPORTERS = {}  # server name -> dhcp_lab.LabExporter
TIMINGS = {}


def peer_state(server):
    return address_rules.read_v4(server.lease_bytes()).failover.get("lab-pair", {})


def my_state(server):
    return peer_state(server).get("my", ("",))[0]


def both_normal(server):
    state = peer_state(server)
    return state.get("my", ("",))[0] == "normal" and state.get("partner", ("",))[0] == "normal"


def acked(server):
    """{mac: address} of the clients this server acknowledged, from its log."""
    return {mac: ip for kind, ip, mac, _ in dhcp_lab.log_events(server.log_text()) if kind in ("ACK", "REUSE")}


def server_config(server):
    with open(server.conf) as f:
        return f.read()


def wait_settled(lab):
    """Both peers normal in both files and logs, their files in agreement."""
    def settled():
        now = time.time()
        return (both_normal(lab.dhcpd) and both_normal(PEER)
                and address_rules.read_v4(lab.lease_bytes()).effective(now)
                == address_rules.read_v4(PEER.lease_bytes()).effective(now))

    lab.wait_for("both peers normal, their files in agreement", settled, 60)


def setUpModule():
    global LAB, PEER
    t0 = time.monotonic()
    LAB = lab = dhcp_lab.Lab(networks={"br0": [f"{PRIMARY}/24"]})
    try:
        PEER = lab.add_server("peer", [f"{SECONDARY}/24"])
        lab.start_server(config=PRIMARY_CONFIG)
        PEER.start(SECONDARY_CONFIG, ["eth0"])
        lab.wait_for("both servers to log that they are normal",
                     lambda: all("Both servers normal" in s.log_text() for s in (lab.dhcpd, PEER)), 60)
        wait_settled(lab)
        TIMINGS["pair normal"] = time.monotonic() - t0
        for server in (lab.dhcpd, PEER):
            EXPORTERS[server.name] = dhcp_lab.LabExporter(server)
    except BaseException:
        with contextlib.suppress(OSError):
            print(f"--- primary log ---\n{lab.server_log()[-3000:]}", file=sys.stderr)
        stop_exporters()
        lab.cleanup()
        raise


def stop_exporters():
    for exporter in EXPORTERS.values():
        exporter.stop()


def tearDownModule():
    stop_exporters()
    if LAB is not None:
        LAB.cleanup()
    for what, seconds in TIMINGS.items():
        print(f"timing: {what}: {seconds:.1f} s", file=sys.stderr)


POOL_KEY = frozenset({"pool": POOL, "shared_network": POOL}.items())


class FailoverLabTest(unittest.TestCase):
    maxDiff = None

    def pool_tally(self, server, now):
        pools = address_rules.conf_pools(server_config(server))
        self.assertEqual([(p.name, p.size(), p.failover_peer) for p in pools], [(POOL, 20, "lab-pair")])
        tallies, outside = address_rules.tally(pools, address_rules.read_v4(server.lease_bytes()).effective(now))
        self.assertEqual(outside, dict.fromkeys(address_rules.STATES, 0))
        return tallies[POOL]

    def exporter_matches_model(self, server):
        """The exporter beside server publishes the model's figures for the file it read; returns
        (samples, the model's free figure, the model's figure of the peer's share)."""
        exporter = EXPORTERS[server.name]
        samples, data, now = exporter.quiet_scrape()
        model = address_rules.read_v4(data)
        conf = address_rules.read_conf(server_config(server))
        want = address_rules.v4_families(model, conf.pools, now, file_size=len(data), peers=conf.peers)
        self.assertEqual(exporter.families(samples), want, server.name)
        return (samples, want[("dhcpd_leases_pool_free_addresses", POOL_KEY)],
                want[("dhcpd_leases_pool_peer_free_addresses", POOL_KEY)])

    def report_matches_model(self, server):
        """The one-shot report on a still copy of server's file: size, used, touched and backup of each
        pool as the model counts them at the report's time."""
        data = server.lease_bytes()
        copy = os.path.join(LAB.dir, f"{server.name}-report.leases")
        with open(copy, "wb") as f:
            f.write(data)
        status, out, err = e2e.run([f"--config={EXPORTERS[server.name].config}", f"--dhcpd.leases-file={copy}",
                                    "--pools.report=json"], timeout=60)
        self.assertEqual(status, 0, err)
        report = json.loads(out)
        pools = address_rules.conf_pools(server_config(server))
        tallies, _ = address_rules.tally(pools, address_rules.read_v4(data).effective(report["time"]))
        got = {r["pool"]: (r["size"], r["used"], r["touched"], r["backup"]) for r in report["pools"]}
        self.assertEqual(got, {n: (t.size, t.used, t.touched, t.backup) for n, t in tallies.items()}, server.name)

    def one_by_one(self, server, name, mac_byte, refusal):
        """As many new clients as the exporter's free figure for `server` says, and one more, ask it one
        after another, each bound (or refused) before the next asks. After each grant the figure is one
        less, dhcpd having refused no one; the last client is refused, as dhcpd logs (`refusal`), when the
        figure is 0. Returns the figure of the peer's share at the end."""
        _, free, _ = self.exporter_matches_model(server)
        free = int(free)
        crowd = LAB.add_volume(free + 1, lambda i: "", CROWD_PREAMBLE, mac_base=f"02:74:7b:{mac_byte:02x}", name=name)
        # dhclient also runs on every interface its configuration names: one without any, one interface a run.
        with open(crowd.conf, "w") as f:
            f.write(CROWD_PREAMBLE)
        peer_free = None
        first_grant = time.time()
        for i, mac in enumerate(LAB.volume, 1):
            self.assertLess(time.time() - first_grant, MCLT - 3, "too slow: the first grants end before the last ask")
            crowd.interfaces = [f"m{i}"]
            log_start = len(server.log_text())
            status = crowd.run("-1")
            crowd.stop()  # without a release: the lease stays as it was granted
            log = server.log_text()[log_start:]
            refused = re.search(rf"^DHCPDISCOVER from {mac} via \S+: {refusal}$", log, re.M)
            _, figure, peer_free = self.exporter_matches_model(server)
            if i <= free:
                self.assertEqual(status, 0, (name, i))
                self.assertRegex(log, rf"(?m)^DHCPACK on \S+ to {mac} via", (name, i))
                self.assertIsNone(refused, (name, i))
                self.assertEqual(figure, free - i, (name, i))
            else:
                self.assertNotEqual(status, 0, "the client beyond the figure gets nothing")
                self.assertIsNotNone(refused, log)
                self.assertNotRegex(log, rf"(?m)^DHCPACK on \S+ to {mac} via")
                self.assertEqual(figure, 0)
        return peer_free

    def test_1_pair_settles_with_the_pool_split(self):
        now = time.time()
        for server in (LAB.dhcpd, PEER):
            model = address_rules.read_v4(server.lease_bytes())
            self.assertEqual(set(model.failover), {"lab-pair"})
            self.assertEqual(dict(model.skipped), {})
            # A failover pair writes every address of its pools at start: nothing stays untouched.
            t = self.pool_tally(server, now)
            self.assertEqual(t.states["untouched"], 0, server.name)
            self.assertEqual((t.states["free"], t.states["backup"], t.used), (10, 10, 0), server.name)
            for side, (state, at) in model.failover["lab-pair"].items():
                self.assertLessEqual(at, now, (server.name, side))
                self.assertGreater(at, now - 120, (server.name, side))
        # Only the secondary writes the MCLT it learnt from its primary.
        self.assertEqual(address_rules.read_v4(PEER.lease_bytes()).mclt, {"lab-pair": MCLT})
        self.assertEqual(address_rules.read_v4(LAB.lease_bytes()).mclt, {})
        # The primary's own account of the split.
        balanced = re.findall(r"^balanced pool \S+ 198\.18\.12\.0/24\s+total (\d+)\s+free (\d+)\s+backup (\d+)",
                              LAB.server_log(), re.M)
        self.assertEqual(balanced[-1:], [("20", "10", "10")])
        # Both exporters: normal on both sides, each its role, each its own share free and the other's beside it.
        for server, role in ((LAB.dhcpd, "primary"), (PEER, "secondary")):
            s, free, peer_free = self.exporter_matches_model(server)
            for side in ("my", "partner"):
                key = frozenset({"peer": "lab-pair", "side": side, "state": "normal"}.items())
                self.assertEqual(s[("dhcpd_leases_failover_state", key)], 1, (server.name, side))
            self.assertEqual(s[("dhcpd_leases_failover_role", frozenset({"peer": "lab-pair", "role": role}.items()))], 1)
            self.assertEqual(s[("dhcpd_leases_pool_addresses", POOL_KEY | {("state", "backup")})], 10, server.name)
            self.assertEqual((free, peer_free), (10, 10), server.name)
            info = [dict(labels) for (name, labels) in s if name == "dhcpd_leases_pool_info"]
            self.assertEqual([(i["pool"], i["type"], i["failover_peer"]) for i in info], [(POOL, "ipv4", "lab-pair")])

    def test_2_leases_from_either_server_show_in_both_files(self):
        t0 = time.monotonic()
        clients = [LAB.add_client(f"c{i}", f"02:74:7a:00:00:{i:02x}", "") for i in range(1, CLIENTS + 1)]
        for c in clients:
            self.assertEqual(c.run("-1"), 0, c.name)  # the daemons stay: their first leases last one mclt

        macs = {c.mac for c in clients}

        def served():
            return {m: ip for m, ip in {**acked(LAB.dhcpd), **acked(PEER)}.items() if m in macs}

        def settled():
            if len(served()) != CLIENTS:
                return False
            now = time.time()
            return all(address_rules.read_v4(s.lease_bytes()).states(now)["active"] == CLIENTS for s in (LAB.dhcpd, PEER))

        LAB.wait_for("every client's lease active in both files", settled, 60)
        TIMINGS["clients bound, both files updated"] = time.monotonic() - t0
        by_primary = {m for m in acked(LAB.dhcpd) if m in macs}
        by_secondary = {m for m in acked(PEER) if m in macs}
        self.assertEqual(by_primary | by_secondary, macs)
        self.assertEqual(by_primary & by_secondary, set(), "each client stays with the server that answered it")

        now = time.time()
        leased = {ipaddress.IPv4Address(ip) for ip in served().values()}
        for server in (LAB.dhcpd, PEER):
            model = address_rules.read_v4(server.lease_bytes())
            self.assertEqual({ip for ip, s in model.effective(now).items() if s == "active"}, leased, server.name)
            # The primary hands out free addresses, the secondary backup ones.
            t = self.pool_tally(server, now)
            self.assertEqual((t.used, t.states["free"], t.states["backup"], t.states["untouched"]),
                             (CLIENTS, 10 - len(by_primary), 10 - len(by_secondary), 0), server.name)
        # Only the server that granted a lease writes its client's last transaction time.
        for server, granted in ((LAB.dhcpd, by_primary), (PEER, by_secondary)):
            blocks = re.findall(rb"lease (\S+) \{([^}]*)\}", server.lease_bytes())
            with_cltt = {ip.decode() for ip, body in blocks if b"cltt" in body}
            self.assertEqual(with_cltt, {served()[m] for m in granted}, server.name)
        for server, mine, theirs in ((LAB.dhcpd, by_primary, by_secondary), (PEER, by_secondary, by_primary)):
            _, free, peer_free = self.exporter_matches_model(server)
            self.assertEqual((free, peer_free), (10 - len(mine), 10 - len(theirs)), server.name)
            self.report_matches_model(server)

    def test_3_secondary_cut_off_hands_out_its_backup_share_and_no_more(self):
        t0 = time.monotonic()
        LAB.stop_server()
        LAB.wait_for("the secondary to record communications-interrupted",
                     lambda: my_state(PEER) == "communications-interrupted", 30)
        self.assertIn("I move from normal to communications-interrupted", PEER.log_text())
        TIMINGS["primary stopped, secondary cut off"] = time.monotonic() - t0
        _, free, peer_free = self.exporter_matches_model(PEER)
        backup = self.pool_tally(PEER, time.time()).backup
        self.assertEqual(free, backup, "the secondary may hand out its backup share alone")
        self.assertGreater(free, 0)

        t1 = time.monotonic()
        self.assertEqual(self.one_by_one(PEER, "cut", 0x01, "peer holds all free leases"), peer_free,
                         "the primary's share stays the primary's")
        TIMINGS["new clients exhaust the secondary's share"] = time.monotonic() - t1

        # The primary comes back; the pair goes back to normal.
        t2 = time.monotonic()
        logs = {server.name: len(server.log_text()) for server in (LAB.dhcpd, PEER)}
        LAB.start_server(config=PRIMARY_CONFIG)

        def normal_and_rebalanced():
            # The primary gives the secondary a new share once both are normal again.
            return (all("Both servers normal" in server.log_text()[logs[server.name]:] for server in (LAB.dhcpd, PEER))
                    and both_normal(LAB.dhcpd) and both_normal(PEER)
                    and all(self.pool_tally(server, time.time()).backup > 0 for server in (LAB.dhcpd, PEER)))

        LAB.wait_for("both peers normal again, the pool rebalanced", normal_and_rebalanced, 60)
        TIMINGS["primary back, pair normal"] = time.monotonic() - t2
        for server in (LAB.dhcpd, PEER):
            self.exporter_matches_model(server)

    def test_4_primary_alone_then_in_partner_down(self):
        # Runs last (tests run in name order).
        now = time.time()
        before = address_rules.read_v4(LAB.lease_bytes()).effective(now)
        peer_before = PEER.lease_bytes()
        stopped = time.time()
        PEER.stop()

        LAB.wait_for("the primary to record communications-interrupted",
                     lambda: "I move from normal to communications-interrupted" in LAB.server_log(), 30)
        TIMINGS["partner stop noticed"] = time.time() - stopped
        self.assertEqual(address_rules.read_v4(LAB.lease_bytes()).effective(now), before)
        self.assertEqual(PEER.lease_bytes(), peer_before, "the stopped server's file keeps its last word")
        self.assertTrue(both_normal(PEER))
        # Its partner lost, the primary hands out its own share (free and never written) and no more; the
        # secondary's backup share stays the secondary's (partner-down, if it comes now, changes nothing
        # before the MCLT has passed).
        _, free, peer_free = self.exporter_matches_model(LAB.dhcpd)
        t = self.pool_tally(LAB.dhcpd, time.time())
        self.assertEqual((free, peer_free), (t.states["free"] + t.states["untouched"], t.backup))

        # Partner-down after AUTO_PARTNER_DOWN seconds; both shares once the MCLT has passed since.
        LAB.wait_for("the primary to move to partner-down", lambda: my_state(LAB.dhcpd) == "partner-down",
                     AUTO_PARTNER_DOWN + 30)
        TIMINGS["partner-down"] = time.time() - stopped
        state = peer_state(LAB.dhcpd)
        self.assertLessEqual(int(stopped), state["my"][1])  # dates are whole seconds
        self.assertEqual(state["partner"][0], "normal", "the partner's last known state stays as it was")
        s, free, peer_free = self.exporter_matches_model(LAB.dhcpd)
        my = frozenset({"peer": "lab-pair", "side": "my"}.items())
        self.assertEqual(s[("dhcpd_leases_failover_state", my | {("state", "partner-down")})], 1)
        self.assertEqual(s[("dhcpd_leases_failover_state_change_timestamp_seconds", my)], state["my"][1])
        t = self.pool_tally(LAB.dhcpd, time.time())
        own, backup = t.states["free"] + t.states["untouched"], t.backup
        self.assertGreater(backup, 0)
        if time.time() < state["my"][1] + MCLT:
            self.assertEqual((free, peer_free), (own, backup), "the peer's share is not the primary's yet")

        # Once the MCLT has passed since partner-down began, and the leases that ended meanwhile (the
        # crowd's of one MCLT) have gone back to free, both shares are the primary's.
        def taken_over():
            if time.time() <= state["my"][1] + MCLT + 1:
                return False
            states = address_rules.read_v4(LAB.lease_bytes()).states(time.time())
            return states["expired"] == states["released"] == states["reset"] == 0

        LAB.wait_for("the MCLT to pass and ended leases to go back to free", taken_over, MCLT + 60)
        TIMINGS["partner-down, both shares"] = time.time() - stopped
        _, free, peer_free = self.exporter_matches_model(LAB.dhcpd)
        t = self.pool_tally(LAB.dhcpd, time.time())
        self.assertEqual((free, peer_free), (t.states["free"] + t.states["untouched"] + t.backup, 0),
                         "both shares are the primary's now")
        self.assertGreater(t.backup, 0)

        # A crowd asks at once: dhcpd grants exactly that many (the secondary's share among them), and says
        # it has nothing left only once it has offered them all.
        t1 = time.monotonic()
        log_start = len(LAB.server_log())
        crowd = LAB.add_volume(int(free) + 3, lambda i: "", CROWD_PREAMBLE, mac_base="02:74:7b:02", name="down")
        macs = set(LAB.volume)
        crowd.run("-1")
        LAB.wait_for("the crowd's leases", lambda: len({m for m in acked(LAB.dhcpd) if m in macs}) >= free, 30)
        crowd.stop()
        TIMINGS["a crowd exhausts the primary in partner-down"] = time.monotonic() - t1
        log = LAB.server_log()[log_start:]
        self.assertEqual(len({m for m in acked(LAB.dhcpd) if m in macs}), free, "dhcpd granted what the figure said")
        offered = [m.start() for m in re.finditer(r"^DHCPOFFER on \S+ to (\S+) via", log, re.M) if m.group(1) in macs]
        # While offers are in flight dhcpd may word it as the peer holding the rest: it has none to give either way.
        refused = [m.start() for m in re.finditer(
            r"^DHCPDISCOVER from \S+ via \S+: (?:network \S+: no free leases|peer holds all free leases)$", log, re.M)]
        self.assertGreaterEqual(len(offered), free)
        self.assertTrue(refused, log)
        self.assertGreater(refused[0], sorted(offered)[int(free) - 1], "nothing left only once all were offered")
        _, free_after, peer_free_after = self.exporter_matches_model(LAB.dhcpd)
        self.assertEqual((free_after, peer_free_after), (0, 0))
        # The stopped peer's exporter still reads its last word: normal.
        self.exporter_matches_model(PEER)


if __name__ == "__main__":
    dhcp_lab.main()
