"""DHCPv6 bindings of a real ISC dhcpd -6, read through the independent model, against dhcpd's record.

Real dhclient -6 clients, told apart by their DUIDs (-D LL), ask for an address (NA), a temporary
address (TA, -T), a delegated prefix (PD, -P) and all three at once; one releases its address, one
declines the first address it is given, one holds lifetimes of seconds that run out and one holds
infinite lifetimes (both through classes matching option dhcp6.client-id). The model (address_rules)
of the v6 lease file and of dhcpd.conf's v6 pools must agree with dhcpd's log and with what each
client did, and with what dhcpd keeps when it restarts and rewrites its file. Two exporters read
dhcpd's file, one through dhcpd6LeasesFile beside an empty v4 file, one as its main lease file, both
with dhcpd's configuration as dhcpdConfig, and must publish the model's DHCPv6 families and the pool
families of its range6 (temporary too) and prefix6 pools, before and after the restart.
"""

import concurrent.futures
import contextlib
import ipaddress
import os
import re
import sys
import time
import unittest

import address_rules
import dhcp6_lab
import dhcp_lab
import tarnwick_e2e as e2e

# name: (MAC number, extra dhclient flags, what it does)
CLIENTS = {
    "na": (1, [], "keep"),
    "ta": (2, ["-T"], "keep"),
    "pd": (3, ["-P"], "keep"),
    "trio": (4, ["-N", "-T", "-P"], "keep"),
    "release": (5, [], "release"),
    "decline": (6, [], "decline"),
    "short": (7, [], "expire"),
    "forever": (8, [], "keep"),
}
SHORT, FOREVER = dhcp6_lab.mac(7), dhcp6_lab.mac(8)
CONFIG = dhcp6_lab.config(SHORT, FOREVER)

LAB = None
EXPORTERS = {}
TIMINGS = {}
# The file as it stood just after the short binding was granted, before dhcpd marked it expired, and
# when; read later, its active entry has passed its end. A frozen copy read by the exporter shows the same.
EARLY = {}


def require(condition, message):
    if not condition:
        raise AssertionError(message)


def start_exporters(lab):
    """"v6file": dhcpd's file as dhcpd6LeasesFile beside an empty v4 lease file; "main": dhcpd's file as
    the main lease file. Both read dhcpd -6's configuration for its pools (dhcpdConfig)."""
    config = os.path.join(lab.dir, "tarnwick-v6.yaml")
    with open(config, "w") as f:
        f.write(f"dhcpd6LeasesFile: {lab.lease_file}\ndhcpdConfig: {lab.conf}\n")
    main_config = os.path.join(lab.dir, "tarnwick-main.yaml")
    with open(main_config, "w") as f:
        f.write(f"dhcpdConfig: {lab.conf}\n")
    empty = os.path.join(lab.dir, "empty-v4.leases")
    open(empty, "w").close()
    EXPORTERS["v6file"] = e2e.Exporter([f"--config={config}", f"--dhcpd.leases-file={empty}"])
    EXPORTERS["main"] = e2e.Exporter([f"--config={main_config}", f"--dhcpd.leases-file={lab.lease_file}"])


def stop_exporters():
    for exporter in EXPORTERS.values():
        exporter.stop()
        exporter.out.close()
        exporter.err.close()
    EXPORTERS.clear()


def scrape(name):
    status, _, body = EXPORTERS[name].get("/metrics")
    require(status == 200, f"scrape of {name} answered {status}: {body[:300]!r}")
    return e2e.metric_samples(body.decode())


def quiet_scrapes():
    """({exporter: samples}, the lease file's bytes, the time) of scrapes during which the file held still."""
    for _ in range(50):
        before, t0 = LAB.lease_bytes(), time.time()
        samples = {name: scrape(name) for name in EXPORTERS}
        t1 = time.time()
        if LAB.lease_bytes() == before:
            return samples, before, (t0 + t1) / 2
        time.sleep(0.1)
    raise AssertionError("the lease file never held still for a scrape")


