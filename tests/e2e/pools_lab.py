"""Real-looking lease data for the pool pages: a failover pair's shared network, a lone subnet, a
DHCPv6 subnet with addresses and prefixes, and a configured pool whose name needs escaping."""

import html.parser
import os

from tarnwick_e2e import Exporter

# Named in the configuration file: HTML, quotes, a comma and an ampersand all in one.
HOSTILE_POOL = '<script>alert("x")</script> lab, "A&B"'

DHCPD_CONF = """\
failover peer "dhcp-pair" {
  primary;
  address 10.20.0.2;
  peer address 10.20.0.3;
  mclt 3600;
  split 128;
}
shared-network "campus" {
  subnet 10.20.1.0 netmask 255.255.255.0 {
    pool { failover peer "dhcp-pair"; range 10.20.1.10 10.20.1.209; }
  }
  subnet 10.20.2.0 netmask 255.255.255.0 {
    pool { failover peer "dhcp-pair"; range 10.20.2.10 10.20.2.59; }
  }
}
subnet 10.30.0.0 netmask 255.255.255.0 {
  range 10.30.0.100 10.30.0.149;
}
subnet6 2001:db8:30::/64 {
  range6 2001:db8:30::1000 2001:db8:30::1fff;
  prefix6 2001:db8:3100:: 2001:db8:31ff:: /56;
}
"""


def _lease(address, state, n):
    lines = [f"lease {address} {{", "  starts 3 2026/12/16 08:00:00;"]
    if state == "active":
        lines.append("  ends 4 2030/01/03 08:00:00;")
    else:
        lines.append("  ends 3 2026/12/16 09:00:00;")
    lines += [f"  binding state {state};", "  next binding state free;",
              f"  hardware ethernet 02:00:{n >> 16 & 255:02x}:{n >> 8 & 255:02x}:{n & 255:02x}:01;"]
    if state == "active":
        lines.append(f'  client-hostname "host-{n}";')
    lines.append("}")
    return "\n".join(lines) + "\n"


def lease_file():
    parts = ["# The format of this file is documented in the dhcpd.leases(5) manual page.\n",
             "# This lease file was written by isc-dhcp-4.4.3\n\n",
             'failover peer "dhcp-pair" state {\n  my state normal at 2 2026/12/15 07:00:00;\n'
             "  partner state normal at 2 2026/12/15 07:00:00;\n  mclt 3600;\n}\n\n"]
    n = 0
    # 10.20.1.x: 200 addresses, most handed out, a share kept for the secondary.
    for i in range(10, 210):
        n += 1
        state = ("active", "active", "active", "active", "free", "backup", "active", "expired", "active", "free")[i % 10]
        parts.append(_lease(f"10.20.1.{i}", state, n))
    # 10.20.2.x: nearly full.
    for i in range(10, 60):
        n += 1
        parts.append(_lease(f"10.20.2.{i}", "active" if i < 56 else ("backup" if i < 58 else "free"), n))
    # 10.30.0.x: some used, two abandoned, the rest never seen.
    for i in range(100, 120):
        n += 1
        parts.append(_lease(f"10.30.0.{i}", "abandoned" if i in (101, 102) else "active", n))
    for i in range(1, 4):
        n += 1
        parts.append(_lease(f"10.40.0.{i}", "active", n))
    return "".join(parts)


def write(directory, pool_name=HOSTILE_POOL):
    """Writes dhcpd.leases, dhcpd.conf and tarnwick.yaml into directory; returns the exporter's
    arguments for them. pool_name names the configured pool."""
    leases = os.path.join(directory, "dhcpd.leases")
    conf = os.path.join(directory, "dhcpd.conf")
    config = os.path.join(directory, "tarnwick.yaml")
    with open(leases, "w", encoding="utf-8") as f:
        f.write(lease_file())
    with open(conf, "w", encoding="utf-8") as f:
        f.write(DHCPD_CONF)
    name = pool_name.replace("\\", "\\\\").replace('"', '\\"')
    with open(config, "w", encoding="utf-8") as f:
        f.write(f'dhcpdConfig: {conf}\npools:\n  - name: "{name}"\n    ranges: [10.40.0.0/28]\n')
    return [f"--dhcpd.leases-file={leases}", f"--config={config}"]


