"""Per-address states and pool tallies of a real ISC dhcpd's lease file, against dhcpd's own record.

dhcpd serves dhcp_lab.POOL_CONFIG: a shared network of two subnets with a direct range, a pool block
and a shared-network level dynamic-bootp pool, and a lone subnet whose one pool has two ranges. Real
dhclient clients take plain leases, release, decline, let a short lease expire, renew and hold an
infinite lease; a BOOTP client takes a dynamic-bootp address; a dozen clients crowd the ten addresses
of the lone subnet's pool. The independent model (address_rules) of the lease file's per-address view
and of the pools of dhcpd.conf must agree with what dhcpd logged and with what each client did, and
must not move when dhcpd restarts and rewrites its file, while the file's block count does.
"""

import collections
import concurrent.futures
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
import lease_rules
import tarnwick_e2e as e2e

RENEW_LEASE = 16  # seconds; dhclient renews at half of it, past dhcpd's 25 % reuse threshold
CROWD = 12  # clients on br1, for a pool of ten addresses

NAMED = {
    # name: (mac, dhclient configuration, script)
    "plain": ("02:74:77:00:01:01", 'send host-name "tw-plain";\n', None),
    "release": ("02:74:77:00:01:02", 'send host-name "tw-release";\n', None),
    "expire": ("02:74:77:00:01:03", 'send host-name "tw-expire";\nsend dhcp-lease-time 4;\n', None),
    "renew": ("02:74:77:00:01:04", f'send host-name "tw-renew";\nsend dhcp-lease-time {RENEW_LEASE};\n', None),
    "forever": ("02:74:77:00:01:05", 'send host-name "tw-forever";\nsend dhcp-lease-time 4294967295;\n', None),
    "decline": ("02:74:77:00:01:06", 'send host-name "tw-decline";\n', "decline"),
}
BOOTP_MAC = "02:74:77:00:01:07"

# The pools of POOL_CONFIG as the exporter names them, with their sizes.
POOLS = {
    "198.18.8.0/24/pool0": ("campus", "198.18.8.0/24", 20),
    "198.18.8.0/24/pool0/bootp": ("campus", "198.18.8.0/24", 2),
    "198.18.8.0/24/pool1": ("campus", "198.18.8.0/24", 4),
    "campus/pool1": ("campus", "198.18.9.0/24", 10),
    "198.18.10.0/24": ("198.18.10.0/24", "198.18.10.0/24", 10),
}

LAB = None
EXPORTER = None
BOOTP_ADDRESS = None
# The file as it stood just after the four-second lease was granted, before dhcpd freed it, and when;
# read later, its active block has passed its end. A frozen copy read by the exporter shows the same.
EARLY = {}
TIMINGS = {}


def require(condition, message):
    if not condition:
        raise AssertionError(message)


