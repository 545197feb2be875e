"""An independent model of the per-address view of dhcpd's lease files and of its address pools.

Written from the program's documented rules with Python's own parsing, so that the labs can say what
the exporter's per-address, pool, failover and DHCPv6 figures must be for whatever bytes a real dhcpd
wrote. Lines are split at line feeds and trimmed as lease_rules does.

IPv4 (dhcpd.leases):
- a trimmed line beginning with "lease" opens a block; the first trimmed line that is exactly "}" closes
  it. A block cut off by the next "lease" line or still open at the end of the file is skipped
  ("unterminated"); so is one whose header address is no IPv4 address ("bad_address") or whose
  binding state is none of the nine ("bad_state"). Per address the last block that is not skipped wins.
- its state is the value of the first line that begins with "binding state " ("next binding state" and
  "rewind binding state" begin otherwise and never count); without one: "abandoned" if a line is
  exactly "abandoned;", else "active"; a "free" or "backup" one with a line exactly "reserved;" (the
  flag dhcpd 4 writes) is "reserved";
- effective state: "active" whose end (read as lease_rules reads it) has passed counts as "expired";
  "ends never;" never passes, and an active block without an end has not ended;
- `failover peer "NAME" state { my state S at DATE; partner state S at DATE; mclt N; }` (also "peer
  state"): the last complete block per peer; only a secondary writes the mclt line.

Pools: an address counts in the first pool of its type holding it. used = active + bootp + reserved;
touched = expired + released + free + abandoned + reset; backup; untouched = addresses of the pool
never seen. What a server may hand out (free), by dhcpd's allocation rules:
- a pool without failover: size - used - backup - abandoned;
- a failover pool (dhcpd.conf names its peer; a pool from elsewhere shows backup addresses): the
  primary's share is free + untouched, the secondary's backup; this server hands out its own share,
  both once partner-down has lasted longer than the MCLT (the peer's is then none), nothing when its
  recorded state is none of normal, communications-interrupted and partner-down or its partner's is
  partner-down or a conflict state. The role: dhcpd.conf's peer declaration, else a state block with an
  mclt line is a secondary's, without one a primary's. A pool without a known peer counts as a normal
  primary's.

DHCPv6 (dhcpd6.leases): blocks `ia-na "KEY" {`, `ia-ta "KEY" {`, `ia-pd "KEY" {` whose quoted key is the
IAID (its first 4 bytes, in the file's authoring-byte-order) and the client's DUID, with octal escapes;
inside, `iaaddr ADDRESS {` / `iaprefix ADDRESS/LEN {` entries with binding state, preferred-life,
max-life and ends (of two lines the later counts; braces of other blocks nest). Per IA type and address
(or prefix) the last entry of a complete IA block wins; an active one whose end has passed, or that has
no end, counts as expired. An IA header while a block is open cuts that block off ("unterminated") and
opens the new one; so does a lease block.
"""

import collections
import contextlib
import dataclasses
import ipaddress
import re

import lease_rules

STATES = ("free", "active", "expired", "released", "abandoned", "reset", "backup", "reserved", "bootp")
POOL_STATES = STATES + ("untouched",)
USED = ("active", "bootp", "reserved")
TOUCHED = ("expired", "released", "free", "abandoned", "reset")
NEVER = lease_rules.NEVER
IA_TYPES = {"ia-na": "na", "ia-ta": "ta", "ia-pd": "pd"}
SKIP_REASONS = ("unterminated", "bad_address", "bad_state")


def _lines(data):
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return [lease_rules.trim(line).decode("utf-8", "surrogateescape") for line in lines]


def _time(text):
    """'W YYYY/MM/DD HH:MM:SS', 'epoch N' or 'never' -> Unix seconds, NEVER, or None."""
    text = text.strip()
    if text == "never":
        return NEVER
    if m := re.fullmatch(r"epoch (\d+)", text):
        return float(int(m.group(1)))
    if m := re.fullmatch(r"\d+ (.+)", text):
        return lease_rules._date(m.group(1).encode())
    return None


