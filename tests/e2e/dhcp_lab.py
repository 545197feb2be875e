"""A real ISC dhcpd and real dhclient clients in network namespaces of their own.

One server namespace holds one or more bridges with the server's addresses; every client namespace
is joined to a bridge by a veth pair; a volume namespace holds many macvlan interfaces (one MAC each)
on one veth. More server namespaces (a failover peer) join a bridge the same way. IPv4 addresses lie
in 198.18.0.0/15 (the range set aside for benchmarking), IPv6 ones in 2001:db8::/32 (documentation),
and nothing touches the host's own interfaces or routes. Every process is ended by its id and every
namespace removed by cleanup(), which runs at exit and on SIGTERM/SIGINT/SIGHUP too.
"""

import atexit
import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PACKAGES = {"ip": "iproute2", "dhcpd": "isc-dhcp-server", "dhclient": "isc-dhcp-client"}
SERVER_ADDRESS = "198.18.4.1"
PREFIX = 22
RANGE = ("198.18.4.10", "198.18.7.250")


# The pool lab: a shared network "campus" of two subnets on br0 (a subnet with a direct range, a direct
# dynamic-bootp range and a pool block, a subnet without ranges, a shared-network level pool of
# dynamic-bootp addresses) and a subnet alone on br1 whose one pool has two ranges.
POOL_NETWORKS = {"br0": ["198.18.8.1/24", "198.18.9.1/24"], "br1": ["198.18.10.1/24"]}
POOL_CONFIG = """# Test server for pools: no DNS updates, no ping before offering, short and infinite leases.
authoritative;
ddns-update-style none;
ping-check false;
default-lease-time 600;
min-lease-time 2;
max-lease-time 4294967295;
# A class body is dhcpd's business, not the pool reader's: { braces } and "quotes; inside.
class "lab-volume" {
  match if substring(hardware, 1, 4) = 02:74:79:00;
}
shared-network campus {
  subnet 198.18.8.0 netmask 255.255.255.0 {
    range 198.18.8.10 198.18.8.29;
    # dhcpd makes a pool of its own of these, open to BOOTP clients; the plain range's is closed to them.
    range dynamic-bootp 198.18.8.40 198.18.8.41;
    pool {
      # dhcpd 4.4 hands BOOTP clients addresses from pool blocks unless told otherwise.
      deny dynamic bootp clients;
      range 198.18.8.100 198.18.8.103;
    }
  }
  subnet 198.18.9.0 netmask 255.255.255.0 {
  }
  pool {
    range dynamic-bootp 198.18.9.10 198.18.9.19;
  }
}
subnet 198.18.10.0 netmask 255.255.255.0 {
  pool {
    range 198.18.10.10 198.18.10.14;
    range 198.18.10.20 198.18.10.24;
  }
}
"""


def failover_config(role, me, peer, ranges, extra="", auto_partner_down=0, mclt=5):
    """A dhcpd.conf for one side of the failover pair "lab-pair" (`role` primary or secondary) with
    one pool of `ranges` in 198.18.12.0/24; timers are small so that the pair settles in seconds; the
    primary names the MCLT. auto_partner_down: seconds of communications-interrupted after which this
    side moves to partner-down on its own (0: never)."""
    primary_only = f"  mclt {mclt};\n  split 128;\n" if role == "primary" else ""
    if auto_partner_down:
        primary_only += f"  auto-partner-down {auto_partner_down};\n"
    lines = "".join(f"    range {lo} {hi};\n" for lo, hi in ranges)
    return f"""authoritative;
ddns-update-style none;
ping-check false;
default-lease-time 600;
min-lease-time 2;
max-lease-time 600;
{extra}
failover peer "lab-pair" {{
  {role};
  address {me};
  port 647;
  peer address {peer};
  peer port 647;
  max-response-delay 5;
  max-unacked-updates 10;
  load balance max seconds 3;
{primary_only}}}
subnet 198.18.12.0 netmask 255.255.255.0 {{
  pool {{
    failover peer "lab-pair";
{lines}  }}
}}
"""