def setUpModule():
    global LAB, BOOTP_ADDRESS, EXPORTER
    t0 = time.monotonic()
    LAB = lab = dhcp_lab.Lab(networks=dhcp_lab.POOL_NETWORKS)
    try:
        lab.start_server(config=dhcp_lab.POOL_CONFIG)
        EXPORTER = dhcp_lab.LabExporter(lab.dhcpd)
        for name, (mac, config, script) in NAMED.items():
            lab.add_client(name, mac, config, lab.decline_script if script == "decline" else None)
        bootp = lab.add_client("bootp", BOOTP_MAC, "")
        crowd = lab.add_volume(CROWD, lambda i: "", "initial-interval 1;\nbackoff-cutoff 2;\n", bridge="br1",
                               mac_base="02:74:79:00")
        TIMINGS["namespaces and dhcpd"] = time.monotonic() - t0

        t1 = time.monotonic()

        def bind(client):
            status = client.run("-1")
            if client.name == "expire":
                EARLY["data"], EARLY["time"] = lab.lease_bytes(), time.time()
            if client.name not in ("release", "renew"):
                client.stop()  # no release: the lease stays as it was handed out
            return status

        with concurrent.futures.ThreadPoolExecutor(len(NAMED) + 1) as pool:
            got_bootp = pool.submit(bootp.bootp)
            status = dict(zip(NAMED, pool.map(bind, [lab.clients[n] for n in NAMED])))
            BOOTP_ADDRESS = got_bootp.result()
        for name, code in status.items():
            require(code == (2 if name == "decline" else 0), f"dhclient for {name} exited with {code}")
        require(BOOTP_ADDRESS is not None, "the BOOTP client got no reply")
        require(lab.clients["release"].run("-r") == 0, "dhclient -r failed")
        TIMINGS["named clients"] = time.monotonic() - t1

        t2 = time.monotonic()
        require(crowd.run("-1") == 0, "the crowd's dhclient failed")

        def events():
            return dhcp_lab.log_events(lab.server_log())

        lab.wait_for("ten of the crowd bound",
                     lambda: len({e[2] for e in events() if e[0] == "ACK" and e[2] in lab.volume}) == 10, 60)
        lab.wait_for("the crowd's pool running dry", lambda: "no free leases" in lab.server_log(), 30)
        crowd.stop()
        TIMINGS["the crowd"] = time.monotonic() - t2

        c = lab.clients

        def settled():
            blocks = lease_rules.parse(lab.lease_bytes())
            states = collections.defaultdict(list)
            for b in blocks:
                states[b.mac.decode()].append(b.binding_state.decode())
            kinds = {(e[0], e[2]) for e in events()}
            return (states[c["expire"].mac][-1:] == ["free"]
                    and states[c["renew"].mac].count("active") >= 2
                    and ("RELEASE", c["release"].mac) in kinds)

        lab.wait_for("the short lease to expire, the renewal and the release", settled, 60)
        EARLY["freed_by"] = time.time()
        TIMINGS["set-up in all"] = time.monotonic() - t0
    except BaseException:
        with contextlib.suppress(OSError):
            print(f"--- dhcpd log (tail) ---\n{lab.server_log()[-4000:]}", file=sys.stderr)
        if EXPORTER is not None:
            EXPORTER.stop()
        lab.cleanup()
        raise


def tearDownModule():
    if EXPORTER is not None:
        EXPORTER.stop()
    if LAB is not None:
        LAB.cleanup()
    for what, seconds in TIMINGS.items():
        print(f"timing: {what}: {seconds:.1f} s", file=sys.stderr)


def quiet_snapshot():
    """The log and the lease file at a moment neither changed in between (a renewal may land at
    any time), and the clock then."""
    for _ in range(50):
        log = LAB.server_log()
        data = LAB.lease_bytes()
        now = time.time()
        if LAB.server_log() == log and LAB.lease_bytes() == data:
            return log, data, now
        time.sleep(0.1)
    raise AssertionError("the log and the lease file never held still together")


def expected_from_record(log):
    """Each address's state from dhcpd's log and what its client did: the last word dhcpd logged
    about the address decides; an acknowledged lease stays active unless its client is the one whose
    four-second lease ran out (dhcpd frees it without logging)."""
    expire_mac = LAB.clients["expire"].mac
    expected = {}
    for kind, ip, mac, _ in dhcp_lab.log_events(log):
        if kind in ("ACK", "REUSE"):
            expected[ipaddress.IPv4Address(ip)] = "free" if mac == expire_mac else "active"
        elif kind == "RELEASE":
            expected[ipaddress.IPv4Address(ip)] = "free"
        elif kind == "DECLINE":
            expected[ipaddress.IPv4Address(ip)] = "abandoned"
        elif kind == "BOOTP":
            expected[ipaddress.IPv4Address(ip)] = "active"
    return expected