def effective(state, end, now):
    if state == "active" and end is not None and end != NEVER and end < now:
        return "expired"
    return state


@dataclasses.dataclass
class Entry:
    state: str
    end: float | None

    def effective(self, now):
        return effective(self.state, self.end, now)


@dataclasses.dataclass
class V4File:
    addresses: dict  # IPv4Address -> Entry, in order of first appearance
    skipped: collections.Counter  # reason -> blocks
    failover: dict  # peer name -> {"my": (state, at), "partner": (state, at)}
    blocks: int  # lease blocks, whatever became of them
    version: str
    mclt: dict = dataclasses.field(default_factory=dict)  # peer name -> the mclt its last state block wrote

    def states(self, now):
        """Distinct addresses by effective state; every state present."""
        out = dict.fromkeys(STATES, 0)
        for entry in self.addresses.values():
            out[entry.effective(now)] += 1
        return out

    def effective(self, now):
        return {ip: e.effective(now) for ip, e in self.addresses.items()}


def _v4_block(lines):
    """(address, Entry) of a closed block, or (None, reason) when the rule skips it."""
    m = re.match(r"lease (\S+) \{", lines[0])
    try:
        ip = ipaddress.IPv4Address(m.group(1)) if m else None
    except ValueError:
        ip = None
    if ip is None:
        return None, "bad_address"
    state = None
    for line in lines[1:]:
        if line.startswith("binding state "):
            value = line[len("binding state "):]
            state = value[:-1] if value.endswith(";") else None
            if state not in STATES:
                return None, "bad_state"
            break
    if state is None:
        state = "abandoned" if "abandoned;" in lines[1:] else "active"
    elif state in ("free", "backup") and "reserved;" in lines[1:]:
        state = "reserved"
    end = lease_rules.parse_block([line.encode("utf-8", "surrogateescape") for line in lines]).end
    return ip, Entry(state, end)


def read_v4(data):
    addresses, skipped, failover, mclt = {}, collections.Counter(), {}, {}
    blocks, version = 0, ""
    block = peer = None
    for line in _lines(data):
        if line.startswith("lease"):
            if block is not None:
                skipped["unterminated"] += 1
            block, blocks = [line], blocks + 1
            continue
        if block is not None:
            block.append(line)
            if line == "}":
                ip, got = _v4_block(block)
                if ip is None:
                    skipped[got] += 1
                else:
                    addresses.pop(ip, None)  # keep the order of the last write
                    addresses[ip] = got
                block = None
            continue
        if peer is not None:
            if line == "}":
                failover[peer[0]] = peer[1]
                if peer[2] is None:
                    mclt.pop(peer[0], None)
                else:
                    mclt[peer[0]] = peer[2]
                peer = None
            elif m := re.fullmatch(r"(my|partner|peer) state (\S+) at (.+);", line):
                peer[1]["my" if m.group(1) == "my" else "partner"] = (m.group(2), _time(m.group(3)))
            elif m := re.fullmatch(r"mclt (\d+);", line):
                peer[2] = int(m.group(1))
            continue
        if m := re.fullmatch(r'failover peer "([^"]*)" state \{', line):
            peer = [m.group(1), {}, None]
        elif m := re.fullmatch(r"# This lease file was written by isc-dhcp-(.+)", line):
            version = version or m.group(1)
    if block is not None:
        skipped["unterminated"] += 1
    return V4File(addresses, skipped, failover, blocks, version, mclt)


# --- pools -------------------------------------------------------------------------------------------