def _sbin(name):
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def missing_tools():
    return [tool for tool in PACKAGES if _sbin(tool) is None]


def install_packages(tools):
    """Installs the Debian packages of the missing tools without letting them start a service."""
    packages = sorted({PACKAGES[t] for t in tools})
    policy = "/usr/sbin/policy-rc.d"
    created = False
    if not os.path.exists(policy):
        with open(policy, "w") as f:
            f.write("#!/bin/sh\nexit 101\n")
        os.chmod(policy, 0o755)
        created = True
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    try:
        subprocess.run(["apt-get", "update", "-qq"], env=env, check=True, timeout=300,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", *packages],
                       env=env, check=True, timeout=600, stdout=subprocess.DEVNULL)
    finally:
        if created:
            os.unlink(policy)


def namespaces_possible():
    """Whether this process may create network namespaces (root with CAP_NET_ADMIN)."""
    if os.geteuid() != 0 or _sbin("ip") is None:
        return False
    probe = f"twprobe{os.getpid()}"
    if subprocess.run(["ip", "netns", "add", probe], capture_output=True).returncode != 0:
        return False
    # Making a namespace needs CAP_SYS_ADMIN only; configuring links in it needs CAP_NET_ADMIN.
    ok = subprocess.run(["ip", "-n", probe, "link", "set", "lo", "up"], capture_output=True).returncode == 0
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return ok


def _ip(*args, check=True):
    p = subprocess.run(["ip", *args], capture_output=True, text=True, timeout=60)
    if check and p.returncode != 0:
        raise RuntimeError(f"ip {' '.join(args)}: {p.stderr.strip()}")
    return p


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    with contextlib.suppress(OSError), open(f"/proc/{pid}/stat") as f:
        if f.read().rsplit(")", 1)[1].split()[0] == "Z":
            return False
    return True


def end_pid(pid, grace=3.0):
    """SIGTERM, then SIGKILL after the grace time; reaps it if it is our child."""
    def reap():
        with contextlib.suppress(ChildProcessError, OSError):
            os.waitpid(pid, os.WNOHANG)

    if not _alive(pid):
        reap()
        return
    with contextlib.suppress(ProcessLookupError):
        os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        reap()
        if not _alive(pid):
            return
        time.sleep(0.05)
    with contextlib.suppress(ProcessLookupError):
        os.kill(pid, signal.SIGKILL)
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and _alive(pid):
        reap()
        time.sleep(0.05)


LOG_ACK = re.compile(r"^DHCPACK on (\S+) to ([0-9a-f:]+)(?: \((.*)\))? via \S+$")
LOG_RELEASE = re.compile(r"^DHCPRELEASE of (\S+) from ([0-9a-f:]+)(?: \((.*)\))? via \S+ \((found|not found)\)$")
LOG_DECLINE = re.compile(r"^DHCPDECLINE of (\S+) from ([0-9a-f:]+)(?: \((.*)\))? via \S+: (.*)$")
LOG_BOOTREPLY = re.compile(r"^BOOTREPLY on (\S+) to ([0-9a-f:]+) via \S+$")
LOG_REUSE = re.compile(r"^reuse_lease: lease age \d+ \(secs\) under \d+% threshold, reply with unaltered, existing lease for (\S+)$")


def event_counters(samples, family, **labels):
    """{event: value} of one of the lease event families, for the series with these other labels."""
    want = set(labels.items())
    return {dict(l)["event"]: v for (n, l), v in samples.items() if n == family and want <= set(l)}


def log_events(text):
    """dhcpd's record of what it did, in order: (kind, ip, mac, hostname) with kind one of
    ACK, REUSE (an ACK that left the lease file alone), RELEASE, DECLINE, BOOTP (a BOOTREPLY)."""
    events, reused = [], set()
    for line in text.splitlines():
        if m := LOG_REUSE.match(line):
            reused.add(m.group(1))
        elif m := LOG_ACK.match(line):
            kind = "REUSE" if m.group(1) in reused else "ACK"
            reused.discard(m.group(1))
            events.append((kind, m.group(1), m.group(2), m.group(3) or ""))
        elif m := LOG_RELEASE.match(line):
            if m.group(4) == "found":
                events.append(("RELEASE", m.group(1), m.group(2), m.group(3) or ""))
        elif m := LOG_DECLINE.match(line):
            events.append(("DECLINE", m.group(1), m.group(2), m.group(3) or ""))
        elif m := LOG_BOOTREPLY.match(line):
            events.append(("BOOTP", m.group(1), m.group(2), ""))
    return events