class PoolLabTest(unittest.TestCase):
    maxDiff = None

    def test_1_pools_of_dhcpd_conf(self):
        pools = address_rules.conf_pools(dhcp_lab.POOL_CONFIG)
        self.assertEqual({p.name: (p.shared_network, p.subnet, p.size()) for p in pools}, POOLS)
        two = next(p for p in pools if p.name == "198.18.10.0/24")
        self.assertEqual(len(two.ranges), 2)

    def test_2_per_address_states_match_dhcpds_record(self):
        log, data, now = quiet_snapshot()
        model = address_rules.read_v4(data)
        self.assertEqual(dict(model.skipped), {})
        banner = re.search(r"^Internet Systems Consortium DHCP Server (\S+)$", log, re.M)
        self.assertEqual(model.version, banner.group(1), "the file names the server that wrote it")
        got = model.effective(now)
        self.assertEqual(got, expected_from_record(log))

        c = LAB.clients
        by_mac = {}
        for kind, ip, mac, _ in dhcp_lab.log_events(log):
            by_mac.setdefault(mac, set()).add(ipaddress.IPv4Address(ip))
        # What each client did, as the per-address view shows it.
        for name, state in (("plain", "active"), ("forever", "active"), ("renew", "active"),
                            ("release", "free"), ("expire", "free")):
            self.assertEqual({got[ip] for ip in by_mac[c[name].mac]}, {state}, name)
        self.assertEqual(len(by_mac[c["decline"].mac]), 1, "dhclient declines once and gives up")
        self.assertEqual({got[ip] for ip in by_mac[c["decline"].mac]}, {"abandoned"})
        self.assertEqual(got[ipaddress.IPv4Address(BOOTP_ADDRESS)], "active")
        crowd = [ip for mac in LAB.volume for ip in by_mac.get(mac, ())]
        self.assertEqual(len(crowd), 10)
        self.assertEqual({got[ip] for ip in crowd}, {"active"})

        # The journal repeats addresses: more blocks than addresses, the renewing client's twice or more.
        blocks = lease_rules.parse(data)
        self.assertEqual(model.blocks, len(blocks))
        self.assertGreater(model.blocks, len(model.addresses))
        renew_ip = next(iter(by_mac[c["renew"].mac]))
        self.assertGreaterEqual(sum(b.ip == str(renew_ip).encode() for b in blocks), 2)
        # The released address keeps its active block in the file; the per-address view is past it.
        release_ip = str(next(iter(by_mac[c["release"].mac]))).encode()
        self.assertEqual([b.binding_state for b in blocks if b.ip == release_ip], [b"active", b"free"])
        # dhcpd writes a BOOTP lease as active, never ending, marked dynamic-bootp.
        bootp_block = [b for b in blocks if b.ip == BOOTP_ADDRESS.encode()][-1]
        self.assertEqual((bootp_block.binding_state, bootp_block.end), (b"active", lease_rules.NEVER))
        self.assertIn(b"dynamic-bootp;", bootp_block.text)

    def test_2b_active_past_its_end_counts_as_expired(self):
        log, data, now = quiet_snapshot()
        ips = {ipaddress.IPv4Address(e[1]) for e in dhcp_lab.log_events(log) if e[2] == LAB.clients["expire"].mac}
        self.assertEqual(len(ips), 1)
        ip = ips.pop()
        early = address_rules.read_v4(EARLY["data"]).addresses[ip]
        self.assertEqual(early.state, "active")
        self.assertEqual(early.effective(EARLY["time"]), "active")
        # dhcpd freed it once the end the model reads had come (dates are whole seconds).
        self.assertLessEqual(early.end, EARLY["freed_by"] + 1)
        self.assertEqual(early.effective(now), "expired")
        self.assertEqual(address_rules.read_v4(data).addresses[ip].state, "free")

    def test_3_pool_tallies(self):
        log, data, now = quiet_snapshot()
        pools = address_rules.conf_pools(dhcp_lab.POOL_CONFIG)
        model = address_rules.read_v4(data)
        tallies, outside = address_rules.tally(pools, model.effective(now))
        expected, expected_outside = address_rules.tally(pools, expected_from_record(log))
        self.assertEqual({n: t.states for n, t in tallies.items()}, {n: t.states for n, t in expected.items()})
        self.assertEqual(outside, dict.fromkeys(address_rules.STATES, 0), "every leased address lies in a pool")
        for name, t in tallies.items():
            self.assertEqual(sum(t.states.values()), POOLS[name][2], name)
            self.assertEqual(t.used + t.touched + t.backup + t.states["untouched"], t.size, name)
            self.assertEqual(t.backup, 0, "no failover here")
        # The crowd took every address of the two-range pool; two of its clients got nothing.
        full = tallies["198.18.10.0/24"]
        self.assertEqual((full.used, full.free, full.used_ratio, full.states["untouched"]), (10, 0, 1.0, 0))
        self.assertIn("network 198.18.10.0/24: no free leases", log)
        # The BOOTP client can only have been served from a pool open to it: never from a pool that denies
        # dynamic BOOTP clients, as the subnet's plain direct range (and its pool block) do.
        bootp_pool = next(p for p in pools if p.holds(ipaddress.IPv4Address(BOOTP_ADDRESS)))
        self.assertIn(bootp_pool.name, ("campus/pool1", "198.18.8.0/24/pool0/bootp"))
        self.assertNotIn("deny dynamic bootp clients", bootp_pool.permits)
        self.assertGreaterEqual(tallies[bootp_pool.name].used, 1)
        # The named clients: four in use, the released and the expired address free, one abandoned.
        campus = [t for n, t in tallies.items() if n != "198.18.10.0/24"]
        self.assertEqual(sum(t.used for t in campus), 4)  # plain, renew, forever and the BOOTP client
        self.assertEqual(sum(t.states["free"] for t in campus), 2)
        self.assertEqual(sum(t.states["abandoned"] for t in campus), 1)
        # Where the exporter's figures will be compared: every family has its samples.
        families = address_rules.v4_families(model, pools, now, file_size=len(data))
        self.assertEqual(sum(v for (n, _), v in families.items() if n == "dhcpd_leases_pool_size_addresses"), 46)
        self.assertEqual(sum(v for (n, _), v in families.items() if n == "dhcpd_leases_addresses"), len(model.addresses))

    def test_3b_exporter_publishes_the_models_figures(self):
        samples, data, now = EXPORTER.quiet_scrape()
        pools = address_rules.conf_pools(dhcp_lab.POOL_CONFIG)
        model = address_rules.read_v4(data)
        want = address_rules.v4_families(model, pools, now, file_size=len(data))
        self.assertEqual(EXPORTER.families(samples), want)
        # The pools as dhcpd.conf declares them, with their labels.
        info = {dict(labels)["pool"]: dict(labels) for (name, labels), v in samples.items()
                if name == "dhcpd_leases_pool_info" and v == 1}
        self.assertEqual({n: (i["shared_network"], i["subnet"], i["source"]) for n, i in info.items()},
                         {n: (network, subnet, "dhcpd_conf") for n, (network, subnet, _) in POOLS.items()})
        # Their type, failover peer (none here) and permit lines, as dhcpd.conf and dhcpd's own pools give them.
        self.assertEqual({n: (i["type"], i["failover_peer"], i["permits"]) for n, i in info.items()},
                         {p.name: (p.type, p.failover_peer, "; ".join(p.permits)) for p in pools})
        self.assertEqual(info["198.18.8.0/24/pool0"]["permits"], "deny dynamic bootp clients")
        self.assertEqual(info["198.18.8.0/24/pool0/bootp"]["permits"], "allow all clients")
        self.assertEqual(info["198.18.10.0/24"]["ranges"], "198.18.10.10-198.18.10.14,198.18.10.20-198.18.10.24")
        self.assertEqual(info["campus/pool1"]["ranges"], "198.18.9.10-198.18.9.19")
        self.assertEqual(samples[("dhcpd_leases_pool_config_last_load_success", frozenset())], 1)
        # The block counts stay per block: above the number of addresses while the journal repeats them.
        self.assertEqual(samples[("dhcpd_leases_stats_count", frozenset())], model.blocks)
        self.assertNotIn("地址池重叠", EXPORTER.log())

    def test_3c_pool_report_agrees_with_the_model(self):
        """The one-shot report on a still copy of dhcpd's file: size, used, touched and backup of each pool
        as the independent model works them out at the report's time."""
        _, data, _ = quiet_snapshot()
        copy = os.path.join(LAB.dir, "report-copy.leases")
        with open(copy, "wb") as f:
            f.write(data)
        status, out, err = e2e.run([f"--config={EXPORTER.config}", f"--dhcpd.leases-file={copy}",
                                    "--pools.report=json"], timeout=60)
        self.assertEqual(status, 0, err)
        report = json.loads(out)
        pools = address_rules.conf_pools(dhcp_lab.POOL_CONFIG)
        tallies, _ = address_rules.tally(pools, address_rules.read_v4(data).effective(report["time"]))
        got = {r["pool"]: (r["size"], r["used"], r["touched"], r["backup"]) for r in report["pools"]}
        self.assertEqual(got, {n: (t.size, t.used, t.touched, t.backup) for n, t in tallies.items()})

    def test_4_restart_rewrites_file_but_not_the_figures(self):
        # Runs last (tests run in name order): it rewrites the file the tests above read.
        pools = address_rules.conf_pools(dhcp_lab.POOL_CONFIG)
        _, before, now = quiet_snapshot()
        scraped_before, before_data, before_time = EXPORTER.quiet_scrape()
        old_inode = os.stat(LAB.lease_file).st_ino
        t0 = time.monotonic()
        LAB.stop_server()
        LAB.start_server(config=dhcp_lab.POOL_CONFIG)
        LAB.wait_for("the rewritten lease file", lambda: os.stat(LAB.lease_file).st_ino != old_inode, 30)
        TIMINGS["dhcpd restart"] = time.monotonic() - t0
        _, after, _ = quiet_snapshot()
        old, new = address_rules.read_v4(before), address_rules.read_v4(after)
        self.assertEqual(new.effective(now), old.effective(now))
        self.assertEqual(address_rules.v4_families(new, pools, now), address_rules.v4_families(old, pools, now))
        self.assertLess(new.blocks, old.blocks, "the rewrite keeps one block per address")
        self.assertEqual(new.blocks, len(new.addresses))
        old_counts = lease_rules.classify(lease_rules.parse(before), now)
        new_counts = lease_rules.classify(lease_rules.parse(after), now)
        self.assertNotEqual((old_counts.count, old_counts.valid), (new_counts.count, new_counts.valid))

        # The exporter across the restart: each scrape the model's figures; the per-address and pool
        # figures unchanged where the model says they are, the block count not.
        scraped_after, after_data, after_time = EXPORTER.quiet_scrape()
        same = ("dhcpd_leases_addresses", "dhcpd_leases_pool_size_addresses", "dhcpd_leases_pool_addresses",
                "dhcpd_leases_pool_used_ratio", "dhcpd_leases_pool_free_addresses",
                "dhcpd_leases_addresses_outside_pools", "dhcpd_leases_pool_info")
        for scraped, data, at in ((scraped_before, before_data, before_time), (scraped_after, after_data, after_time)):
            want = address_rules.v4_families(address_rules.read_v4(data), pools, at, file_size=len(data))
            self.assertEqual(EXPORTER.families(scraped), want)
        old_at_after = address_rules.v4_families(address_rules.read_v4(before_data), pools, after_time)
        new_at_after = address_rules.v4_families(address_rules.read_v4(after_data), pools, after_time)
        self.assertEqual(EXPORTER.families(old_at_after, same), EXPORTER.families(new_at_after, same))
        if address_rules.read_v4(before_data).effective(before_time) == address_rules.read_v4(after_data).effective(after_time):
            self.assertEqual(EXPORTER.families(scraped_before, same), EXPORTER.families(scraped_after, same))
        count = ("dhcpd_leases_stats_count", frozenset())
        self.assertGreater(scraped_before[count], scraped_after[count])


if __name__ == "__main__":
    dhcp_lab.main()