def v6_events(samples):
    return {k: v for k, v in samples.items() if k[0] == "dhcpd_leases_v6_events_total"}


POOL_FAMILIES = ("dhcpd_leases_pool_size_addresses", "dhcpd_leases_pool_addresses", "dhcpd_leases_pool_used_ratio",
                 "dhcpd_leases_pool_free_addresses", "dhcpd_leases_pd_pool_size_prefixes", "dhcpd_leases_pd_pool_prefixes")


def v6_samples(samples):
    """The DHCPv6 families and the pool families (the lab's pools are all dhcpd -6's)."""
    return {k: v for k, v in samples.items()
            if (k[0].startswith("dhcpd_leases_v6_") and k[0] != "dhcpd_leases_v6_events_total") or k[0] in POOL_FAMILIES}


def expected_v6(data, now, v6file):
    """What an exporter publishes of the v6 file by the model: bindings, clients and the pools of
    dhcpd.conf; for the dhcpd6LeasesFile exporter also the file's own families."""
    model = address_rules.read_v6(data)
    want = address_rules.v6_families(model, address_rules.conf_pools(CONFIG), now)
    if v6file:
        want[("dhcpd_leases_v6_file_size_bytes", frozenset())] = float(len(data))
        for reason in address_rules.SKIP_REASONS:
            want[("dhcpd_leases_v6_skipped_blocks", frozenset({("reason", reason)}))] = float(model.skipped[reason])
        want[("dhcpd_leases_v6_scrape_errors_total", frozenset())] = 0.0
        want[("dhcpd_leases_v6_last_scrape_error", frozenset())] = 0.0
    return want


def check_exporters(test, samples, data, now):
    model = address_rules.read_v6(data)
    for name, scraped in samples.items():
        with test.subTest(exporter=name):
            got = v6_samples(scraped)
            got.pop(("dhcpd_leases_v6_file_timestamp_seconds", frozenset()), None)
            test.assertEqual(got, expected_v6(data, now, name == "v6file"))
    v6file, main = samples["v6file"], samples["main"]
    pools = address_rules.conf_pools(CONFIG)
    for name, scraped in samples.items():
        # Each pool with its type, so that alerts can leave the temporary ones out; no failover in dhcpd -6.
        info = {(dict(labels)["pool"], dict(labels)["type"]): dict(labels) for (n, labels) in scraped
                if n == "dhcpd_leases_pool_info"}
        test.assertEqual({k: (i["shared_network"], i["subnet"], i["source"], i["failover_peer"], i["permits"])
                          for k, i in info.items()},
                         {(p.name, p.type): (p.shared_network, p.subnet, "dhcpd_conf", "", "") for p in pools}, name)
        test.assertEqual(scraped[("dhcpd_leases_pool_config_last_load_success", frozenset())], 1, name)
        # Addresses and temporary addresses of one /64 are pools of two types, which never overlap.
        test.assertNotIn("地址池重叠", EXPORTERS[name].stdout().decode("utf-8", "replace"), name)
    test.assertAlmostEqual(v6file[("dhcpd_leases_v6_file_timestamp_seconds", frozenset())],
                           os.stat(LAB.lease_file).st_mtime, delta=1)
    # The v4 families of the exporter beside the v6 file read its empty v4 file; the main-file
    # exporter's block counts stay zero, its file families are the v6 file's.
    test.assertEqual(v6file[("dhcpd_leases_stats_count", frozenset())], 0)
    test.assertEqual(main[("dhcpd_leases_stats_count", frozenset())], 0)
    test.assertEqual(main[("dhcpd_leases_file_size_bytes", frozenset())], len(data))
    for reason in address_rules.SKIP_REASONS:
        test.assertEqual(main[("dhcpd_leases_skipped_blocks", frozenset({("reason", reason)}))], model.skipped[reason])


def client_duid(name):
    return dhcp6_lab.duid(dhcp6_lab.mac(CLIENTS[name][0]))