@dataclasses.dataclass
class Pool:
    name: str
    shared_network: str
    subnet: str
    ranges: list  # (kind, low, high, delegated_length); kind: v4, v6, v6temp, v6prefix; ends as ipaddress objects
    type: str = "ipv4"  # ipv4, na (range6), ta (range6 ... temporary), pd (prefix6)
    failover_peer: str = ""
    permits: tuple = ()

    def address_ranges(self):
        return [r for r in self.ranges if r[0] != "v6prefix"]

    def prefix_ranges(self):
        return [r for r in self.ranges if r[0] == "v6prefix"]

    def size(self):
        return sum(int(hi) - int(lo) + 1 for _, lo, hi, _ in self.address_ranges())

    def prefix_count(self):
        return sum((int(hi) - int(lo)) // (1 << (128 - plen)) + 1 for _, lo, hi, plen in self.prefix_ranges())

    def holds(self, address):
        return any(lo.version == address.version and lo <= address <= hi for _, lo, hi, _ in self.address_ranges())

    def holds_prefix(self, network):
        return any(plen == network.prefixlen and lo <= network.network_address <= hi
                   for _, lo, hi, plen in self.prefix_ranges())


@dataclasses.dataclass
class Tally:
    size: int
    states: dict  # every one of POOL_STATES

    @property
    def used(self):
        return sum(self.states[s] for s in USED)

    @property
    def touched(self):
        return sum(self.states[s] for s in TOUCHED)

    @property
    def backup(self):
        return self.states["backup"]

    @property
    def free(self):
        """What a server without failover may hand out."""
        return self.size - self.used - self.backup - self.states["abandoned"]

    @property
    def used_ratio(self):
        return self.used / self.size if self.size else 0.0


def tally(pools, effective_states, holds=Pool.holds, size=Pool.size):
    """Per pool name a Tally, and the addresses outside every pool by state.

    effective_states: {address: state}. An address counts in the first pool that holds it."""
    seen = {p.name: collections.Counter() for p in pools}
    outside = dict.fromkeys(STATES, 0)
    for address, state in effective_states.items():
        for p in pools:
            if holds(p, address):
                seen[p.name][state] += 1
                break
        else:
            outside[state] += 1
    out = {}
    for p in pools:
        states = {s: seen[p.name][s] for s in STATES}
        states["untouched"] = size(p) - sum(states.values())
        out[p.name] = Tally(size(p), states)
    return out, outside


# --- failover ------------------------------------------------------------------------------------


@dataclasses.dataclass
class PeerView:
    name: str
    role: str  # primary, secondary
    serving: str  # own share, both, none


def failover_views(declared, v4file, now):
    """{name: PeerView} for the peers dhcpd.conf declares (declared: {name: (role or None, mclt or None)})
    and those the lease file records."""
    views = {}
    names = list(declared) + [n for n in v4file.failover if n not in declared]
    for name in names:
        role, mclt = declared.get(name, (None, None))
        sides = v4file.failover.get(name)
        if role is None:
            if sides is None:
                continue
            role = "secondary" if name in v4file.mclt else "primary"
        mclt = v4file.mclt.get(name, mclt)
        my, since = (sides or {}).get("my", ("normal", None))
        partner = (sides or {}).get("partner", ("normal", None))[0]
        if my not in ("normal", "communications-interrupted", "partner-down") or partner in (
                "partner-down", "potential-conflict", "conflict-done", "resolution-interrupted"):
            serving = "none"
        elif my == "partner-down" and mclt is not None and since is not None and int(since) + mclt < int(now):
            serving = "both"
        else:
            serving = "own share"
        views[name] = PeerView(name, role, serving)
    return views


def pool_peer(pool, t, views, from_dhcpd_conf=True):
    """(is a failover pool, its PeerView or None)."""
    if pool.type != "ipv4":
        return False, None
    if from_dhcpd_conf:
        return (True, views.get(pool.failover_peer)) if pool.failover_peer else (False, None)
    if t.backup == 0:
        return False, None
    return True, (next(iter(views.values())) if len(views) == 1 else None)


def shares(t, failover, view):
    """(free, the peer's free or None) of a pool's Tally."""
    if not failover:
        return t.free, None
    primary = t.states["free"] + t.states["untouched"]
    secondary = t.backup
    mine, theirs = (secondary, primary) if view is not None and view.role == "secondary" else (primary, secondary)
    if view is None or view.serving == "own share":
        return mine, theirs
    if view.serving == "both":
        return mine + theirs, 0
    return 0, theirs


# --- dhcpd.conf --------------------------------------------------------------------------------------

_TOKEN = re.compile(r'\s+|#[^\n]*|"(?:\\.|[^"\\])*"|[{};]|[^\s{};"#]+')


def _tokens(text):
    for m in _TOKEN.finditer(text):
        t = m.group(0)
        if not t.isspace() and not t.startswith("#"):
            yield t


@dataclasses.dataclass
class Conf:
    pools: list
    peers: dict  # name -> (role or None, mclt or None)
    fixed: dict  # subnet CIDR -> (shared network, distinct fixed addresses in it)


def conf_pools(text):
    return read_conf(text).pools


def conf_peers(text):
    return read_conf(text).peers


def read_conf(text):
    """The pools of a dhcpd.conf (without includes), named as the exporter names them, its failover peers
    and its hosts' fixed addresses per subnet.

    A pool block, or a subnet's direct ranges, is a declaration: a subnet with one is its CIDR; with
    several, its pool blocks are CIDR/pool1, /pool2, ... in order and its direct ranges CIDR/pool0; one at
    shared-network level is NAME/poolN (from 1). A declaration makes a pool of each kind of range it has:
    plain IPv4 (in a pool block, dynamic-bootp ones too), a subnet's direct dynamic-bootp ranges, range6,
    range6 temporary, prefix6; with more than one of the first four kinds, the BOOTP pool takes the name
    plus "/bootp" and the temporary one plus "/temporary"; the prefix pool always takes the name. A pool
    block's failover peer is its own, else its shared network's as named before the block; direct ranges
    have none. Blocks other than shared-network, subnet, subnet6, pool, pool6, group, failover peer and
    host are skipped whole."""
    toks = list(_tokens(text))
    subnets = []  # [cidr, shared network name or None, [declarations]]; declaration: [number, ranges, peer, permits, block]
    shared = {}  # name -> [declarations] (shared-network level)
    shared_subnets = collections.defaultdict(list)
    shared_peer = {}  # shared network -> the peer named so far
    peers = {}
    fixed = []

    def unquote(t):
        return t[1:-1] if t.startswith('"') else t

    def statement(i):
        j = i
        while toks[j] not in (";", "{"):
            j += 1
        return toks[i:j], j

    def skip_block(i):  # toks[i] == "{"
        depth = 0
        while True:
            if toks[i] == "{":
                depth += 1
            elif toks[i] == "}":
                depth -= 1
                if depth == 0:
                    return i + 1
            i += 1

    def parse_range(words):
        kw, args = words[0].lower(), words[1:]
        if kw == "range":
            bootp = bool(args) and args[0].lower() == "dynamic-bootp"
            args = args[1:] if bootp else args
            lo = ipaddress.IPv4Address(args[0])
            return ("v4bootp" if bootp else "v4", lo, ipaddress.IPv4Address(args[1]) if len(args) > 1 else lo, 0)
        if kw == "range6":
            kind = "v6temp" if args[-1].lower() == "temporary" else "v6"
            args = args[:-1] if kind == "v6temp" else args
            if "/" in args[0] or (kind == "v6temp" and len(args) == 1):
                net = ipaddress.IPv6Network(args[0] if "/" in args[0] else args[0] + "/64")
                return (kind, net.network_address, net.broadcast_address, 0)
            lo = ipaddress.IPv6Address(args[0])
            return (kind, lo, ipaddress.IPv6Address(args[1]) if len(args) > 1 else lo, 0)
        if kw == "prefix6":
            return ("v6prefix", ipaddress.IPv6Address(args[0]), ipaddress.IPv6Address(args[1]), int(args[2].lstrip("/")))
        return None

    def failover_block(words, j, shared_name):
        name = unquote(words[2])
        if len(words) > 3:  # failover peer "NAME" state { ... }
            return skip_block(j)
        role = mclt = None
        i = j + 1
        while toks[i] != "}":
            w, k = statement(i)
            if toks[k] == "{":
                i = skip_block(k)
                continue
            if w and w[0].lower() in ("primary", "secondary"):
                role = w[0].lower()
            elif w and w[0].lower() == "mclt":
                mclt = int(w[1])
            i = k + 1
        peers[name] = (role, mclt)
        if shared_name is not None:
            shared_peer[shared_name] = name
        return i + 1

    def host_block(j):
        i = j + 1
        while toks[i] != "}":
            w, k = statement(i)
            if toks[k] == "{":
                i = skip_block(k)
                continue
            if w and w[0].lower() in ("fixed-address", "fixed-address6"):
                for item in " ".join(w[1:]).replace(",", " ").split():
                    with contextlib.suppress(ValueError):
                        fixed.append(ipaddress.ip_address(item))
            i = k + 1
        return i + 1

    def body(i, on_range, on_block, on_statement=lambda w: None):
        """Walks a block body from toks[i] (after "{") to its closing brace; returns the index past it."""
        while toks[i] != "}":
            words, j = statement(i)
            if toks[j] == ";":
                if words and (r := parse_range(words)) is not None:
                    on_range(r)
                elif words:
                    on_statement(words)
                i = j + 1
            else:
                i = on_block(words, j)
        return i + 1

    def other_block(words, j):
        if words and words[0].lower() == "host":
            return host_block(j)
        return skip_block(j)

    def pool_block(j, peer):
        decl = [None, [], peer, [], True]

        def on_statement(w):
            kw = w[0].lower()
            if kw == "failover" and len(w) == 3:
                decl[2] = unquote(w[2])
            elif kw == "no" and [x.lower() for x in w[1:]] == ["failover", "peer"]:
                decl[2] = ""
            elif kw in ("allow", "deny"):
                decl[3].append(" ".join(x if x.startswith('"') else x.lower() for x in w))

        end = body(j + 1, decl[1].append, other_block, on_statement)
        return decl, end

    def subnet_block(words, j, shared_name):
        if words[0].lower() == "subnet":
            cidr = str(ipaddress.IPv4Network(f"{words[1]}/{words[3]}"))
        else:
            cidr = str(ipaddress.IPv6Network(words[1]))
        entry = [cidr, shared_name, []]
        subnets.append(entry)
        if shared_name is not None:
            shared_subnets[shared_name].append(cidr)
        direct = []

        def on_block(w, k):
            if w and w[0].lower() in ("pool", "pool6"):
                decl, end = pool_block(k, shared_peer.get(shared_name, "") if w[0].lower() == "pool" else "")
                if decl[1]:
                    entry[2].append(decl)
                return end
            return other_block(w, k)

        end = body(j + 1, direct.append, on_block)
        if direct:
            entry[2].insert(0, [0, direct, "", [], False])
        n = 0
        for d in entry[2]:
            if d[0] is None:
                n += 1
                d[0] = n
        return end

    def top_block(words, j, shared_name=None):
        kw = words[0].lower() if words else ""
        if kw in ("subnet", "subnet6"):
            return subnet_block(words, j, shared_name)
        if kw == "failover" and len(words) >= 3:
            return failover_block(words, j, shared_name)
        if kw == "shared-network" and shared_name is None:
            name = words[1].strip('"')
            decls = shared.setdefault(name, [])

            def on_block(w, k):
                if w and w[0].lower() in ("pool", "pool6"):
                    decl, end = pool_block(k, shared_peer.get(name, "") if w[0].lower() == "pool" else "")
                    if decl[1]:
                        decls.append(decl)
                    return end
                return top_block(w, k, name)

            def on_statement(w):
                if w[0].lower() == "failover" and len(w) == 3:
                    shared_peer[name] = unquote(w[2])

            return body(j + 1, lambda r: None, on_block, on_statement)
        if kw == "group":
            return body(j + 1, lambda r: None, lambda w, k: top_block(w, k, shared_name))
        return other_block(words, j)

    i = 0
    while i < len(toks):
        words, j = statement(i)
        i = j + 1 if toks[j] == ";" else top_block(words, j)

    def split(name, network, subnet, decl):
        """The pools of one declaration."""
        _, ranges, peer, permits, block = decl
        kinds = {}
        for r in ranges:
            kind = "v4" if r[0] == "v4bootp" and block else r[0]
            kinds.setdefault(kind, []).append(("v4",) + r[1:] if kind.startswith("v4") else r)
        several = len([k for k in kinds if k != "v6prefix"]) > 1
        out = []
        for kind, suffix, type_ in (("v4", "", "ipv4"), ("v4bootp", "/bootp", "ipv4"), ("v6", "", "na"),
                                    ("v6temp", "/temporary", "ta"), ("v6prefix", "", "pd")):
            if kind not in kinds:
                continue
            if block:
                pool_permits, pool_peer_name = tuple(permits), peer if type_ == "ipv4" else ""
            else:
                pool_permits = (("allow all clients",) if kind == "v4bootp" else ("deny dynamic bootp clients",)
                                if kind == "v4" else ())
                pool_peer_name = ""
            out.append(Pool(name + (suffix if several else ""), network, subnet, kinds[kind], type_, pool_peer_name,
                            pool_permits))
        return out

    pools = []
    for cidr, shared_name, decls in subnets:
        for decl in decls:
            name = cidr if len(decls) == 1 else f"{cidr}/pool{decl[0]}"
            pools += split(name, shared_name or cidr, cidr, decl)
    for name, decls in shared.items():
        for n, decl in enumerate(decls, 1):
            holders = {c for c in shared_subnets[name]
                       if all(lo in ipaddress.ip_network(c) and hi in ipaddress.ip_network(c)
                              for kind, lo, hi, _ in decl[1] if kind != "v6prefix")}
            pools += split(f"{name}/pool{n}", name, holders.pop() if len(holders) == 1 else "", decl)

    by_subnet = {}
    for cidr, shared_name, _ in subnets:
        by_subnet.setdefault(cidr, (shared_name or cidr, set()))
    for address in set(fixed):
        holders = [c for c in by_subnet if address in ipaddress.ip_network(c)]
        if holders:
            by_subnet[max(holders, key=lambda c: ipaddress.ip_network(c).prefixlen)][1].add(address)
    return Conf(pools, peers, {c: (sn, len(a)) for c, (sn, a) in by_subnet.items()})


# --- DHCPv6 ------------------------------------------------------------------------------------------


def unescape(text):
    """The bytes of a quoted lease-file string: \\NNN is an octal byte, \\C the character C."""
    out, i, raw = bytearray(), 0, text.encode("utf-8", "surrogateescape") if isinstance(text, str) else text
    while i < len(raw):
        if raw[i] == 0x5C and i + 1 < len(raw):
            if re.fullmatch(rb"[0-7]{3}", raw[i + 1:i + 4]):
                out.append(int(raw[i + 1:i + 4], 8))
                i += 4
                continue
            out.append(raw[i + 1])
            i += 2
            continue
        out.append(raw[i])
        i += 1
    return bytes(out)


@dataclasses.dataclass
class Binding:
    ia_type: str  # na, ta, pd
    key: str  # the address, or the prefix with its length
    iaid: int
    duid: str  # hex
    state: str
    end: float | None
    preferred: int | None
    max_life: int | None

    def effective(self, now):
        if self.state == "active" and self.end is None:
            return "expired"  # no end, or one that does not read: long past
        return effective(self.state, self.end, now)


@dataclasses.dataclass
class V6File:
    bindings: dict  # (ia_type, key) -> Binding
    skipped: collections.Counter
    byte_order: str
    server_duids: int  # server-duid lines (dhcpd writes it again when it rewrites the file)

    def states(self, now):
        """{(ia_type, state): distinct addresses or prefixes}, every pair present."""
        out = {(t, s): 0 for t in IA_TYPES.values() for s in STATES}
        for b in self.bindings.values():
            out[(b.ia_type, b.effective(now))] += 1
        return out

    def active(self, now):
        """The (duid, iaid, ia_type, address) of every binding in effect."""
        return {(b.duid, b.iaid, b.ia_type, b.key) for b in self.bindings.values() if b.effective(now) == "active"}


def read_v6(data):
    lines = _lines(data)
    order = "little"
    for line in lines:
        if m := re.fullmatch(r"authoring-byte-order (little|big)-endian;", line):
            order = m.group(1)
            break
    bindings, skipped, server_duids = {}, collections.Counter(), 0
    ia = entry = None  # ia: (type, iaid, duid, [entries]); entry: [kind, key, fields]
    depth = 0  # of blocks inside the IA block that are not its entry
    header = re.compile(r'(ia-na|ia-ta|ia-pd) "((?:\\.|[^"\\])*)" \{')
    for line in lines:
        if m := header.fullmatch(line):
            if ia is not None:
                skipped["unterminated"] += 1
            key = unescape(m.group(2))
            iaid = int.from_bytes(key[:4], order) if len(key) >= 4 else None
            ia, entry, depth = (IA_TYPES[m.group(1)], iaid, key[4:].hex(), []), None, 0
            continue
        if line.startswith("lease"):
            if ia is not None:
                skipped["unterminated"] += 1
            ia = None
            continue
        if ia is None:
            if line.startswith("server-duid "):
                server_duids += 1
            continue
        if depth > 0:
            depth += line.endswith("{") and not line.startswith("}")
            depth -= line == "}"
            continue
        if entry is None:
            if m := re.fullmatch(r"(iaaddr|iaprefix) (\S+) \{", line):
                entry = [m.group(1), m.group(2), {}]
            elif line.endswith("{") and not line.startswith("}"):
                depth = 1
            elif line == "}":
                for kind, key, fields in ia[3]:
                    if (b := _binding(ia, kind, key, fields)) is not None:
                        bindings.pop((b.ia_type, b.key), None)
                        bindings[(b.ia_type, b.key)] = b
                    else:
                        skipped["bad_address"] += 1
                ia = None
            continue
        if line == "}":
            ia[3].append(entry)
            entry = None
        elif line.endswith("{") and not line.startswith("}"):
            depth = 1
        elif m := re.fullmatch(r"(binding state|preferred-life|max-life|ends) (.+);", line):
            entry[2][m.group(1)] = m.group(2)
    if ia is not None:
        skipped["unterminated"] += 1
    return V6File(bindings, skipped, order, server_duids)


def _binding(ia, kind, key, fields):
    try:
        if kind == "iaaddr":
            key = str(ipaddress.IPv6Address(key))
        else:
            key = str(ipaddress.IPv6Network(key))
    except ValueError:
        return None
    ia_type, iaid, duid, _ = ia
    if (kind == "iaprefix") != (ia_type == "pd"):
        return None
    number = (lambda v: int(v) if v is not None and v.isdigit() else None)
    return Binding(ia_type, key, iaid, duid, fields.get("binding state", "active"),
                   _time(fields["ends"]) if "ends" in fields else None,
                   number(fields.get("preferred-life")), number(fields.get("max-life")))


def v6_pool_tallies(pools, v6file, now):
    """Address pools (range6: na bindings; range6 temporary: ta bindings) and delegated-prefix pools
    (prefix6: pd bindings): ({name: Tally}, {name: Tally}); a binding counts only in a pool of its type."""
    def of(ia_type):
        return {ipaddress.IPv6Address(b.key): b.effective(now) for b in v6file.bindings.values() if b.ia_type == ia_type}

    na, ta = [p for p in pools if p.type == "na"], [p for p in pools if p.type == "ta"]
    by_address = {**tally(na, of("na"))[0], **tally(ta, of("ta"))[0]}
    prefixes = {ipaddress.IPv6Network(b.key): b.effective(now) for b in v6file.bindings.values() if b.ia_type == "pd"}
    by_prefix, _ = tally([p for p in pools if p.type == "pd"], prefixes, holds=Pool.holds_prefix, size=Pool.prefix_count)
    return by_address, by_prefix


# --- what the exporter is to publish -----------------------------------------------------------------


def _sample(out, name, value, **labels):
    out[(name, frozenset(labels.items()))] = float(value)


def v4_families(v4file, pools, now, file_size=None, peers=None, from_dhcpd_conf=True):
    """The per-address, pool, failover and file samples the rules give for a v4 lease file, keyed as
    tarnwick_e2e.metric_samples keys a scrape: {(name, frozenset(labels)): value}. peers: dhcpd.conf's
    failover peers (conf_peers); from_dhcpd_conf: whether the pools are dhcpd.conf's."""
    out = {}
    for state, n in v4file.states(now).items():
        _sample(out, "dhcpd_leases_addresses", n, state=state)
    v4_pools = [p for p in pools if p.type == "ipv4"]
    views = failover_views(peers or {}, v4file, now)
    by_pool, outside = tally(v4_pools, v4file.effective(now))
    for p in v4_pools:
        t, key = by_pool[p.name], dict(pool=p.name, shared_network=p.shared_network)
        _sample(out, "dhcpd_leases_pool_size_addresses", t.size, **key)
        for state, n in t.states.items():
            _sample(out, "dhcpd_leases_pool_addresses", n, state=state, **key)
        _sample(out, "dhcpd_leases_pool_used_ratio", t.used_ratio, **key)
        free, peer_free = shares(t, *pool_peer(p, t, views, from_dhcpd_conf))
        _sample(out, "dhcpd_leases_pool_free_addresses", free, **key)
        if peer_free is not None:
            _sample(out, "dhcpd_leases_pool_peer_free_addresses", peer_free, **key)
    if v4_pools:
        for state, n in outside.items():
            _sample(out, "dhcpd_leases_addresses_outside_pools", n, state=state)
    for reason in SKIP_REASONS:
        _sample(out, "dhcpd_leases_skipped_blocks", v4file.skipped[reason], reason=reason)
    if v4file.version:
        _sample(out, "dhcpd_leases_server_info", 1, version=v4file.version)
    for peer, sides in v4file.failover.items():
        for side, (state, at) in sides.items():
            _sample(out, "dhcpd_leases_failover_state", 1, peer=peer, side=side, state=state)
            if at is not None:
                _sample(out, "dhcpd_leases_failover_state_change_timestamp_seconds", at, peer=peer, side=side)
    for view in views.values():
        _sample(out, "dhcpd_leases_failover_role", 1, peer=view.name, role=view.role)
    if file_size is not None:
        _sample(out, "dhcpd_leases_file_size_bytes", file_size)
    return out


def v6_families(v6file, pools, now):
    """The binding, client and v6 pool samples the rules give for a v6 lease file."""
    out = {}
    for (ia_type, state), n in v6file.states(now).items():
        _sample(out, "dhcpd_leases_v6_bindings", n, ia_type=ia_type, state=state)
    for duid, iaid, ia_type, address in v6file.active(now):
        _sample(out, "dhcpd_leases_v6_active_client", 1, duid=duid, iaid=str(iaid), ia_type=ia_type, address=address)
    by_address, by_prefix = v6_pool_tallies(pools, v6file, now)
    for p in pools:
        key = dict(pool=p.name, shared_network=p.shared_network)
        if p.type in ("na", "ta"):
            t = by_address[p.name]
            _sample(out, "dhcpd_leases_pool_size_addresses", t.size, **key)
            for state, n in t.states.items():
                _sample(out, "dhcpd_leases_pool_addresses", n, state=state, **key)
            _sample(out, "dhcpd_leases_pool_used_ratio", t.used_ratio, **key)
            _sample(out, "dhcpd_leases_pool_free_addresses", t.free, **key)
        elif p.type == "pd":
            t = by_prefix[p.name]
            _sample(out, "dhcpd_leases_pd_pool_size_prefixes", t.size, **key)
            for state, n in t.states.items():
                _sample(out, "dhcpd_leases_pd_pool_prefixes", n, state=state, **key)
    return out