class Client:
    """One dhclient identity: a namespace (or a macvlan in the volume namespace) and its files."""

    def __init__(self, lab, name, mac, config, script, flags=()):
        self.lab, self.name, self.mac = lab, name, mac
        self.ns = f"{lab.tag}{name}"
        base = os.path.join(lab.dir, name)
        self.conf, self.leases, self.pidfile, self.log = (base + s for s in (".conf", ".leases", ".pid", ".log"))
        self.script = script
        self.flags = list(flags)  # given on every run: "-6", "-D", "LL", "-T", "-P", ...
        self.daemon_left = False  # a bound dhclient -1 leaves a daemon behind
        with open(self.conf, "w") as f:
            f.write(config)
        open(self.leases, "a").close()
        self.interfaces = ["eth0"]

    def run(self, *flags, timeout=90):
        """Runs dhclient once in the client's namespace; returns its exit status. With -1 it returns
        once bound, leaving its daemon behind (recorded by its pid file)."""
        args = ["ip", "netns", "exec", self.ns, _sbin("dhclient"), *self.flags, *flags, "-v", "-cf", self.conf,
                "-lf", self.leases, "-pf", self.pidfile, "-sf", self.script, *self.interfaces]
        with open(self.log, "ab") as log:
            p = subprocess.Popen(args, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
            self.lab.procs.append(p)
            try:
                status = p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                end_pid(p.pid)
                raise
        self.lab.note_daemon(self.pidfile)
        self.daemon_left = status == 0 and "-1" in flags
        return status

    def bootp(self, timeout=30):
        """Asks once for a BOOTP lease (bootp_client.py); returns the address, or None."""
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bootp_client.py")
        p = subprocess.Popen(["ip", "netns", "exec", self.ns, sys.executable, script, self.interfaces[0], self.mac,
                              str(timeout)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.lab.procs.append(p)
        try:
            out, _ = p.communicate(timeout=timeout + 10)
        except subprocess.TimeoutExpired:
            end_pid(p.pid)
            raise
        return out.decode().strip() if p.returncode == 0 else None

    def stop(self):
        """Ends the client's daemon without releasing its lease (as a crashed or unplugged host)."""
        # dhclient -1 returns from its parent while the forked daemon may not have written its pid
        # file yet: a stop that reads no pid leaves a client renewing behind the test's back.
        deadline = time.monotonic() + (10 if self.daemon_left else 0)
        pid = self.lab.read_pid(self.pidfile)
        while not pid and time.monotonic() < deadline:
            time.sleep(0.05)
            pid = self.lab.read_pid(self.pidfile)
        if pid:
            end_pid(pid)
            with contextlib.suppress(OSError):
                os.unlink(self.pidfile)  # a later stop must not hit a reused pid


class Server:
    """One dhcpd process in a server namespace, with its configuration, lease file, log and pid file."""

    def __init__(self, lab, name, ns, family=4):
        self.lab, self.name, self.ns, self.family = lab, name, ns, family
        base = os.path.join(lab.dir, name)
        self.conf, self.lease_file, self.log, self.pidfile = (base + s for s in (".conf", ".leases", ".log", ".pid"))
        self.proc = None

    def start(self, config, interfaces):
        with open(self.conf, "w") as f:
            f.write(config)
        if not os.path.exists(self.lease_file):
            open(self.lease_file, "w").close()
        log = open(self.log, "ab")
        start_size = log.tell()
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", self.ns, _sbin("dhcpd"), "-f", "-d", f"-{self.family}", "-cf", self.conf,
             "-lf", self.lease_file, "-pf", self.pidfile, *interfaces],
            stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        log.close()
        self.lab.procs.append(self.proc)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"dhcpd {self.name} exited with {self.proc.returncode}: {self.log_text()[-2000:]}")
            if "Server starting service." in self.log_text()[start_size:]:
                return
            time.sleep(0.05)
        raise RuntimeError(f"dhcpd {self.name} did not start within 30 s")

    def stop(self):
        if self.proc is not None:
            end_pid(self.proc.pid, grace=10)
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.proc.wait(timeout=5)
            self.proc = None
            # dhcpd leaves its pid file behind; a later start must not take it for a running server.
            with contextlib.suppress(FileNotFoundError):
                os.unlink(self.pidfile)

    def log_text(self):
        with open(self.log, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def lease_bytes(self):
        with open(self.lease_file, "rb") as f:
            return f.read()


# The families the per-address model (address_rules.v4_families) gives, which an exporter beside a
# lab server must publish exactly.
MODEL_FAMILIES = ("dhcpd_leases_addresses", "dhcpd_leases_pool_size_addresses", "dhcpd_leases_pool_addresses",
                  "dhcpd_leases_pool_used_ratio", "dhcpd_leases_pool_free_addresses",
                  "dhcpd_leases_pool_peer_free_addresses", "dhcpd_leases_failover_role",
                  "dhcpd_leases_addresses_outside_pools", "dhcpd_leases_skipped_blocks", "dhcpd_leases_server_info",
                  "dhcpd_leases_failover_state", "dhcpd_leases_failover_state_change_timestamp_seconds",
                  "dhcpd_leases_file_size_bytes")


class LabExporter:
    """The built exporter in the host's namespace, reading a lab server's lease file and its dhcpd.conf
    (dhcpdConfig in a configuration file of its own). stop() ends it by its id."""

    def __init__(self, server):
        import tarnwick_e2e as e2e  # only the exporter labs need the built binary
        self.server = server
        self.config = os.path.join(server.lab.dir, f"{server.name}-tarnwick.yaml")
        with open(self.config, "w") as f:
            f.write(f"dhcpdConfig: {server.conf}\n")
        self.exporter = e2e.Exporter([f"--config={self.config}", f"--dhcpd.leases-file={server.lease_file}"])
        self._samples = e2e.metric_samples

    def scrape(self):
        status, _, body = self.exporter.get("/metrics")
        if status != 200:
            raise AssertionError(f"scrape answered {status}: {body[:500]!r}")
        return self._samples(body.decode())

    def quiet_scrape(self):
        """(samples, the lease file's bytes, the time) of a scrape during which the file held still."""
        for _ in range(50):
            before = self.server.lease_bytes()
            t0 = time.time()
            samples = self.scrape()
            t1 = time.time()
            if self.server.lease_bytes() == before:
                return samples, before, (t0 + t1) / 2
            time.sleep(0.1)
        raise AssertionError("the lease file never held still for a scrape")

    @staticmethod
    def families(samples, names=MODEL_FAMILIES):
        return {k: v for k, v in samples.items() if k[0] in names}

    def stop(self):
        self.exporter.stop()
        self.exporter.out.close()
        self.exporter.err.close()

    def log(self):
        return self.exporter.stdout().decode("utf-8", "replace")


class Lab:
    """networks: {bridge: [address/prefix, ...]} in the server namespace (the first is the default
    bridge); family 6 turns duplicate address detection off in every namespace, so that addresses
    and link-local addresses are usable at once."""

    def __init__(self, volume=0, networks=None, family=4):
        self.tag = f"tw{os.getpid()}"
        self.dir = tempfile.mkdtemp(prefix="tarnwick-dhcpd-")
        self.namespaces, self.procs, self.pidfiles = [], [], []
        self.family = family
        self.networks = networks or {"br0": [f"{SERVER_ADDRESS}/{PREFIX}"]}
        self.server_ns = f"{self.tag}s"
        self.dhcpd = Server(self, "dhcpd", self.server_ns, family)
        self.clients = {}
        self.volume = []
        self._ports = 0
        self._cleaned = False
        atexit.register(self.cleanup)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, self._on_signal)
        self.ip_tool = _sbin("ip")
        self.bound_script = self._script("bound.sh", f"""#!/bin/sh
# Configures the leased address on the client's own interface (so that renewals and releases,
# which dhclient sends by unicast, can leave the namespace; the route reaches a server address
# in another subnet of the same link).
case "$reason" in
BOUND|RENEW|REBIND|REBOOT)
  {self.ip_tool} -4 addr flush dev "$interface"
  {self.ip_tool} addr add "$new_ip_address/$new_subnet_mask" dev "$interface"
  {self.ip_tool} route replace default dev "$interface" ;;
EXPIRE|FAIL|RELEASE|STOP)
  {self.ip_tool} -4 addr flush dev "$interface" ;;
esac
exit 0
""")
        # A script that fails on BOUND makes dhclient decline the address it was given.
        self.decline_script = self._script("decline.sh", "#!/bin/sh\n[ \"$reason\" = BOUND ] && exit 1\nexit 0\n")
        self.quiet_script = self._script("quiet.sh", "#!/bin/sh\nexit 0\n")
        self._make_server_namespace()

    # The default server, as the single-server tests know it.
    lease_file = property(lambda self: self.dhcpd.lease_file)
    conf = property(lambda self: self.dhcpd.conf)
    dhcpd_log = property(lambda self: self.dhcpd.log)
    dhcpd_pid = property(lambda self: self.dhcpd.pidfile)
    server = property(lambda self: self.dhcpd.proc)

    def _script(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
        return path

    def _on_signal(self, signum, _frame):
        self.cleanup()
        sys.exit(128 + signum)

    def _add_ns(self, name):
        _ip("netns", "add", name)
        self.namespaces.append(name)
        if self.family == 6:
            p = subprocess.run(["ip", "netns", "exec", name, "sh", "-c",
                                "echo 0 > /proc/sys/net/ipv6/conf/all/accept_dad && "
                                "echo 0 > /proc/sys/net/ipv6/conf/default/accept_dad"],
                               capture_output=True, text=True, timeout=30)
            if p.returncode != 0:
                raise RuntimeError(f"turning DAD off in {name}: {p.stderr.strip()}")
        _ip("-n", name, "link", "set", "lo", "up")

    def _make_server_namespace(self):
        self._add_ns(self.server_ns)
        for bridge, addresses in self.networks.items():
            _ip("-n", self.server_ns, "link", "add", bridge, "type", "bridge")
            _ip("-n", self.server_ns, "link", "set", bridge, "up")
            for address in addresses:
                extra = ["nodad"] if ":" in address else []
                _ip("-n", self.server_ns, "addr", "add", address, "dev", bridge, *extra)

    def _join(self, ns, port=None, mac=None, bridge=None):
        """A veth pair: eth0 in the namespace, a port on the server's bridge."""
        port = port or f"p{self._ports}"
        self._ports += 1
        extra = ["address", mac] if mac else []
        _ip("link", "add", "name", port, "netns", self.server_ns, "type", "veth",
            "peer", "name", "eth0", *extra, "netns", ns)
        _ip("-n", self.server_ns, "link", "set", port, "master", bridge or next(iter(self.networks)), "up")
        _ip("-n", ns, "link", "set", "eth0", "up")

    def add_client(self, name, mac, config, script=None, bridge=None, flags=()):
        c = Client(self, name, mac, config, script or self.bound_script, flags)
        self._add_ns(c.ns)
        self._join(c.ns, mac=mac, bridge=bridge)
        self.clients[name] = c
        return c

    def add_server(self, name, addresses, bridge=None):
        """Another dhcpd in a namespace of its own (a failover peer), on eth0 joined to a bridge."""
        ns = f"{self.tag}{name}"
        self._add_ns(ns)
        self._join(ns, bridge=bridge)
        for address in addresses:
            _ip("-n", ns, "addr", "add", address, "dev", "eth0", *(["nodad"] if ":" in address else []))
        return Server(self, name, ns, self.family)

    def add_volume(self, count, config_for, preamble="", bridge=None, mac_base="02:74:76:00", name="vol"):
        """One namespace with `count` macvlan interfaces (m1..mN), all driven by a single dhclient; a lab may
        have several, each of its own name."""
        ns = f"{self.tag}{name}"
        self._add_ns(ns)
        self._join(ns, f"p{name}", bridge=bridge)
        batch, config, macs = [], [preamble], []
        for i in range(1, count + 1):
            mac = f"{mac_base}:{i >> 8:02x}:{i & 255:02x}"
            macs.append(mac)
            batch.append(f"link add link eth0 name m{i} address {mac} type macvlan mode bridge")
            batch.append(f"link set m{i} up")
            config.append(f'interface "m{i}" {{\n{config_for(i)}}}\n')
        path = os.path.join(self.dir, f"{name}.batch")
        with open(path, "w") as f:
            f.write("\n".join(batch) + "\n")
        _ip("-n", ns, "-batch", path)
        c = Client(self, name, None, "".join(config), self.quiet_script)
        c.interfaces = [f"m{i}" for i in range(1, count + 1)]
        self.volume = macs
        return c

    def write_server_config(self, extra=""):
        with open(self.conf, "w") as f:
            f.write(self.default_config(extra))

    @staticmethod
    def default_config(extra=""):
        return f"""# Test server: no DNS updates, no ping before offering, short leases allowed and an
# infinite one (lease time 0xffffffff) too; every ACK written to the lease file (no reuse of
# a young lease), so that the file's journal tells every ACK the log does.
authoritative;
ddns-update-style none;
ping-check false;
dhcp-cache-threshold 0;
default-lease-time 600;
min-lease-time 2;
max-lease-time 4294967295;
{extra}
subnet 198.18.4.0 netmask 255.255.252.0 {{
  range {RANGE[0]} {RANGE[1]};
}}
"""

    def start_server(self, extra="", config=None, interfaces=None):
        """Starts the default dhcpd: on the lab's bridges, from `config`, else the default configuration."""
        self.dhcpd.start(config if config is not None else self.default_config(extra),
                         interfaces or list(self.networks))

    def stop_server(self):
        self.dhcpd.stop()

    def server_log(self):
        return self.dhcpd.log_text()

    def lease_bytes(self):
        return self.dhcpd.lease_bytes()

    @staticmethod
    def read_pid(path):
        with contextlib.suppress(OSError, ValueError), open(path) as f:
            return int(f.read().strip())
        return None

    def note_daemon(self, pidfile):
        if pidfile not in self.pidfiles:
            self.pidfiles.append(pidfile)

    def wait_for(self, what, predicate, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.1)
        raise AssertionError(f"timed out after {timeout} s waiting for {what}")

    def cleanup(self):
        """Ends every process this lab started, by its id, and removes its namespaces and files."""
        if self._cleaned:
            return
        self._cleaned = True
        pids = [p.pid for p in self.procs]
        pids += [p for p in (self.read_pid(f) for f in self.pidfiles) if p]
        for ns in self.namespaces:  # anything else still living in our namespaces
            out = subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True)
            pids += [int(p) for p in out.stdout.split()]
        for pid in dict.fromkeys(pids):
            if pid != os.getpid():
                end_pid(pid)
        for p in self.procs:
            p.poll()  # lets subprocess know its child is gone
        for ns in reversed(self.namespaces):
            _ip("netns", "del", ns, check=False)
        shutil.rmtree(self.dir, ignore_errors=True)


def main(server="dhcpd"):
    """The entry of a real-dhcpd lab test: skipped without root or network namespaces; the lab's
    tools installed when missing; then the tests."""
    import unittest

    import tarnwick_e2e as e2e

    if os.geteuid() != 0:
        print(f"SKIP: a real {server} in network namespaces needs root (CAP_NET_ADMIN)")
        sys.exit(e2e.SKIP)
    if missing := missing_tools():
        install_packages(missing)
    if not namespaces_possible():
        print("SKIP: cannot create network namespaces here (no CAP_NET_ADMIN); real dhcpd test not run")
        sys.exit(e2e.SKIP)
    unittest.main(module="__main__", verbosity=2)