def start(directory, extra=(), pool_name=HOSTILE_POOL):
    return Exporter([*write(directory, pool_name), *extra])


def pool_rows_of_scrape(samples):
    """The rows /pools.json should hold, worked out from the families of one scrape (parsed by
    tarnwick_e2e.metric_samples): {(pool, shared_network, delegates prefixes): row dict}."""
    rows = {}
    for (name, labels), _ in samples.items():
        if name == "dhcpd_leases_pool_info":
            l = dict(labels)
            rows[(l["pool"], l["shared_network"], l["type"] == "pd")] = {
                "pool": l["pool"], "shared_network": l["shared_network"], "type": l["type"], "subnet": l["subnet"],
                "ranges": l["ranges"], "failover_peer": l["failover_peer"], "size": 0.0, "used": 0.0, "backup": 0.0,
                "abandoned": 0.0, "touched": 0.0, "free": None, "peer_free": None, "used_ratio": None}
    for (name, labels), value in samples.items():
        l = dict(labels)
        key = (l.get("pool"), l.get("shared_network"), name.startswith("dhcpd_leases_pd_"))
        if key not in rows:
            continue
        row = rows[key]
        if name in ("dhcpd_leases_pool_size_addresses", "dhcpd_leases_pd_pool_size_prefixes"):
            row["size"] = value
        elif name in ("dhcpd_leases_pool_addresses", "dhcpd_leases_pd_pool_prefixes"):
            state = l["state"]
            if state in ("active", "bootp", "reserved"):
                row["used"] += value
            if state in ("backup", "abandoned"):
                row[state] += value
            if state in ("free", "expired", "released", "abandoned", "reset"):
                row["touched"] += value
        elif name == "dhcpd_leases_pool_free_addresses":
            row["free"] = value
        elif name == "dhcpd_leases_pool_peer_free_addresses":
            row["peer_free"] = value
        elif name == "dhcpd_leases_pool_used_ratio":
            row["used_ratio"] = value
    for row in rows.values():
        if row["used_ratio"] is None:  # prefix pools publish no ratio and no free figure
            row["used_ratio"] = row["used"] / row["size"] if row["size"] else 0.0
        if row["free"] is None:
            row["free"] = max(0.0, row["size"] - row["used"] - row["backup"] - row["abandoned"])
    return rows


class PageRows(html.parser.HTMLParser):
    """The text of each cell of the page's table body, row by row."""

    def __init__(self):
        super().__init__()
        self.rows, self.in_body, self.cell = [], False, None
        self.tags = set()

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        if tag == "tbody":
            self.in_body = True
        elif self.in_body and tag == "tr":
            self.rows.append([])
        elif self.in_body and tag in ("td", "th"):
            self.cell = []

    def handle_endtag(self, tag):
        if tag == "tbody":
            self.in_body = False
        elif self.in_body and tag in ("td", "th") and self.cell is not None:
            self.rows[-1].append("".join(self.cell).strip())
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)


def page_rows(text):
    p = PageRows()
    p.feed(text)
    return p.rows, p.tags


def expected_page_row(row):
    """A row as the page shows it, from a row worked out from the metrics."""
    def count(v):
        return str(int(v)) if v == int(v) and abs(v) < 1e15 else f"{v:.4g}"
    kind = {"ipv4": "v4", "na": "NA", "ta": "TA", "pd": "PD"}[row["type"]]
    percent = f"{row['used_ratio'] * 100:.1f}"
    peer = "-" if row["peer_free"] is None else count(row["peer_free"])
    return [row["pool"], f"{percent}% {percent}", row["shared_network"], kind, count(row["size"]), count(row["used"]),
            count(row["free"]), peer, count(row["backup"]), count(row["abandoned"])]


def fullest_first(rows):
    return sorted(rows, key=lambda r: (-r["used_ratio"], r["pool"].encode(), r["shared_network"].encode(), r["type"]))