def setUpModule():
    global LAB
    t0 = time.monotonic()
    LAB = lab = dhcp6_lab.new_lab()
    try:
        quiet, decline = dhcp6_lab.scripts(lab)
        lab.start_server(config=CONFIG)
        start_exporters(lab)
        for name in EXPORTERS:
            scrape(name)  # the baseline of the event counters: dhcpd's file before any client
        for name, (n, flags, what) in CLIENTS.items():
            lab.add_client(name, dhcp6_lab.mac(n), "", decline if what == "decline" else quiet,
                           flags=["-6", "-D", "LL", *flags])
        TIMINGS["namespaces and dhcpd"] = time.monotonic() - t0

        t1 = time.monotonic()

        def bind(client):
            status = client.run("-1")
            if client.name == "short":
                EARLY["data"], EARLY["time"] = lab.lease_bytes(), time.time()
            if CLIENTS[client.name][2] != "release":
                client.stop()  # no release: the bindings stay as they were handed out
            return status

        with concurrent.futures.ThreadPoolExecutor(len(CLIENTS)) as pool:
            status = dict(zip(CLIENTS, pool.map(bind, [lab.clients[n] for n in CLIENTS])))
        require(all(code == 0 for code in status.values()), f"dhclient -6 exit codes: {status}")
        require(lab.clients["release"].run("-r") == 0, "dhclient -6 -r failed")
        TIMINGS["clients bound, one released"] = time.monotonic() - t1

        def settled():
            model = address_rules.read_v6(lab.lease_bytes())
            states = {(b.duid, b.state) for b in model.bindings.values()}
            return ((client_duid("short"), "expired") in states and (client_duid("release"), "released") in states)

        lab.wait_for("dhcpd to expire the short binding and record the release", settled, 60)
        EARLY["expired_by"] = time.time()
        TIMINGS["set-up in all"] = time.monotonic() - t0
    except BaseException:
        with contextlib.suppress(OSError):
            print(f"--- dhcpd -6 log (tail) ---\n{lab.server_log()[-4000:]}", file=sys.stderr)
        stop_exporters()
        lab.cleanup()
        raise


def tearDownModule():
    stop_exporters()
    if LAB is not None:
        LAB.cleanup()
    for what, seconds in TIMINGS.items():
        print(f"timing: {what}: {seconds:.1f} s", file=sys.stderr)


def quiet_snapshot():
    for _ in range(50):
        log, data, now = LAB.server_log(), LAB.lease_bytes(), time.time()
        if LAB.server_log() == log and LAB.lease_bytes() == data:
            return log, data, now
        time.sleep(0.1)
    raise AssertionError("the log and the lease file never held still together")


def canonical(ia_type, text):
    return str(ipaddress.IPv6Network(text) if ia_type == "pd" else ipaddress.IPv6Address(text))


def expected_from_record(log):
    """{(ia_type, address): state} from dhcpd's log and what each client did: the last word logged
    about a binding decides; a binding given to the client whose lifetimes were seconds has
    expired (dhcpd does not log that)."""
    expected, types = {}, {}
    for kind, ia_type, address, duid, _, _ in dhcp6_lab.log_events(log):
        if kind == "REPLY":
            key = (ia_type, canonical(ia_type, address))
            types[key[1]] = ia_type
            expected[key] = "expired" if duid == client_duid("short") else "active"
        else:
            ia_type = types[canonical("na", address)]
            expected[(ia_type, canonical(ia_type, address))] = "released" if kind == "RELEASE" else "abandoned"
    return expected


