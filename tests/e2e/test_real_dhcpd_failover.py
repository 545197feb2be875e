"""A failover pair of real ISC dhcpd servers, read through the independent per-address model.

A primary (with split 128) and a secondary serve one pool of twenty addresses from two network
namespaces on one link; small timers let them reach "normal" in about a second. Four dhclient
clients take leases, each from whichever server the load balancing picks. The model (address_rules)
of each server's lease file must show both peers normal, every address of the pool written (free for
the primary's share, backup for the secondary's), the addresses each server handed out as active in
both files, and the state the primary records when the secondary stops. An exporter beside each
server, reading its lease file and dhcpd.conf, must publish exactly the model's figures.
"""

import contextlib
import ipaddress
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

LAB = None
PEER = None
EXPORTERS = {}  # server name -> dhcp_lab.LabExporter
TIMINGS = {}


def peer_state(server):
    return address_rules.read_v4(server.lease_bytes()).failover.get("lab-pair", {})


def both_normal(server):
    state = peer_state(server)
    return state.get("my", ("",))[0] == "normal" and state.get("partner", ("",))[0] == "normal"


def acked(server):
    """{mac: address} of the clients this server acknowledged, from its log."""
    return {mac: ip for kind, ip, mac, _ in dhcp_lab.log_events(server.log_text()) if kind in ("ACK", "REUSE")}


def setUpModule():
    global LAB, PEER
    t0 = time.monotonic()
    LAB = lab = dhcp_lab.Lab(networks={"br0": [f"{PRIMARY}/24"]})
    try:
        PEER = lab.add_server("peer", [f"{SECONDARY}/24"])
        lab.start_server(config=dhcp_lab.failover_config("primary", PRIMARY, SECONDARY, RANGES))
        PEER.start(dhcp_lab.failover_config("secondary", SECONDARY, PRIMARY, RANGES), ["eth0"])

        def settled():
            # Both normal in both files and logs, and the secondary has taken in the primary's split.
            now = time.time()
            return (both_normal(lab.dhcpd) and both_normal(PEER)
                    and all("Both servers normal" in s.log_text() for s in (lab.dhcpd, PEER))
                    and address_rules.read_v4(lab.lease_bytes()).effective(now)
                    == address_rules.read_v4(PEER.lease_bytes()).effective(now))

        lab.wait_for("both peers normal, their files in agreement", settled, 60)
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


class FailoverLabTest(unittest.TestCase):
    maxDiff = None

    def pool_tally(self, server, now):
        pools = address_rules.conf_pools(server_config(server))
        self.assertEqual([(p.name, p.size()) for p in pools], [(POOL, 20)])
        tallies, outside = address_rules.tally(pools, address_rules.read_v4(server.lease_bytes()).effective(now))
        self.assertEqual(outside, dict.fromkeys(address_rules.STATES, 0))
        return tallies[POOL]

    def exporter_matches_model(self, server):
        """The exporter beside server publishes the model's figures for the file it read; returns them."""
        exporter = EXPORTERS[server.name]
        samples, data, now = exporter.quiet_scrape()
        model = address_rules.read_v4(data)
        want = address_rules.v4_families(model, address_rules.conf_pools(server_config(server)), now,
                                         file_size=len(data))
        self.assertEqual(exporter.families(samples), want, server.name)
        return samples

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
            self.assertEqual(t.free, 10, "size - used - backup: the primary's share on either server")
            for side, (state, at) in model.failover["lab-pair"].items():
                self.assertLessEqual(at, now, (server.name, side))
                self.assertGreater(at, now - 120, (server.name, side))
            # The failover samples an exporter reading this file is to publish.
            families = address_rules.v4_families(model, address_rules.conf_pools(server_config(server)), now)
            states = {(dict(l)["side"], dict(l)["state"]) for (n, l), _ in families.items()
                      if n == "dhcpd_leases_failover_state"}
            self.assertEqual(states, {("my", "normal"), ("partner", "normal")}, server.name)
        # The primary's own account of the split.
        balanced = re.findall(r"^balanced pool \S+ 198\.18\.12\.0/24\s+total (\d+)\s+free (\d+)\s+backup (\d+)",
                              LAB.server_log(), re.M)
        self.assertEqual(balanced[-1:], [("20", "10", "10")])
        self.assertIn("failover peer lab-pair: Both servers normal", LAB.server_log())
        self.assertIn("failover peer lab-pair: Both servers normal", PEER.log_text())
        # Both exporters: normal on both sides, the secondary's share as backup, the primary's as free.
        for server in (LAB.dhcpd, PEER):
            s = self.exporter_matches_model(server)
            for side in ("my", "partner"):
                key = frozenset({"peer": "lab-pair", "side": side, "state": "normal"}.items())
                self.assertEqual(s[("dhcpd_leases_failover_state", key)], 1, (server.name, side))
            pool = frozenset({"pool": POOL, "shared_network": POOL}.items())
            self.assertEqual(s[("dhcpd_leases_pool_addresses", pool | {("state", "backup")})], 10, server.name)
            self.assertEqual(s[("dhcpd_leases_pool_free_addresses", pool)], 10, server.name)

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
            self.assertEqual(t.free, 20 - CLIENTS - t.states["backup"])
        # Only the server that granted a lease writes its client's last transaction time.
        for server, granted in ((LAB.dhcpd, by_primary), (PEER, by_secondary)):
            blocks = re.findall(rb"lease (\S+) \{([^}]*)\}", server.lease_bytes())
            with_cltt = {ip.decode() for ip, body in blocks if b"cltt" in body}
            self.assertEqual(with_cltt, {served()[m] for m in granted}, server.name)
        for server in (LAB.dhcpd, PEER):
            self.exporter_matches_model(server)

    def test_3_primary_records_its_partner_stopping(self):
        # Runs last (tests run in name order).
        now = time.time()
        before = address_rules.read_v4(LAB.lease_bytes()).effective(now)
        peer_before = PEER.lease_bytes()
        stopped = time.time()
        PEER.stop()

        def interrupted():
            return peer_state(LAB.dhcpd).get("my", ("",))[0] == "communications-interrupted"

        LAB.wait_for("the primary to record communications-interrupted", interrupted, 30)
        TIMINGS["partner stop noticed"] = time.time() - stopped
        state = peer_state(LAB.dhcpd)
        self.assertLessEqual(int(stopped), state["my"][1])  # dates are whole seconds
        self.assertLessEqual(state["my"][1], time.time())
        self.assertEqual(state["partner"][0], "normal", "the partner's last known state stays as it was")
        self.assertIn("I move from normal to communications-interrupted", LAB.server_log())
        # Addresses keep their states; the stopped server's file keeps its last word: normal.
        self.assertEqual(address_rules.read_v4(LAB.lease_bytes()).effective(now), before)
        self.assertEqual(PEER.lease_bytes(), peer_before)
        self.assertTrue(both_normal(PEER))
        # The primary's exporter shows the change and when it happened; the stopped peer's still shows normal.
        s = self.exporter_matches_model(LAB.dhcpd)
        my = frozenset({"peer": "lab-pair", "side": "my"}.items())
        self.assertEqual(s[("dhcpd_leases_failover_state", my | {("state", "communications-interrupted")})], 1)
        self.assertEqual(s[("dhcpd_leases_failover_state_change_timestamp_seconds", my)], state["my"][1])
        self.exporter_matches_model(PEER)


def server_config(server):
    with open(server.conf) as f:
        return f.read()


if __name__ == "__main__":
    dhcp_lab.main()