class Dhcpd6LabTest(unittest.TestCase):
    maxDiff = None

    def test_1_v6_pools_of_dhcpd_conf(self):
        # One pool of each type a subnet6 declares, as dhcpd makes them: the addresses, the temporary
        # addresses (range6 PREFIX temporary: the /64, which holds the addresses too) and the prefixes.
        pools = address_rules.conf_pools(CONFIG)
        self.assertEqual([(p.name, p.type, p.shared_network, p.subnet, p.size(), p.prefix_count()) for p in pools], [
            ("2001:db8:6::/64", "na", "2001:db8:6::/64", "2001:db8:6::/64", 256, 0),
            ("2001:db8:6::/64/temporary", "ta", "2001:db8:6::/64", "2001:db8:6::/64", 2**64, 0),
            ("2001:db8:6::/64", "pd", "2001:db8:6::/64", "2001:db8:6::/64", 0, 16),
            ("2001:db8:7::/64/pool1", "na", "2001:db8:7::/64", "2001:db8:7::/64", 64, 0),
            ("2001:db8:7::/64/pool2", "pd", "2001:db8:7::/64", "2001:db8:7::/64", 0, 256),
        ])

    def test_2_bindings_match_dhcpds_record_and_the_clients(self):
        log, data, now = quiet_snapshot()
        model = address_rules.read_v6(data)
        self.assertEqual(dict(model.skipped), {})
        self.assertEqual(model.byte_order, "little")
        got = {key: b.effective(now) for key, b in model.bindings.items()}
        self.assertEqual(got, expected_from_record(log))

        # Each binding's IAID and DUID as dhcpd logged them, and as the client made them.
        logged = {(t, canonical(t, a)): (d, i) for k, t, a, d, i, _ in dhcp6_lab.log_events(log) if k == "REPLY"}
        for key, b in model.bindings.items():
            self.assertEqual((b.duid, b.iaid), logged[key], key)
        owners = {}
        for name, (n, flags, what) in CLIENTS.items():
            mac = dhcp6_lab.mac(n)
            owners[name] = {key for key, b in model.bindings.items() if b.duid == dhcp6_lab.duid(mac)}
            self.assertEqual({model.bindings[k].iaid for k in owners[name]}, {dhcp6_lab.iaid(mac)}, name)

        def kinds(name):
            return sorted(t for t, _ in owners[name])

        self.assertEqual(kinds("na"), ["na"])
        self.assertEqual(kinds("ta"), ["ta"])
        self.assertEqual(kinds("pd"), ["pd"])
        self.assertEqual(kinds("trio"), ["na", "pd", "ta"], "one IAID_DUID heads the client's three IAs")
        self.assertEqual(kinds("decline"), ["na", "na"], "the declined address and the next one")

        def only(name):
            (key,) = owners[name]
            return model.bindings[key]

        released = only("release")
        self.assertEqual(released.state, "released")
        active_end = re.search(rb"iaaddr " + released.key.encode() + rb" \{\s*binding state active;[^}]*ends ([^;]+);", data)
        self.assertEqual(released.end, address_rules._time(active_end.group(1).decode()), "a release keeps its end")
        short = only("short")
        self.assertEqual((short.state, short.preferred, short.max_life), ("expired", 3, 6))
        forever = only("forever")
        self.assertEqual((forever.state, forever.end, forever.max_life), ("active", address_rules.NEVER, 2**32 - 1))
        declined = sorted((model.bindings[k] for k in owners["decline"]), key=lambda b: b.state)
        self.assertEqual([(b.state, b.end) for b in declined][0], ("abandoned", address_rules.NEVER))
        self.assertEqual(declined[1].state, "active")
        for name in ("na", "ta", "pd", "trio"):
            self.assertEqual({model.bindings[k].effective(now) for k in owners[name]}, {"active"}, name)
            self.assertEqual({(model.bindings[k].preferred, model.bindings[k].max_life) for k in owners[name]},
                             {(300, 600)}, name)
        # The journal repeats bindings: the declining, releasing and expiring clients wrote more
        # than one entry for one address.
        self.assertGreater(len(re.findall(rb"^ia-(?:na|ta|pd) ", data, re.M)), len({(b.duid, b.iaid, b.ia_type) for b in model.bindings.values()}))

    def test_2b_active_past_its_end_counts_as_expired(self):
        _, data, now = quiet_snapshot()
        (key,) = [k for k, b in address_rules.read_v6(data).bindings.items() if b.duid == client_duid("short")]
        early = address_rules.read_v6(EARLY["data"]).bindings[key]
        self.assertEqual((early.state, early.max_life), ("active", 6))
        self.assertEqual(early.effective(EARLY["time"]), "active")
        self.assertLessEqual(early.end, EARLY["expired_by"] + 1, "dhcpd marked it once the end the model reads had come")
        self.assertEqual(early.effective(now), "expired")
        self.assertEqual(address_rules.read_v6(data).bindings[key].state, "expired")

    def test_2c_event_counters_agree_with_dhcpds_log(self):
        for _ in range(50):
            log, data = LAB.server_log(), LAB.lease_bytes()
            samples = {name: scrape(name) for name in EXPORTERS}
            if LAB.lease_bytes() == data and LAB.server_log() == log:
                break
            time.sleep(0.1)
        else:
            self.fail("the lease file and dhcpd's log never held still for a scrape")
        events = dhcp6_lab.log_events(log)
        replies = {t: sum(1 for e in events if e[0] == "REPLY" and e[1] == t) for t in ("na", "ta", "pd")}
        for name, scraped in samples.items():
            with self.subTest(exporter=name):
                got = {t: dhcp_lab.event_counters(scraped, "dhcpd_leases_v6_events_total", ia_type=t)
                       for t in ("na", "ta", "pd")}
                # Every Reply that handed out or extended a binding is a block in the file.
                self.assertEqual({t: got[t]["granted"] + got[t]["renewed"] for t in got}, replies)
                self.assertEqual(sum(g["released"] for g in got.values()), sum(e[0] == "RELEASE" for e in events))
                self.assertEqual(sum(g["abandoned"] for g in got.values()), sum(e[0] == "DECLINE" for e in events))
                self.assertEqual((got["na"]["released"], got["na"]["abandoned"]), (1, 1))
                # dhcpd -6 logs no expiry; the short client's binding ran out.
                self.assertGreaterEqual(got["na"]["expired"], 1)
                # The DHCPv4 family of the main file stays at zero for every event.
                self.assertEqual(set(dhcp_lab.event_counters(scraped, "dhcpd_leases_events_total").values()), {0})

    def test_3_v6_pool_tallies_and_families(self):
        _, data, now = quiet_snapshot()
        pools = address_rules.conf_pools(CONFIG)
        model = address_rules.read_v6(data)
        by_address, by_prefix = address_rules.v6_pool_tallies(pools, model, now)
        served = by_address["2001:db8:6::/64"]
        # na, trio, decline's second and forever hold addresses; the ia-ta bindings of ta and trio lie in the
        # same /64 but count in the temporary pool only. The declined address is never free again.
        self.assertEqual((served.used, served.states["expired"], served.states["released"], served.states["abandoned"]),
                         (4, 1, 1, 1))
        self.assertEqual(served.states["untouched"], 256 - 7)
        self.assertEqual(served.free, 256 - 4 - 1)
        temporary = by_address["2001:db8:6::/64/temporary"]
        self.assertEqual((temporary.used, temporary.states["untouched"]), (2, 2**64 - 2))
        self.assertEqual(sum(temporary.states.values()), 2**64)
        delegated = by_prefix["2001:db8:6::/64"]
        self.assertEqual((delegated.size, delegated.used, delegated.states["untouched"]), (16, 2, 14))
        for name in ("2001:db8:7::/64/pool1",):
            self.assertEqual(by_address[name].states["untouched"], by_address[name].size)
        self.assertEqual(by_prefix["2001:db8:7::/64/pool2"].states["untouched"], 256)
        families = address_rules.v6_families(model, pools, now)
        bindings = {dict(l)["ia_type"] + "/" + dict(l)["state"]: v for (n, l), v in families.items()
                    if n == "dhcpd_leases_v6_bindings" and v}
        self.assertEqual(bindings, {"na/active": 4, "na/expired": 1, "na/released": 1, "na/abandoned": 1,
                                    "ta/active": 2, "pd/active": 2})
        clients = {(dict(l)["duid"], dict(l)["ia_type"]) for (n, l), _ in families.items() if n == "dhcpd_leases_v6_active_client"}
        self.assertEqual(clients, {(client_duid(c), t) for c, t in (
            ("na", "na"), ("ta", "ta"), ("pd", "pd"), ("trio", "na"), ("trio", "ta"), ("trio", "pd"),
            ("decline", "na"), ("forever", "na"))})

    def test_3b_exporters_publish_the_models_v6_families(self):
        samples, data, now = quiet_scrapes()
        check_exporters(self, samples, data, now)
        scraped = samples["v6file"]
        bindings = {dict(l)["ia_type"] + "/" + dict(l)["state"]: v for (n, l), v in scraped.items()
                    if n == "dhcpd_leases_v6_bindings" and v}
        self.assertEqual(bindings, {"na/active": 4, "na/expired": 1, "na/released": 1, "na/abandoned": 1,
                                    "ta/active": 2, "pd/active": 2})
        # Each client's series carry the DUID and IAID its dhclient made.
        clients = {(dict(l)["duid"], dict(l)["iaid"], dict(l)["ia_type"]) for (n, l), _ in scraped.items()
                   if n == "dhcpd_leases_v6_active_client"}
        self.assertEqual(clients, {(client_duid(c), str(dhcp6_lab.iaid(dhcp6_lab.mac(CLIENTS[c][0]))), t) for c, t in (
            ("na", "na"), ("ta", "ta"), ("pd", "pd"), ("trio", "na"), ("trio", "ta"), ("trio", "pd"),
            ("decline", "na"), ("forever", "na"))})

    def test_4_restart_keeps_bindings_in_effect_and_drops_the_rest(self):
        # Runs last (tests run in name order): it rewrites the file the tests above read.
        _, before, now = quiet_snapshot()
        events_before = {name: v6_events(scrape(name)) for name in EXPORTERS}
        old_inode = os.stat(LAB.lease_file).st_ino
        t0 = time.monotonic()
        LAB.stop_server()
        LAB.start_server(config=CONFIG)
        LAB.wait_for("the rewritten lease file", lambda: os.stat(LAB.lease_file).st_ino != old_inode, 30)
        TIMINGS["dhcpd -6 restart"] = time.monotonic() - t0
        _, after, _ = quiet_snapshot()
        old, new = address_rules.read_v6(before), address_rules.read_v6(after)
        in_effect = {k: b for k, b in old.bindings.items() if b.effective(now) == "active"}
        self.assertEqual(new.bindings, in_effect, "dhcpd -6 rewrites only the bindings in effect")
        self.assertEqual({b.state for b in old.bindings.values()} - {"active"}, {"expired", "released", "abandoned"})
        self.assertLess(len(re.findall(rb"^ia-", after, re.M)), len(re.findall(rb"^ia-", before, re.M)))
        # The rewritten file names the server's DUID again after the bindings.
        self.assertEqual(new.server_duids, 2)
        self.assertRegex(after.decode(), r"(?s)^[^{]*server-duid .*\n\}\n\nserver-duid ")
        # The exporters read the rewritten file as the model does: the bindings in effect, the same.
        samples, data, at = quiet_scrapes()
        check_exporters(self, samples, data, at)
        active = {k: v for k, v in v6_samples(samples["v6file"]).items() if k[0] == "dhcpd_leases_v6_active_client"}
        self.assertEqual(len(active), len(in_effect))
        # The rewrite changed no binding it kept and dropped the rest: no event counts.
        self.assertEqual({name: v6_events(s) for name, s in samples.items()}, events_before)


if __name__ == "__main__":
    dhcp_lab.main("dhcpd -6")
